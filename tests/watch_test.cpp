// callback watched in gdb: who calls the handler, and who reads and writes savedfunc
//
// The program's output is the same whichever way each call is made, so this
// is the one place where the path of each call and the life of savedfunc are
// seen. gdb runs an unoptimised copy built from the same source.

#include "child.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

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
	child::setup s;
	s.program = CALLBACK_GDB;
	s.args = {"-nx", "-q", "-batch", "-x", CALLBACK_GDB_SCRIPT, CALLBACK_WATCHED};
	s.stdin_kind = child::in::file;
	s.stdin_path = "/dev/null";
	// gdb starts slowly on a loaded machine; the run itself takes a fraction of a second.
	s.limit = 30s;
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << "gdb said: " << r.err;
	EXPECT_EQ(r.out, transcript) << "gdb said: " << r.err;
}

}  // namespace
