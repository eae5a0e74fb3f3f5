/* cbaseline - callback's job written in C; what the same work costs without C++ */

#include <errno.h>
#include <stdio.h>
#include <string.h>

typedef void (*handler)(int);

static handler savedfunc;

static void
init(handler func)
{
	(void)printf("In init()!\n");
	func(0);
	savedfunc = func;
	savedfunc(1);
	savedfunc(2);
}

static void
myfunc(int value)
{
	(void)printf("In myfunc() mit %d!\n", value);
	(void)getchar();
}

int
main(void)
{
	int err = 0;

	init(myfunc);
	if (fflush(stdout) == EOF)
		err = errno;
	if (err != 0) {
		(void)fprintf(stderr, "callback: write error: %s\n", strerror(err));
		return 1;
	}
	if (ferror(stdout) != 0) {
		(void)fputs("callback: write error\n", stderr);
		return 1;
	}
	return 0;
}
