// by_name - a handler, called through its slot, that calls another function by name

#include <cstdio>

using handler = void (*)(int);

static handler savedfunc;

static void
greet(int value)
{
	(void)std::printf("greet with %d\n", value);
}

static void
myfunc(int value)
{
	greet(value + 1);
}

int
main()
{
	savedfunc = myfunc;
	savedfunc(1);
	return 0;
}
