// lesson_source_tool - what tests/lesson_source.hpp tells, for the tests
// written in Python, so that one place tells the source from the lesson's
//
// lesson_source_tool: why the tests bound to the lesson's own source are
// skipped, or nothing where src/callback.cpp is the lesson's.
// lesson_source_tool --program: the lesson's program, as its listing shows it.

#include "lesson_source.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int
main(int argc, char **argv)
{
	std::string said;
	if (argc == 2 && std::strcmp(argv[1], "--program") == 0) {
		said = lesson_source::program();
	} else if (argc == 1) {
		said = lesson_source::bound();
		if (!said.empty())
			said += "\n";
	} else {
		(void)std::fputs("usage: lesson_source_tool [--program]\n", stderr);
		return 2;
	}
	(void)std::fputs(said.c_str(), stdout);
	return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
