// callback at a console: a real pseudo-terminal, keys typed one step at a time

#include "child.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the terminal shows, written as the bytes that show it: it turns "\n"
// into "\r\n" and echoes what is typed; Enter is "\r".
constexpr const char *first_two = "In init()!\r\nIn myfunc() mit 0!\r\n";

struct step {
	std::string keys;   // typed before the step; empty for the start
	std::string shown;  // what the terminal then shows
	bool waits;         // whether it then waits for input; otherwise it ends
};

struct console_case {
	const char *name;
	std::vector<step> steps;
};

// Cases print by name in gtest's messages, not as bytes.
void
PrintTo(const console_case &c, std::ostream *os)
{
	*os << c.name;
}

class Console : public ::testing::TestWithParam<console_case> {};

TEST_P(Console, StepsThroughTheCalls)
{
	child::terminal t;
	for (const auto &s : GetParam().steps) {
		t.type(s.keys);
		ASSERT_TRUE(t.shows(s.shown))
			<< "after typing " << ::testing::PrintToString(s.keys);
		if (s.waits) {
			ASSERT_TRUE(t.waits()) << "after " << ::testing::PrintToString(s.shown);
		}
	}
	EXPECT_EQ(child::describe(t.status()), "exit 0");
	EXPECT_EQ(t.rest(), "") << "written after the last handler line";
}

INSTANTIATE_TEST_SUITE_P(
	Keys, Console,
	::testing::Values(
		console_case{"EnterThreeTimes",
			     {{"", first_two, true},
			      {"\r", "\r\nIn myfunc() mit 1!\r\n", true},
			      {"\r", "\r\nIn myfunc() mit 2!\r\n", true},
			      {"\r", "\r\n", false}}},
		// One line of input holds all three characters.
		console_case{
			"TwoLettersThenEnter",
			{{"", first_two, true},
			 {"ab\r", "ab\r\nIn myfunc() mit 1!\r\nIn myfunc() mit 2!\r\n", false}}},
		console_case{"LettersOverTwoLines",
			     {{"", first_two, true},
			      {"a\r", "a\r\nIn myfunc() mit 1!\r\nIn myfunc() mit 2!\r\n", true},
			      {"\r", "\r\n", false}}},
		// Ctrl-D: end of input is not echoed, and no read waits after it.
		console_case{"EndOfInputAtFirstWait",
			     {{"", first_two, true},
			      {"\x04", "In myfunc() mit 1!\r\nIn myfunc() mit 2!\r\n", false}}}),
	child::by_name{});

// How a run ended after `key` was typed at its first wait, or, with no key,
// the terminal hung up there, and what it said on standard error. Closing the
// master wakes the program's read before the kernel hangs the terminal up
// (the pty driver marks the other side closed and wakes its readers first),
// so a program woken on another processor can read on and write before the
// hang-up reaches it: it exits 0 (seen on an emulated arm64 machine), or 1
// where its write already met the hung-up terminal (seen on Debian 13,
// x86-64). A hung-up run that ends so, not by the signal (or, where hang-ups
// are ignored, with exit 0 and nothing said), is made again, up to three in
// all; a program that ends so each time fails.
::testing::AssertionResult
ended_at_wait(const char *key, bool sighup_ignored, std::string &how, std::string &said)
{
	constexpr int runs = 3;
	for (int run = 0; run < runs; ++run) {
		child::terminal t(/*stderr_to_pipe=*/true, sighup_ignored);
		if (auto r = t.shows(first_two); !r)
			return r;
		if (auto r = t.waits(); !r)
			return r;
		if (key == nullptr)
			t.hang_up();
		else
			t.type(key);
		how = child::describe(t.status());
		said = t.stderr_text();
		bool raced = key == nullptr && (sighup_ignored ? how == "exit 0" && said.empty()
							       : how.rfind("killed by ", 0) != 0);
		if (!raced)
			break;
	}
	return ::testing::AssertionSuccess();
}

// What ends the program at a wait, by the signal's default action: it has
// no handlers, so it writes nothing on standard error.
struct ending_case {
	const char *name;
	bool hang_up;  // the console goes away; otherwise the key is typed
	const char *key;
	const char *how;
};

void
PrintTo(const ending_case &c, std::ostream *os)
{
	*os << c.name;
}

class Ending : public ::testing::TestWithParam<ending_case> {};

TEST_P(Ending, BySignalWithNothingSaid)
{
	const auto &c = GetParam();
	std::string how;
	std::string said;
	ASSERT_TRUE(
		ended_at_wait(c.hang_up ? nullptr : c.key, /*sighup_ignored=*/false, how, said));
	EXPECT_EQ(how, c.how);
	EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(AtAWait, Ending,
			 ::testing::Values(ending_case{"CtrlC", false, "\x03", "killed by SIGINT"},
					   ending_case{"HangUp", true, "", "killed by SIGHUP"}),
			 child::by_name{});

// The console goes away mid-run while hang-ups are ignored: the lines written
// after that are lost, and the run must not claim success.
TEST(Console, HangUpLosesOutput)
{
	std::string how;
	std::string said;
	ASSERT_TRUE(ended_at_wait(nullptr, /*sighup_ignored=*/true, how, said));
	EXPECT_EQ(how, "exit 1");
	EXPECT_EQ(said, "callback: write error\n");
}

}  // namespace
