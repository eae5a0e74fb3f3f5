// string_member - a class with a std::string member hands its name's length to a handler

#include <cstdio>
#include <string>

using handler = void (*)(int);

static handler savedfunc;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

class greeter {
public:
	// By reference: clang 14 at -O0 places a class passed by value in a
	// register for a few instructions only, a build the walkthrough refuses.
	// NOLINTNEXTLINE(modernize-pass-by-value)
	explicit greeter(const std::string &n) : name(n) {}
	void greet() const { savedfunc(static_cast<int>(name.size())); }

private:
	std::string name;
};

int
main()
{
	savedfunc = hello;
	const greeter g("world");
	g.greet();
	return 0;
}
