// initialised_local - a static local slot given its handler where it is declared

#include <cstdio>

using handler = void (*)(int);

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static void
run(int value)
{
	static handler saved = hello;

	saved(value);
}

int
main()
{
	run(1);
	run(2);
	return 0;
}
