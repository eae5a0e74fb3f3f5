// for_each - a function pointer that std::for_each calls for each element

#include <algorithm>
#include <cstdio>

static void
show(int value)
{
	(void)std::printf("show with %d\n", value);
}

int
main()
{
	const int values[] = {1, 2};  // NOLINT(modernize-avoid-c-arrays)

	std::for_each(values, values + 2, show);
	return 0;
}
