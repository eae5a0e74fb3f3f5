// calls - ten thousand calls of a handler through a file-scope slot, for the walkthrough's pace

using handler = void (*)(int);

static handler slot;
static int total;

static void
tick(int value)
{
	total += value;
}

int
main()
{
	constexpr int calls = 10000;

	slot = tick;
	for (int i = 0; i < calls; i++)
		slot(i);
	// Every call made, each with its value: the run the debuggers timed was the whole one.
	return total == calls * (calls - 1) / 2 ? 0 : 1;
}
