// destructor - a class whose destructor calls the handler it was given

#include <cstdio>

using handler = void (*)(int);

static void
closed(int value)
{
	(void)std::printf("closed with %d\n", value);
}

class notifier {
public:
	explicit notifier(handler h) : on_close(h) {}
	notifier(const notifier &) = delete;
	notifier &operator=(const notifier &) = delete;
	~notifier() { on_close(4); }

private:
	handler on_close;
};

int
main()
{
	{
		notifier n(closed);
	}
	return 0;
}
