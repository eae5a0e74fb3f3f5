// name_and_slot - a call by name and a call through a slot, on one line

#include <cstdio>

using handler = void (*)(int);

static handler a;

static void
h(int value)
{
	(void)std::printf("h with %d\n", value);
}

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

int
main()
{
	a = hello;
	// clang-format off
	h(3); a(4);
	// clang-format on
	return 0;
}
