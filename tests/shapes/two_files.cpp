// two_files - a slot of one name in each of two files (see two_files_other.cpp), and calls across

#include "two_files.hpp"

#include <cstdio>

static handler saved;

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

void
wave(int value)
{
	(void)std::printf("wave with %d\n", value);
}

int
main()
{
	saved = hello;
	hand_over(wave);
	saved(1);
	call_over(2);
	return 0;
}
