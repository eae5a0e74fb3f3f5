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
	(void)std::atexit(goodbye);  // stored now
	(void)std::printf("main returns\n");
	return 0;  // goodbye is called after this, by exit
}
