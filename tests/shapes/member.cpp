// member - a handler kept in a member of a file-scope struct

#include <cstdio>

using handler = void (*)(int);

static struct hook {
	handler fn;
} hook;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

int
main()
{
	hook.fn = hello;
	hook.fn(3);
	return 0;
}
