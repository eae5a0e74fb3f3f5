// table - an array of handlers, each element a slot of its own

#include <cstdio>

using handler = void (*)(int);

// The shape itself: a learner's table is a C array.
static handler table[2];  // NOLINT(modernize-avoid-c-arrays)

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static void
goodbye(int value)
{
	(void)std::printf("goodbye with %d\n", value);
}

int
main()
{
	table[0] = hello;
	table[1] = goodbye;
	table[1](4);
	table[0](3);
	return 0;
}
