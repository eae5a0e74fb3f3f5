// caught - a call through an empty slot, its SIGSEGV caught and the program ended with _exit(0)

#include <csignal>
#include <unistd.h>

using handler = void (*)(int);

static handler slot;

static void
on_segv(int sig)
{
	(void)sig;
	_exit(0);
}

int
main()
{
	(void)std::signal(SIGSEGV, on_segv);
	slot(1);
	return 1;
}
