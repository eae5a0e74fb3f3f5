// indexed - a table called by index, a member through a pointer, a std::function by reference

#include <cstdio>
#include <functional>

using handler = void (*)(int);

// fn past the struct's start, so that its member's offset is told.
struct timer {
	int delay;
	handler fn;
};

// The shape itself: a learner's table is a C array.
static handler table[2];  // NOLINT(modernize-avoid-c-arrays)
static timer on_done;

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

static void
fire(const timer *h, int value)
{
	h->fn(value + h->delay);
}

static void
run(const std::function<void(int)> &f, int value)
{
	f(value);
}

int
main()
{
	table[0] = hello;
	table[1] = bye;
	for (int i = 0; i < 2; i++)
		table[i](i);
	on_done.fn = bye;
	fire(&on_done, 3);
	const std::function<void(int)> f = hello;
	run(f, 4);
	return 0;
}
