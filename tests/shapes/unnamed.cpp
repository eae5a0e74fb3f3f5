// unnamed - a parameter without a name, between two with one

#include <cstdio>

static void
h(int a, int /*unused*/, int c)
{
	(void)std::printf("h with %d and %d\n", a, c);
}

int
main()
{
	h(1, 2, 3);
	return 0;
}
