// The lesson's exercises and their check, exercises/check, run on learners'
// answers: each solution passes under both debuggers, and the unchanged
// program and plausible wrong answers fail with the hint meant for them
//
// An answer is src/callback.cpp with a patch applied: a teacher's solution
// from exercises/solutions/, or a wrong answer from tests/exercises/.

#include "child.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct answer_case {
	const char *name;
	const char *exercise;
	const char *patch;     // a path from the top of the tree, or "" for the unchanged program
	const char *property;  // that must not be met, or "" for a solution, which meets every one
	const char *hint;      // in what the check says under that property
	bool alone;            // the only property not met
};

void
PrintTo(const answer_case &c, std::ostream *os)
{
	*os << c.name;
}

class Answer : public ::testing::TestWithParam<std::tuple<answer_case, child::debugger>> {};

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

// What the check said under the property, up to the next property's line.
std::string
under(const std::string &said, const std::string &property)
{
	auto at = said.find("\nnot met: " + property + "\n");
	if (at == std::string::npos)
		return "";
	auto end = said.find("\nmet: ", at + 1);
	auto next = said.find("\nnot met: ", at + 1);
	return said.substr(at, std::min(end, next) - at);
}

// All met for a solution; otherwise the property not met, with its hint.
::testing::AssertionResult
judged(const answer_case &c, const std::string &said)
{
	bool all_met = said.find("not met") == std::string::npos &&
		       said.find("\ncheck: all met\n") != std::string::npos;
	if (*c.property == '\0')
		return all_met ? ::testing::AssertionSuccess()
			       : ::testing::AssertionFailure() << "not all met:\n"
							       << said;
	auto told = under(said, c.property);
	if (told.empty())
		return ::testing::AssertionFailure()
		       << "\"" << c.property << "\" is not said to be unmet in:\n"
		       << said;
	if (told.find(c.hint) == std::string::npos)
		return ::testing::AssertionFailure()
		       << "no \"" << c.hint << "\" under \"" << c.property << "\" in:\n"
		       << said;
	if (c.alone && said.find("\ncheck: 1 not met\n") == std::string::npos)
		return ::testing::AssertionFailure()
		       << "more than \"" << c.property << "\" unmet in:\n"
		       << said;
	return ::testing::AssertionSuccess();
}

