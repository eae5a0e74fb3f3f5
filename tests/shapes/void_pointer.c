/* void_pointer - a handler kept as a void *, cast back to be called */

#include <stdio.h>

typedef void (*handler)(int value);

static void
hello(int value)
{
	(void)printf("hello with %d\n", value);
}

static void
call(void *fn, int v)
{
	((handler)fn)(v);
}

int
main(void)
{
	call((void *)hello, 4);
	return 0;
}
