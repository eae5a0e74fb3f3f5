// sort - a comparator function, and a lambda, that std::sort calls while it sorts

#include <algorithm>
#include <cstdio>

static bool
less(int a, int b)
{
	return a < b;
}

int
main()
{
	// Two, so that each comparator is called once whatever way the library sorts.
	int values[] = {2, 1};  // NOLINT(modernize-avoid-c-arrays)

	std::sort(values, values + 2, less);
	std::sort(values, values + 2, [](int a, int b) { return a > b; });
	(void)std::printf("%d %d\n", values[0], values[1]);
	return 0;
}
