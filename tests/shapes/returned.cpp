// returned - a slot reached through a returned pointer, and a handler a function returns

#include <cstdio>

using handler = void (*)(int);

static handler slot;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static handler *
the_slot()
{
	return &slot;
}

static handler
the_handler()
{
	return hello;
}

int
main()
{
	slot = hello;
	(*the_slot())(1);
	the_handler()(2);
	return 0;
}
