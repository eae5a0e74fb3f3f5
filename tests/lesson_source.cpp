// The source is the lesson's: run first (it is built into the lesson's tests,
// which ctest starts first), so that a learner's edit of src/callback.cpp is
// told once, plainly, with what it skips: ctest shows no skipped test's words

#include "lesson_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Lesson, SourceIsTheLessons)
{
	auto differs = lesson_source::differs();
	if (!differs.empty())
		FAIL() << differs
		       << "; the tests bound to the lesson's own source are skipped for that "
			  "reason (the lesson's blocks and commands, its transcripts and "
			  "recorded steps, the lines its notes name, the by-hand sessions, the "
			  "experiments and the exercises' answers: ctest lists them as Skipped "
			  "at the end), and the others run on your program ("
		       << lesson_source::put_aside << ")";
}

// Each kind of edit is found at its first line, and a listing's left-out
// lines hide nothing else.
TEST(Lesson, SourceDepartureFoundWhereItStarts)
{
	const std::vector<std::string> listing = {"a", "b", "c", "// …", "y", "}"};
	const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
		{{"#include", "a", "b", "c", "d", "e", "y", "}", "tail"}, ""},
		{{"a", "b", "c", "y", "}"}, ""},
		{{"a", "new", "b", "c", "y", "}"}, "line 2: `new`, which the lesson does not have"},
		{{"a", "\tB", "c", "y", "}"}, "line 2: `B`, where the lesson has `b`"},
		{{"a", "c", "d", "y", "}"}, "line 2: the lesson has `b` before `c`"},
		{{"a", "b", "c", "d", "y"}, "line 6: the file ends where the lesson has `}`"},
		{{"a", "b", "c", "d", "Y", "}"}, "line 5: `Y`, where the lesson has `y`"},
		{{"b", "c", "y", "}"}, "line 1: the lesson has `a` before `b`"},
		// A blank line alone added: told, blank as it is.
		{{"a", "", "b", "c", "y", "}"}, "line 2: ``, which the lesson does not have"},
	};
	for (const auto &[source, said] : cases)
		EXPECT_EQ(lesson_source::departure(listing, source), said)
			<< ::testing::PrintToString(source);
	// A blank line and code added where the listing shows every line: told
	// by the code.
	EXPECT_EQ(lesson_source::departure({"a", "b", "c", "d", "// …", "y", "}"},
					   {"a", "b", "", "new", "c", "d", "y", "}"}),
		  "line 4: `new`, which the lesson does not have");
}

}  // namespace
