// two_files_other - the second file of two_files: a slot of its own, written and called through

using handler = void (*)(int);

void hand_over(handler h);
void call_over(int value);

static handler there;

void
hand_over(handler h)
{
	there = h;
}

void
call_over(int value)
{
	there(value);
}
