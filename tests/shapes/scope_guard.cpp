// scope_guard - a guard whose destructor calls the handler in a file-scope slot

#include <cstdio>

using handler = void (*)(int);

static handler savedfunc;

static void
done(int value)
{
	(void)std::printf("done with %d\n", value);
}

class guard {
public:
	explicit guard(int v) : value(v) {}
	guard(const guard &) = delete;
	guard &operator=(const guard &) = delete;
	~guard() { savedfunc(value); }

private:
	int value;
};

int
main()
{
	savedfunc = done;
	{
		guard g(3);
	}
	return 0;
}
