// local_copy - the slot copied into a local, and the handler called through the copy

#include <cstdio>

using handler = void (*)(int);

static handler savedfunc;

static void
myfunc(int value)
{
	(void)std::printf("myfunc with %d\n", value);
}

int
main()
{
	savedfunc = myfunc;
	handler f = savedfunc;
	f(1);
	f(2);
	return 0;
}
