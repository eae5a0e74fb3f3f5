// conditional - the handler called is the result of a conditional, held by no variable

#include <cstdio>

static void
hello(int value)
{
	(void)std::printf("hello with %d\n", value);
}

static void
bye(int value)
{
	(void)std::printf("bye with %d\n", value);
}

int
main(int argc, char ** /*argv*/)
{
	const bool late = argc > 1;

	(late ? bye : hello)(2);
	return 0;
}
