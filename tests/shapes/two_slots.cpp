// two_slots - two file-scope slots, each written and called through

#include <cstdio>

using handler = void (*)(int);

static handler first;
static handler second;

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
	first = hello;
	second = goodbye;
	first(1);
	second(2);
	return 0;
}
