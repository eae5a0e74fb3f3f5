// loop - many calls through one slot, for the walkthrough's pace

#include <cstdio>

using handler = void (*)(int);

static handler savedfunc;
static int total;

static void
add(int value)
{
	total += value;
}

int
main()
{
	constexpr int calls = 200;

	savedfunc = add;
	for (int i = 0; i < calls; i++)
		savedfunc(i);
	(void)std::printf("total %d\n", total);
	return 0;
}
