// raised - signals the program handles, their handler calling a callback through a slot

#include <csignal>
#include <cstdio>

using handler = void (*)(int);

static handler slot;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static void
on_signal(int sig)
{
	slot(sig == SIGUSR1 ? 1 : 0);
}

int
main()
{
	slot = hello;
	(void)std::signal(SIGUSR1, on_signal);
	(void)std::signal(SIGINT, on_signal);
	// Both raised by one call, from one place.
	const int raised[] = {SIGUSR1, SIGINT};  // NOLINT(modernize-avoid-c-arrays)
	for (int sig : raised)
		(void)std::raise(sig);
	slot(2);
	return 0;
}
