// changed_table - a table of structs, each with a handler, given where it is declared and changed later

#include <cstdio>

using handler = void (*)(int);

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

struct command {
	const char *name;
	handler run;
};

// The shape itself: a learner's table is a C array.
static command commands[] = {  // NOLINT(modernize-avoid-c-arrays)
	{"hello", hello},
	{"bye", bye},
};

int
main()
{
	commands[0].run(1);
	commands[0].run = bye;
	commands[0].run(2);
	commands[1].run(3);
	return 0;
}
