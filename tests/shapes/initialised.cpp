// initialised - a file-scope slot given its handler where it is declared, then another

#include <cstdio>

using handler = void (*)(int);

static void
first(int value)
{
	(void)std::printf("first with %d\n", value);
}

static void
second(int value)
{
	(void)std::printf("second with %d\n", value);
}

static handler slot = first;

int
main()
{
	slot(1);
	slot = second;
	slot(2);
	return 0;
}
