// one_line - two slots that hold the same handler, each called through on one line

#include <cstdio>

using handler = void (*)(int);

static handler a;
static handler b;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

int
main()
{
	a = hello;
	b = hello;
	// clang-format off
	b(1); a(2);
	// clang-format on
	return 0;
}
