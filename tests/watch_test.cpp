// callback watched in gdb: who calls the handler, and who reads and writes savedfunc
//
// The program's output is the same whichever way each call is made, so this
// is the one place where the path of each call and the life of savedfunc are
// seen. gdb runs an unoptimised copy built from the same source.

#include "child.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The whole life of savedfunc, event by event, as gdb/savedfunc.gdb tells it.
constexpr const char *transcript =
	// Zero from the start, and still zero while the first call runs: that
	// call goes through the pointer init was given.
	"savedfunc at start: 0\n"
	"myfunc(0) called by init, savedfunc holds 0\n"
	// One write, by init, between the first and the second call.
	"savedfunc written by init: 0 -> myfunc\n"
	// Read anew right before each later call, which goes through it.
	"savedfunc read by init: myfunc\n"
	"myfunc(1) called by init, savedfunc holds myfunc\n"
	"savedfunc read by init: myfunc\n"
	"myfunc(2) called by init, savedfunc holds myfunc\n"
	// Never cleared.
	"savedfunc at exit: myfunc\n";

TEST(DataModel, SavedfuncWrittenOnceThenReadBeforeEachLaterCall)
{
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	auto r = child::walkthrough(CALLBACK_WATCHED);
	EXPECT_EQ(child::describe(r.status), "exit 0") << "gdb said: " << r.err;
	EXPECT_EQ(r.out, transcript) << "gdb said: " << r.err;
}

// lldb, the debugger of macOS, tells the same story word for word.
TEST(DataModel, LldbTellsTheSameStory)
{
	if (!child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	auto r = child::lldb_walkthrough(CALLBACK_WATCHED);
	EXPECT_EQ(child::describe(r.status), "exit 0") << "lldb said: " << r.err;
	EXPECT_EQ(r.out, transcript) << "lldb said: " << r.err;
}

// An optimised program keeps no trace of init and calls myfunc directly:
// the walkthrough refuses it in one line that says what to build instead.
void
expect_refusal(const child::result &r, const std::string &script)
{
	EXPECT_EQ(child::describe(r.status), "exit 1");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err.rfind(script + ": ", 0), 0U) << r.err;
	EXPECT_NE(r.err.find("(cmake --workflow --preset debug builds build/debug/callback)\n"),
		  std::string::npos)
		<< r.err;
	EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST(DataModel, WalkthroughRefusesTheOptimisedProgram)
{
#ifndef CALLBACK_OPTIMISED
	GTEST_SKIP() << "this build is not optimised";
#endif
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	expect_refusal(child::walkthrough(CALLBACK_EXE), "savedfunc.gdb");
}

TEST(DataModel, LldbRefusesTheOptimisedProgram)
{
#ifndef CALLBACK_OPTIMISED
	GTEST_SKIP() << "this build is not optimised";
#endif
	if (!child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	expect_refusal(child::lldb_walkthrough(CALLBACK_EXE), "savedfunc.py");
}

// Whoever reads the transcript may stop early (piped into head): the run
// ends quietly, without blaming the program.
class Cut : public ::testing::TestWithParam<bool> {};

TEST_P(Cut, EndsQuietly)
{
	bool lldb = GetParam();
	auto missing = lldb ? child::lldb_missing() : child::gdb_missing();
	if (!missing.empty())
		GTEST_SKIP() << missing;
	child::setup s = lldb ? child::lldb() : child::gdb();
	s.args = lldb ? child::lldb_walkthrough_args(CALLBACK_WATCHED)
		      : child::walkthrough_args(CALLBACK_WATCHED);
	s.stdout_kind = child::out::broken_pipe;
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Transcript, Cut, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &p) {
				 return p.param ? "Lldb" : "Gdb";
			 });

}  // namespace
