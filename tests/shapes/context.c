/* context - a C handler given a context pointer, which is no slot */

#include <stdio.h>

typedef void (*handler)(void *ctx, int value);

static handler savedfunc;
static void *savedctx;

static void
init(handler func, void *ctx)
{
	savedfunc = func;
	savedctx = ctx;
}

static void
add(void *ctx, int value)
{
	int *total = ctx;

	*total += value;
}

int
main(void)
{
	int total = 0;

	init(add, &total);
	savedfunc(savedctx, 1);
	savedfunc(savedctx, 2);
	(void)printf("total %d\n", total);
	return 0;
}
