// const_table - a const table of structs, each with a handler, called by index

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
// NOLINTNEXTLINE(modernize-avoid-c-arrays)
static const command commands[] = {
	{"hello", hello},
	{"bye", bye},
};

int
main()
{
	for (int i = 0; i < 2; i++) {
		(void)std::printf("%s: ", commands[i].name);
		commands[i].run(i);
	}
	return 0;
}
