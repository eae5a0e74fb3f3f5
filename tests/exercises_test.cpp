// The lesson's exercises and their check, exercises/check, run on learners'
// answers: each solution passes under both debuggers, and the unchanged
// program and plausible wrong answers fail with the hint meant for them
//
// An answer is src/callback.cpp with a patch applied: a teacher's solution
// from exercises/solutions/, or a wrong answer from tests/exercises/.

#include "child.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct answer_case {
	const char *name;
	const char *exercise;
	const char *patch;  // a path from the top of the tree, or "" for the unchanged program
	bool lldb;
	int status;        // the check's
	const char *hint;  // in what it prints when a property is not met
};

void
PrintTo(const answer_case &c, std::ostream *os)
{
	*os << c.name;
}

class Answer : public ::testing::TestWithParam<answer_case> {};

// The program of the answer, written to `to`.
::testing::AssertionResult
answer_source(const answer_case &c, const child::scratch &to)
{
	child::setup s;
	s.program = CALLBACK_PATCH;
	s.args = {"--quiet",
		  "--force",
		  "--fuzz=0",
		  "--no-backup-if-mismatch",
		  "--reject-file=-",
		  "-o",
		  to.path(),
		  "-i",
		  std::string(CALLBACK_SOURCE_DIR) + "/" + c.patch,
		  std::string(CALLBACK_SOURCE_DIR) + "/src/callback.cpp"};
	auto r = child::run(s);
	if (child::describe(r.status) != "exit 0")
		return ::testing::AssertionFailure()
		       << c.patch << " does not apply: " << r.out << r.err;
	return ::testing::AssertionSuccess();
}

child::result
check(const std::vector<std::string> &args)
{
	child::setup s;
	s.program = CALLBACK_SOURCE_DIR "/exercises/check";
	s.args = args;
	s.limit = child::slow;
	return child::run(s);
}

// All met for a solution; otherwise the hint meant for the answer.
::testing::AssertionResult
judged(const answer_case &c, const std::string &said)
{
	bool all_met = said.find("not met") == std::string::npos &&
		       said.find("\ncheck: all met\n") != std::string::npos;
	if (c.status == 0 && !all_met)
		return ::testing::AssertionFailure() << "not all met:\n" << said;
	if (c.status != 0 && said.find(c.hint) == std::string::npos)
		return ::testing::AssertionFailure() << "no hint \"" << c.hint << "\" in:\n"
						     << said;
	return ::testing::AssertionSuccess();
}

TEST_P(Answer, JudgedAsMeant)
{
	const auto &c = GetParam();
	auto missing = c.lldb ? child::lldb_missing() : child::gdb_missing();
	if (!missing.empty())
		GTEST_SKIP() << missing;
	child::scratch source(readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp"));
	if (*c.patch != '\0') {
		ASSERT_TRUE(answer_source(c, source));
	}
	auto r = check({"-d", c.lldb ? "lldb" : "gdb", c.exercise, source.path()});
	EXPECT_EQ(child::describe(r.status), "exit " + std::to_string(c.status)) << r.out << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(judged(c, r.out));
}

// The hints: what each exercise's unchanged program and wrong answer miss.
constexpr const char *registers_only = "init only registers now";
constexpr const char *through_slot = "call through the slot: savedfunc(0), not myfunc(0)";
constexpr const char *hands_over = "the handler hands over";
constexpr const char *init_as_it_was = "leave init as it is";
constexpr const char *store_out = "take out savedfunc = func;";
constexpr const char *say_so = "write a line such as callback: no handler stored";

INSTANTIATE_TEST_SUITE_P(
	Exercises, Answer,
	::testing::Values(
		answer_case{"RegisterOnlySolved", "register-only",
			    "exercises/solutions/register-only.patch", false, 0, ""},
		answer_case{"RegisterOnlySolvedLldb", "register-only",
			    "exercises/solutions/register-only.patch", true, 0, ""},
		answer_case{"RegisterOnlyUnchanged", "register-only", "", false, 1, registers_only},
		answer_case{"RegisterOnlyUnchangedLldb", "register-only", "", true, 1,
			    registers_only},
		answer_case{"RegisterOnlyByName", "register-only",
			    "tests/exercises/register-only-by-name.patch", false, 1, through_slot},
		answer_case{"HandOverSolved", "hand-over", "exercises/solutions/hand-over.patch",
			    false, 0, ""},
		answer_case{"HandOverSolvedLldb", "hand-over",
			    "exercises/solutions/hand-over.patch", true, 0, ""},
		answer_case{"HandOverUnchanged", "hand-over", "", false, 1, hands_over},
		answer_case{"HandOverInInit", "hand-over",
			    "tests/exercises/hand-over-in-init.patch", false, 1, init_as_it_was},
		answer_case{"HandOverInInitLldb", "hand-over",
			    "tests/exercises/hand-over-in-init.patch", true, 1, init_as_it_was},
		answer_case{"NoHandlerSolved", "no-handler", "exercises/solutions/no-handler.patch",
			    false, 0, ""},
		answer_case{"NoHandlerSolvedLldb", "no-handler",
			    "exercises/solutions/no-handler.patch", true, 0, ""},
		answer_case{"NoHandlerUnchanged", "no-handler", "", false, 1, store_out},
		answer_case{"NoHandlerSilent", "no-handler",
			    "tests/exercises/no-handler-silent.patch", false, 1, say_so}),
	child::by_name{});

// A source that does not compile is refused, with the compiler's messages,
// and left as it was.
TEST(Exercises, RefusesWhatDoesNotCompile)
{
	if (!child::gdb_missing().empty() && !child::lldb_missing().empty())
		GTEST_SKIP() << child::gdb_missing() << "; " << child::lldb_missing();
	const std::string broken = "int main() { return missing; }\n";
	child::scratch source(broken);
	auto r = check({"register-only", source.path()});
	EXPECT_EQ(child::describe(r.status), "exit 2") << r.out << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err.rfind("check: " + source.path() + " does not compile", 0), 0U) << r.err;
	EXPECT_NE(r.err.find("missing"), std::string::npos) << "the compiler's message: " << r.err;
	EXPECT_EQ(source.content(), broken);
}

// The README states each exercise and shows its check.
TEST(Exercises, EachInTheReadme)
{
	for (const char *name : {"register-only", "hand-over", "no-handler"}) {
		auto b = readme::find("shell", std::string("exercise-") + name);
		EXPECT_EQ(b.text, std::string("exercises/check ") + name + "\n")
			<< "README.md:" << b.line;
	}
}

}  // namespace
