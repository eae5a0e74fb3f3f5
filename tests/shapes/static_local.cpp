// static_local - a slot declared static inside the function that fills and calls it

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
	static handler saved;

	if (saved == nullptr)
		saved = hello;
	saved(value);
}

int
main()
{
	run(1);
	run(2);
	return 0;
}
