// values - arguments that are no function: a string, a one-line lambda's int, a pointer to a local

#include <cstdio>

static void
show(const char *text, int *count)
{
	*count += 1;
	(void)std::puts(text);
}

int
main()
{
	int count = 0;
	auto twice = [](int v) { return 2 * v; };
	show("one", &count);
	int sum = twice(count + 4);  // not a constant, which g++ would fold
	count++;
	sum += twice(count + 4);
	(void)std::printf("%d\n", sum);
	return count == 2 ? 0 : 1;
}
