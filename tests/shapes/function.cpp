// function - a std::function in a file-scope slot, holding a lambda

#include <cstdio>
#include <functional>

static std::function<void(int)> savedfunc;

int
main()
{
	int calls = 0;

	savedfunc = [&calls](int value) { calls += value; };
	savedfunc(1);
	savedfunc(2);
	(void)std::printf("%d\n", calls);
	return 0;
}
