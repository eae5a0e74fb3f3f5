// lambda_slot - a lambda without captures, stored in a file-scope slot and called through it

#include <cstdio>

using handler = void (*)(int);

static handler savedfunc;

int
main()
{
	savedfunc = [](int value) { (void)std::printf("lambda with %d\n", value); };
	savedfunc(1);
	savedfunc(2);
	return 0;
}
