// lesson_bound - says why the tests bound to the lesson's own source are
// skipped, or nothing where src/callback.cpp is the lesson's, for the tests
// written in Python: one place tells the source from the lesson's listing

#include "lesson_source.hpp"

#include <cstdio>
#include <string>

int
main()
{
	auto why = lesson_source::bound();
	if (!why.empty())
		(void)std::puts(why.c_str());
	return std::fflush(stdout) == 0 ? 0 : 1;
}
