// changed_table - a table of structs of handlers, given where it is declared, changed later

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

struct action {
	const char *name;
	handler run;
};

// The shape itself: a learner's table is a C array.
// NOLINTNEXTLINE(modernize-avoid-c-arrays)
static action actions[] = {
	{"hello", hello},
	{"bye", bye},
};

int
main()
{
	actions[0].run(1);
	actions[0].run = bye;
	actions[0].run(2);
	(void)std::printf("%s: ", actions[1].name);
	actions[1].run(3);
	return 0;
}
