// two_files_other - the second file of two_files: a slot of its own, written and called through

using handler = void (*)(int);

void hand_over(handler h);
void call_over(int value);

static handler saved;

void
hand_over(handler h)
{
	saved = h;
}

void
call_over(int value)
{
	saved(value);
}