TEST_P(Answer, JudgedAsMeant)
{
	const auto &[c, d] = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	child::scratch source(readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp"));
	if (*c.patch != '\0') {
		ASSERT_TRUE(answer_source(c, source));
	}
	auto r = check({"-d", child::name(d), c.exercise, source.path()});
	EXPECT_EQ(child::describe(r.status), *c.property == '\0' ? "exit 0" : "exit 1")
		<< r.out << r.err;
	// A crash is told once, by the check: nothing else reaches the learner's screen.
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(judged(c, r.out));
}

// The teachers' solutions, the unchanged program, and plausible wrong
// answers, each with the property it misses and a word of the hint that
// follows from what was seen.
constexpr std::array answers{
	answer_case{"RegisterOnlySolved", "register-only",
		    "exercises/solutions/register-only.patch", "", "", false},
	answer_case{"RegisterOnlyUnchanged", "register-only", "", "init calls no handler",
		    "init only registers now", false},
	answer_case{"RegisterOnlyByName", "register-only",
		    "tests/exercises/register-only-by-name.patch",
		    "main calls the handler with 0, 1 and 2, each time through savedfunc",
		    "main calls myfunc(0) by name; call through the slot: savedfunc(0)", true},
	answer_case{"RegisterOnlyShadowed", "register-only",
		    "tests/exercises/register-only-shadowed.patch",
		    "savedfunc is written once, by init, before any call",
		    "a local variable named savedfunc hides the slot", false},
	answer_case{"RegisterOnlyOutOfOrder", "register-only",
		    "tests/exercises/register-only-out-of-order.patch",
		    "main calls the handler with 0, 1 and 2, each time through savedfunc",
		    "in the order 0, 1, 2", false},
	answer_case{"RegisterOnlyStatus", "register-only",
		    "tests/exercises/register-only-status.patch", "the exit status is 0",
		    "the lines are right but the exit status is not", true},
	answer_case{"RegisterOnlyCallFirst", "register-only",
		    "tests/exercises/register-only-call-first.patch", "the program is not killed",
		    "killed by SIGSEGV in a call made by main", false},
	answer_case{"HandOverSolved", "hand-over", "exercises/solutions/hand-over.patch", "", "",
		    false},
	answer_case{"HandOverUnchanged", "hand-over", "",
		    "myfunc stores otherfunc in savedfunc during the call with 1",
		    "the handler hands over", false},
	answer_case{"HandOverInInit", "hand-over", "tests/exercises/hand-over-in-init.patch",
		    "init is as it was: func(0), one store, then two calls through savedfunc",
		    "init stores otherfunc itself", false},
	answer_case{"HandOverDuringZero", "hand-over", "tests/exercises/hand-over-during-0.patch",
		    "myfunc stores otherfunc in savedfunc during the call with 1",
		    "during the call with 0", false},
	answer_case{"HandOverNoPace", "hand-over", "tests/exercises/hand-over-no-pace.patch",
		    "otherfunc paces the run as myfunc does: it takes one character",
		    "std::getchar()", true},
	answer_case{"HandOverWrongText", "hand-over", "tests/exercises/hand-over-wrong-text.patch",
		    "the output ends with otherfunc's line",
		    "line 4 should be In otherfunc() mit 2!", true},
	answer_case{"NoHandlerSolved", "no-handler", "exercises/solutions/no-handler.patch", "", "",
		    false},
	answer_case{"NoHandlerUnchanged", "no-handler", "",
		    "the store is out: savedfunc is never written", "take out savedfunc = func;",
		    false},
	answer_case{"NoHandlerSilent", "no-handler", "tests/exercises/no-handler-silent.patch",
		    "standard error gets one line, saying that no handler was stored",
		    "write a line such as callback: no handler stored", true},
	answer_case{"NoHandlerTwice", "no-handler", "tests/exercises/no-handler-twice.patch",
		    "standard error gets one line, saying that no handler was stored",
		    "write one line in all", true},
};

INSTANTIATE_TEST_SUITE_P(Exercises, Answer,
			 ::testing::Combine(::testing::ValuesIn(answers),
					    ::testing::ValuesIn(child::debuggers)),
			 [](const ::testing::TestParamInfo<Answer::ParamType> &p) {
				 return std::string(std::get<0>(p.param).name) + "_" +
					child::name(std::get<1>(p.param));
			 });

// Every wrong answer there is is judged above.
TEST(Exercises, EachWrongAnswerInTheTable)
{
	std::set<std::string> judged_ones;
	for (const auto &c : answers)
		judged_ones.insert(c.patch);
	for (const auto &f :
	     std::filesystem::directory_iterator(CALLBACK_SOURCE_DIR "/tests/exercises")) {
		auto path = "tests/exercises/" + f.path().filename().string();
		EXPECT_EQ(judged_ones.count(path), 1U) << path << " is in no case";
	}
}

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

// A gdb that tells the start of a story and then fails, first on PATH.
class failing_gdb {
public:
	failing_gdb()
	{
		constexpr mode_t mine = S_IRWXU;
		if (::mkdir(dir_.c_str(), mine) != 0 ||
		    ::rename(script_.path().c_str(), gdb_.c_str()) != 0 ||
		    ::chmod(gdb_.c_str(), mine) != 0)
			ADD_FAILURE() << "cannot make " << gdb_;
	}
	~failing_gdb()
	{
		(void)::unlink(gdb_.c_str());
		(void)::rmdir(dir_.c_str());
	}
	failing_gdb(const failing_gdb &) = delete;
	failing_gdb &operator=(const failing_gdb &) = delete;
	[[nodiscard]] const std::string &dir() const { return dir_; }

private:
	child::scratch script_{"#!/bin/sh\necho '{\"kind\": \"start\", \"slot\": \"0\"}'\n"
			       "echo 'gdb: lost the program' >&2\nexit 1\n"};
	std::string dir_ = script_.path() + ".d";
	std::string gdb_ = dir_ + "/gdb";
};

// A debugger that fails half way leaves a story that cannot be judged: the
// check says so and exits 2, rather than judge part of a run.
TEST(Exercises, CannotJudgeAStoryCutShort)
{
	failing_gdb gdb;
	child::setup s;
	s.program = CALLBACK_SOURCE_DIR "/exercises/check";
	s.args = {"-d", "gdb", "register-only"};
	const std::string path = "PATH=";
	for (auto &v : s.env)
		if (v.rfind(path, 0) == 0)
			v.insert(path.size(), gdb.dir() + ":");
	s.limit = child::slow;
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 2") << r.out << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("gdb could not watch the program"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("gdb: lost the program"), std::string::npos) << r.err;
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
