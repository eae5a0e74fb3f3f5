// callback watched in gdb and lldb: who calls the handler, and who reads and writes savedfunc
//
// The program's output is the same whichever way each call is made, so this
// is the one place where the path of each call and the life of savedfunc are
// seen. The debuggers run an unoptimised copy built from the same source;
// both must tell one story, and refuse alike what they cannot tell truly.

#include "child.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string
debugger_name(const ::testing::TestParamInfo<child::debugger> &p)
{
	return child::name(p.param);
}

class Told : public ::testing::TestWithParam<child::debugger> {};

// The whole life of savedfunc, event by event.
TEST_P(Told, TheProgramsStory)
{
	auto d = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	auto r = child::walkthrough(d, CALLBACK_WATCHED, true);
	EXPECT_EQ(child::describe(r.status), "exit 0") << child::name(d) << " said: " << r.err;
	const std::vector<child::event> story = {
		// Zero from the start, and still zero while the first call runs:
		// that call goes through the pointer init was given.
		{{"kind", "start"}, {"slot", "0"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"value", "0"},
		 {"caller", "init"},
		 {"slot", "0"}},
		// One write, by init, between the first and the second call.
		{{"kind", "write"}, {"by", "init"}, {"old", "0"}, {"new", "myfunc"}},
		// Read anew right before each later call, which goes through it.
		{{"kind", "read"}, {"by", "init"}, {"slot", "myfunc"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"value", "1"},
		 {"caller", "init"},
		 {"slot", "myfunc"}},
		{{"kind", "read"}, {"by", "init"}, {"slot", "myfunc"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"value", "2"},
		 {"caller", "init"},
		 {"slot", "myfunc"}},
		// Never cleared.
		{{"kind", "exit"}, {"slot", "myfunc"}},
		{{"kind", "end"}, {"status", "0"}},
	};
	EXPECT_EQ(child::events_of(r.out), story) << child::name(d) << " said: " << r.err;
}

// The transcript is the same events told in words, as the README shows them.
TEST_P(Told, TheReadmesTranscript)
{
	auto d = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	auto r = child::walkthrough(d, CALLBACK_WATCHED);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	auto b = readme::find("walkthrough");
	EXPECT_EQ(r.out, b.text) << "README.md:" << b.line << "; " << child::name(d)
				 << " said: " << r.err;
}

// Whoever reads the transcript may stop early (piped into head): the run
// ends quietly, without blaming the program.
TEST_P(Told, CutShortEndsQuietly)
{
	auto d = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	child::setup s = child::under(d);
	s.args = child::walkthrough_args(d, CALLBACK_WATCHED);
	s.stdout_kind = child::out::broken_pipe;
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Walkthrough, Told, ::testing::ValuesIn(child::debuggers), debugger_name);

// A build whose calls are not where the source puts them, or that has no
// debug information, is refused by both debuggers in the same one line,
// which says what to build instead; an unoptimised build with debug
// information is watched by both, with the same story.
struct build_case {
	std::string name;
	std::string compiler;
	std::vector<std::string> flags;
	bool watched;
};

void
PrintTo(const build_case &c, std::ostream *os)
{
	*os << c.name;
}

class Build : public ::testing::TestWithParam<build_case> {};

// A refusal: nothing told, one line on standard error that names the build to make.
::testing::AssertionResult
refused(const child::result &r)
{
	if (child::describe(r.status) != "exit 1" || !r.out.empty())
		return ::testing::AssertionFailure() << child::describe(r.status) << ", told:\n"
						     << r.out;
	if (r.err.rfind("walkthrough: ", 0) != 0 ||
	    r.err.find("(cmake --workflow --preset debug builds build/debug/callback)\n") ==
		    std::string::npos ||
	    r.err.find('\n') != r.err.size() - 1)
		return ::testing::AssertionFailure()
		       << "not one line that names the debug preset: " << r.err;
	return ::testing::AssertionSuccess();
}

// The program's whole story, as the README tells it.
::testing::AssertionResult
watched(const child::result &r)
{
	if (child::describe(r.status) != "exit 0" || !r.err.empty() ||
	    r.out != readme::find("walkthrough").text)
		return ::testing::AssertionFailure() << child::describe(r.status) << ", told:\n"
						     << r.out << "said: " << r.err;
	return ::testing::AssertionSuccess();
}

// The build's program, or "" where its compiler is missing.
std::string
built(const build_case &c, const child::scratch &program)
{
	child::setup cc;
	cc.program = "/usr/bin/env";
	cc.args = {c.compiler, "-std=c++17"};
	cc.args.insert(cc.args.end(), c.flags.begin(), c.flags.end());
	cc.args.insert(cc.args.end(),
		       {"-o", program.path(), CALLBACK_SOURCE_DIR "/src/callback.cpp"});
	cc.limit = child::slow;
	auto r = child::run(cc);
	if (r.status != 0 && r.err.find("No such file") != std::string::npos)
		return "";
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	return program.path();
}

TEST_P(Build, RefusedOrWatchedByBothAlike)
{
	const auto &c = GetParam();
	child::scratch program;
	if (built(c, program).empty())
		GTEST_SKIP() << c.compiler << " was not found";
	std::vector<child::result> told;
	for (auto d : child::debuggers) {
		if (!child::missing(d).empty())
			continue;
		told.push_back(child::walkthrough(d, program.path()));
		EXPECT_TRUE(c.watched ? watched(told.back()) : refused(told.back()))
			<< child::name(d);
	}
	if (told.empty())
		GTEST_SKIP() << child::gdb_missing() << "; " << child::lldb_missing();
	if (told.size() == 2) {
		EXPECT_EQ(told[0].out, told[1].out) << "gdb and lldb tell different stories";
		EXPECT_EQ(told[0].err, told[1].err) << "gdb and lldb refuse differently";
	}
}

std::vector<build_case>
builds()
{
	std::vector<build_case> all;
	for (const char *compiler : {"g++", "clang++"}) {
		std::string n = compiler[0] == 'g' ? "Gcc" : "Clang";
		all.push_back({n + "O0", compiler, {"-O0", "-g"}, true});
		all.push_back({n + "Og", compiler, {"-Og", "-g"}, false});
		all.push_back({n + "O1", compiler, {"-O1", "-g"}, false});
		all.push_back({n + "O1NoInline", compiler, {"-O1", "-fno-inline", "-g"}, false});
		all.push_back({n + "O2", compiler, {"-O2", "-g"}, false});
		all.push_back({n + "O3", compiler, {"-O3", "-g"}, false});
		all.push_back({n + "Os", compiler, {"-Os", "-g"}, false});
		all.push_back({n + "NoDebugInformation", compiler, {"-O0"}, false});
	}
	return all;
}

INSTANTIATE_TEST_SUITE_P(Walkthrough, Build, ::testing::ValuesIn(builds()), child::by_name{});

// The optimised program this build made (with debug information or
// without), refused as the builds above are.
TEST(Walkthrough, RefusesTheOptimisedProgram)
{
#ifndef CALLBACK_OPTIMISED
	GTEST_SKIP() << "this build is not optimised";
#endif
	int watching = 0;
	for (auto d : child::debuggers) {
		if (!child::missing(d).empty())
			continue;
		watching++;
		EXPECT_TRUE(refused(child::walkthrough(d, CALLBACK_EXE))) << child::name(d);
	}
	if (watching == 0)
		GTEST_SKIP() << child::gdb_missing() << "; " << child::lldb_missing();
}

}  // namespace
