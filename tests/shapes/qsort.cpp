// qsort - a comparator the C library calls while it sorts

#include <cstdio>
#include <cstdlib>

// qsort gives the comparator its two elements alike.
static int
compare(const void *a, const void *b)  // NOLINT(bugprone-easily-swappable-parameters)
{
	const int x = *static_cast<const int *>(a);
	const int y = *static_cast<const int *>(b);

	if (x < y)
		return -1;
	return x > y ? 1 : 0;
}

int
main()
{
	// Two, so that the comparator is called once whatever way the C library sorts.
	int values[] = {2, 1};  // NOLINT(modernize-avoid-c-arrays)

	std::qsort(values, 2, sizeof values[0], compare);
	(void)std::printf("%d %d\n", values[0], values[1]);
	return 0;
}
