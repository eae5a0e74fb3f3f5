// inlined_header - a handler called through a slot with what a header's inlined function gives

#include <cstdio>

#include "inlined_header.hpp"

using handler = void (*)(int);

static handler savedfunc;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

int
main()
{
	savedfunc = hello;
	savedfunc(doubled(2));
	return 0;
}
