// callback with its standard streams redirected to pipes, files and nothing

#include "child.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using child::in;
using child::out;

constexpr std::string_view four_lines = "In init()!\n"
					"In myfunc() mit 0!\n"
					"In myfunc() mit 1!\n"
					"In myfunc() mit 2!\n";

using child::scratch;

void
expect_clean_run(const child::result &r)
{
	EXPECT_EQ(r.out, four_lines);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(child::describe(r.status), "exit 0");
}

// Standard input only paces the run: whatever it holds, and however it ends,
// the four lines come out and the run ends without waiting for more.
struct input_case {
	const char *name;
	in kind;
	std::string input;
	std::string path;
};

// Cases print by name in gtest's messages, not as bytes.
void
PrintTo(const input_case &c, std::ostream *os)
{
	*os << c.name;
}

std::string
megabyte()
{
	constexpr std::size_t size = std::size_t{1} << 20;
	std::string s(size, 'x');
	return s;
}

class Input : public ::testing::TestWithParam<input_case> {};

TEST_P(Input, FourLinesAndExitZero)
{
	const auto &c = GetParam();
	child::setup s;
	s.stdin_kind = c.kind;
	s.input = c.input;
	s.stdin_path = c.path;
	expect_clean_run(child::run(s));
}

INSTANTIATE_TEST_SUITE_P(
	Redirected, Input,
	::testing::Values(
		input_case{"EmptyPipe", in::pipe, "", ""},
		input_case{"ThreeNewlines", in::pipe, "\n\n\n", ""},
		input_case{"TwoLettersAndNewline", in::pipe, "ab\n", ""},
		input_case{"MegabyteWithoutNewline", in::pipe, megabyte(), ""},
		// The writer stays: a fourth read would block, so exactly three are taken.
		input_case{"ThreeNewlinesNoEnd", in::pipe_held_open, "\n\n\n", ""},
		input_case{"ThreeLettersNoEnd", in::pipe_held_open, "abc", ""},
		input_case{"MegabyteNoEnd", in::pipe_held_open, megabyte(), ""},
		input_case{"DevNull", in::file, "", "/dev/null"},
		input_case{"Closed", in::closed, "", ""},
		input_case{"Directory", in::file, "", "/"}),
	child::by_name{});

TEST(Input, RegularFileOfManyLines)
{
	std::string lines;
	constexpr int count = 10000;
	for (int i = 0; i < count; i++)
		lines += "line " + std::to_string(i) + "\n";
	scratch f(lines);
	child::setup s;
	s.stdin_kind = in::file;
	s.stdin_path = f.path();
	expect_clean_run(child::run(s));
}

// Nothing on the command line or in the environment is read.
struct ignored_case {
	const char *name;
	std::vector<std::string> args;
	std::vector<std::string> env;
};

void
PrintTo(const ignored_case &c, std::ostream *os)
{
	*os << c.name;
}

class Ignored : public ::testing::TestWithParam<ignored_case> {};

TEST_P(Ignored, SameOutput)
{
	const auto &c = GetParam();
	child::setup s;
	s.args = c.args;
	s.env = c.env;
	s.stdin_kind = in::pipe_held_open;
	s.input = "\n\n\n";
	expect_clean_run(child::run(s));
}

// The test's own environment and `more`.
std::vector<std::string>
with(const std::vector<std::string> &more)
{
	auto env = child::inherited_env();
	env.insert(env.end(), more.begin(), more.end());
	return env;
}

INSTANTIATE_TEST_SUITE_P(
	ArgumentsAndEnvironment, Ignored,
	::testing::Values(
		ignored_case{"Help", {"--help"}, child::inherited_env()},
		ignored_case{"Options", {"-v", "--version", "-n", "5"}, child::inherited_env()},
		ignored_case{"FormatDirectives", {"%s%n%d", "", "%x"}, child::inherited_env()},
		ignored_case{"EmptyEnvironment", {}, {}},
		ignored_case{"GermanLocale", {}, with({"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"})},
		ignored_case{"PosixlyCorrect", {}, with({"POSIXLY_CORRECT=1"})}),
	child::by_name{});

TEST(Output, RegularFileHoldsFourLinesAtExit)
{
	scratch f("stale content that must go\n");
	child::setup s;
	s.stdout_kind = out::file;
	s.stdout_path = f.path();
	auto r = child::run(s);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(child::describe(r.status), "exit 0");
	EXPECT_EQ(f.content(), four_lines);
}

// Lost output is reported, never passed off as success.
struct write_error_case {
	const char *name;
	out kind;
	std::string path;
	bool sigpipe_ignored;
	std::string ending;
	std::string err;
};

void
PrintTo(const write_error_case &c, std::ostream *os)
{
	*os << c.name;
}

class WriteError : public ::testing::TestWithParam<write_error_case> {};

TEST_P(WriteError, Reported)
{
	const auto &c = GetParam();
	child::setup s;
	s.stdout_kind = c.kind;
	s.stdout_path = c.path;
	s.sigpipe_ignored = c.sigpipe_ignored;
	s.stdin_kind = in::pipe_held_open;
	s.input = "\n\n\n";
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), c.ending);
	EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
	StandardOutput, WriteError,
	::testing::Values(write_error_case{"DeviceFull", out::file, "/dev/full", false, "exit 1",
					   "callback: write error: No space left on device\n"},
			  write_error_case{"Closed", out::closed, "", false, "exit 1",
					   "callback: write error: Bad file descriptor\n"},
			  write_error_case{"BrokenPipeSigpipeIgnored", out::broken_pipe, "", true,
					   "exit 1", "callback: write error: Broken pipe\n"},
			  // No handler of its own: a reader that went away ends it the usual way.
			  write_error_case{"BrokenPipe", out::broken_pipe, "", false,
					   "killed by SIGPIPE", ""}),
	child::by_name{});

// Loading the C++ runtime would cost many times the whole run; ask the
// dynamic loader what the program pulls in.
TEST(StartUp, LoadsNoCxxRuntime)
{
#ifdef CALLBACK_SANITIZE
	GTEST_SKIP() << "the sanitizer runtime brings the C++ runtime with it";
#endif
	child::setup s;
	s.env = with({"LD_TRACE_LOADED_OBJECTS=1"});
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0");
	EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
#ifdef CALLBACK_STATIC
	EXPECT_EQ(r.out, four_lines) << "a static program has no loader to list anything";
#else
	EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
#endif
}

}  // namespace
