/*
 * Counts the calls made through a stored std::function.
 */
#include <cstdio>
#include <functional>

static std::function<void(int)> savedfunc;

int
main()
{
	int calls = 0;
	// Captured by reference, so main's own calls reaches 2.
	savedfunc = [&calls](int value) {
		calls++;
		(void)std::printf("called with %d\n", value);
	};
	savedfunc(1);
	savedfunc(2);
	(void)std::printf("%d calls\n", calls);
	return 0;
}
