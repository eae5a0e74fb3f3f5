// through_pointer - a slot called through a pointer to it, and through a pointer to that

#include <cstdio>

using handler = void (*)(int);

static handler slot;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

int
main()
{
	handler *p = &slot;
	handler **s = &p;

	slot = hello;
	(*p)(3);
	(**s)(2);
	return 0;
}
