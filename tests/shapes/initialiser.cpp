// initialiser - a slot given, before main, the handler a function returns

#include <cstdio>

using handler = void (*)(int);

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static handler
pick() noexcept
{
	return hello;
}

static handler slot = pick();

int
main()
{
	slot(1);
	return 0;
}
