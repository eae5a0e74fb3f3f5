// two_files_other - the second file of two_files: a slot of its own, written and called through

#include "two_files.hpp"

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
