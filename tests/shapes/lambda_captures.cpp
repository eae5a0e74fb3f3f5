// lambda_captures - a lambda with a capture, held in a local and called

#include <cstdio>

int
main()
{
	int total = 0;
	auto add = [&total](int value) { total += value; };

	add(1);
	add(2);
	(void)std::printf("total %d\n", total);
	return 0;
}
