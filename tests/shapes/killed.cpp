// killed - a signal the program does not handle, which kills it

#include <csignal>
#include <cstdio>

using handler = void (*)(int);

static handler slot;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
	(void)std::raise(SIGUSR1);
}

int
main()
{
	slot = hello;
	slot(1);
	return 0;
}
