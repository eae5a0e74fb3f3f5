// atexit - a handler the C library keeps, run by exit once main has returned

#include <cstdio>
#include <cstdlib>

static void
goodbye()
{
	(void)std::printf("goodbye\n");
}

int
main()
{
	(void)std::atexit(goodbye);
	(void)std::printf("main returns\n");
	return 0;
}
