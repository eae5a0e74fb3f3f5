// callback watched in gdb and lldb: who calls the handler, and who reads and writes savedfunc
//
// The program's output is the same whichever way each call is made, so this
// is the one place where the path of each call and the life of savedfunc are
// seen. The debuggers run an unoptimised copy built from the same source;
// both must tell one story, and refuse alike what they cannot tell truly.

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::string
debugger_name(const ::testing::TestParamInfo<child::debugger> &p)
{
	return child::name(p.param);
}

// The lesson's program as its listing shows it, built unoptimised with debug
// information, whatever src/callback.cpp holds: what the tests of the
// walkthrough's own run, so that they hold for a learner's source too.
const std::string &lessons_program();

class Told : public child::in_debugger {};

// The whole life of savedfunc, event by event.
TEST_P(Told, TheProgramsStory)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	auto d = GetParam();
	auto r = child::walkthrough(d, CALLBACK_WATCHED, true);
	EXPECT_EQ(child::describe(r.status), "exit 0") << child::name(d) << " said: " << r.err;
	const std::vector<child::event> story = {
		// Zero from the start, and still zero while the first call runs:
		// that call goes through the pointer init was given, func.
		{{"kind", "start"}, {"slot", "0"}, {"slots", R"({"savedfunc":"0"})"}},
		{{"kind", "call"},
		 {"function", "init"},
		 {"args", R"({"func":"myfunc"})"},
		 {"value", "null"},
		 {"caller", "main"},
		 {"via", "null"},
		 {"slot", "0"},
		 {"slots", R"({"savedfunc":"0"})"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"args", R"({"value":0})"},
		 {"value", "0"},
		 {"caller", "init"},
		 {"via", "func"},
		 {"slot", "0"},
		 {"slots", R"({"savedfunc":"0"})"}},
		// One write, by init, between the first and the second call.
		{{"kind", "write"},
		 {"name", "savedfunc"},
		 {"by", "init"},
		 {"old", "0"},
		 {"new", "myfunc"},
		 {"line", "16"}},
		// Read anew right before each later call, which goes through it, each
		// told with its line.
		{{"kind", "read"},
		 {"name", "savedfunc"},
		 {"by", "init"},
		 {"slot", "myfunc"},
		 {"line", "17"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"args", R"({"value":1})"},
		 {"value", "1"},
		 {"caller", "init"},
		 {"via", "savedfunc"},
		 {"slot", "myfunc"},
		 {"slots", R"({"savedfunc":"myfunc"})"}},
		{{"kind", "read"},
		 {"name", "savedfunc"},
		 {"by", "init"},
		 {"slot", "myfunc"},
		 {"line", "18"}},
		{{"kind", "call"},
		 {"function", "myfunc"},
		 {"args", R"({"value":2})"},
		 {"value", "2"},
		 {"caller", "init"},
		 {"via", "savedfunc"},
		 {"slot", "myfunc"},
		 {"slots", R"({"savedfunc":"myfunc"})"}},
		// Never cleared; the process ends once main has returned.
		{{"kind", "exit"},
		 {"slot", "myfunc"},
		 {"slots", R"({"savedfunc":"myfunc"})"},
		 {"by", "null"}},
		{{"kind", "end"}, {"status", "0"}},
	};
	EXPECT_EQ(child::events_of(r.out), story) << child::name(d) << " said: " << r.err;
}

// The transcript is the same events told in words, as the README shows them.
TEST_P(Told, TheReadmesTranscript)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	auto d = GetParam();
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
	child::setup s = child::under(d);
	s.program = CALLBACK_WALKTHROUGH;
	s.args = child::walkthrough_args(d, lessons_program());
	s.stdout_kind = child::out::broken_pipe;
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Walkthrough, Told, ::testing::ValuesIn(child::debuggers), debugger_name);

// A build whose calls are not where the source puts them, or that has no
// debug information or none of its variables (-g1), is refused by both
// debuggers in the same one line, which says why and what to build instead;
// an unoptimised build with debug information is watched by both, with the
// same story. Each refusal has the reason of the first rule that holds for
// that build, so that a rule taken out shows as another reason.
struct build_case {
	std::string name;
	std::string compiler;
	std::vector<std::string> flags;
	std::string reason;  // "" where the build is watched
	// Where compilers' releases differ, the other reason that the rules
	// may give: a rule still fired for it.
	std::string or_reason;
	// A program of tests/shapes/ in place of the lesson's, refused only;
	// its {} keeps g++ from warning where a row leaves it out.
	std::string shape{};  // NOLINT(readability-redundant-member-init)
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
	if (child::describe(r.status) != "exit 2" || !r.out.empty())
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

const std::string &
lessons_program()
{
	static const child::scratch source(lesson_source::program());
	static const child::scratch program;
	static const std::string path = [] {
		auto r = child::compiled_for_debugger(source.path(), program.path());
		EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
		return program.path();
	}();
	return path;
}

// The build's program, the lesson's or its shape's, or "" where its compiler is missing.
std::string
built(const build_case &c, const child::scratch &program)
{
	static const child::scratch source(lesson_source::program());
	const auto from =
		c.shape.empty() ? source.path() : CALLBACK_SOURCE_DIR "/tests/shapes/" + c.shape;
	auto r = child::compiled(c.compiler, c.flags, from, program.path());
	if (r.status != 0 && r.err.find("No such file") != std::string::npos)
		return "";
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	return program.path();
}

// Watched with the README's story, or refused in one line for the reason
// the build's row expects.
::testing::AssertionResult
judged_as_meant(const build_case &c, const child::result &r)
{
	if (c.reason.empty())
		return watched(r);
	auto one_line = refused(r);
	if (!one_line)
		return one_line;
	if (r.err.find(c.reason) != std::string::npos ||
	    (!c.or_reason.empty() && r.err.find(c.or_reason) != std::string::npos))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "refused for another reason than " << c.reason << ": " << r.err;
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
		EXPECT_TRUE(judged_as_meant(c, told.back())) << child::name(d);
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
	const std::string debug = "main is not known: the program needs debug information";
	// What GCC records, and what optimisers write in the debug information
	// whatever is recorded: GCC's call sites, clang's mark on each function.
	const std::string gcc_calls = "calls as optimised code's: DW_TAG_call_site)";
	const std::string clang_calls = "calls as optimised code's: DW_AT_call_all_calls)";
	const std::string unrecorded = "-gno-record-gcc-switches";
	const std::string g1 = "has no variables (it was built with -g1)";
	// What g++ 12 and 14 and clang++ 14 and 19 do with the program, on
	// x86-64 and arm64.
	return {
		{"GccO0", "g++", {"-O0", "-g"}, "", ""},
		{"GccOg", "g++", {"-Og", "-g"}, "(the compiler was given -Og)", ""},
		{"GccO1", "g++", {"-O1", "-g"}, "(the compiler was given -O1)", ""},
		{"GccO1NoInline",
		 "g++",
		 {"-O1", "-fno-inline", "-g"},
		 "(the compiler was given -O1)",
		 ""},
		{"GccO2", "g++", {"-O2", "-g"}, "(the compiler was given -O2)", ""},
		{"GccO3", "g++", {"-O3", "-g"}, "(the compiler was given -O3)", ""},
		{"GccOs", "g++", {"-Os", "-g"}, "(the compiler was given -Os)", ""},
		// Nothing recorded: the debug information's calls tell.
		{"GccOgUnrecorded", "g++", {"-Og", "-g", unrecorded}, gcc_calls, ""},
		{"GccO1Unrecorded", "g++", {"-O1", "-g", unrecorded}, gcc_calls, ""},
		{"GccO1NoInlineUnrecorded",
		 "g++",
		 {"-O1", "-fno-inline", "-g", unrecorded},
		 gcc_calls,
		 ""},
		{"GccO2Unrecorded", "g++", {"-O2", "-g", unrecorded}, gcc_calls, ""},
		{"GccOsUnrecorded", "g++", {"-Os", "-g", unrecorded}, gcc_calls, ""},
		{"GccNoDebugInformation", "g++", {"-O0"}, debug, ""},
		{"GccG1", "g++", {"-O0", "-g1"}, g1, ""},
		{"GccO2G1", "g++", {"-O2", "-g1"}, g1, ""},
		{"ClangO0", "clang++", {"-O0", "-g"}, "", ""},
		{"ClangOg", "clang++", {"-Og", "-g"}, clang_calls, ""},
		{"ClangO1", "clang++", {"-O1", "-g"}, clang_calls, ""},
		{"ClangO1NoInline", "clang++", {"-O1", "-fno-inline", "-g"}, clang_calls, ""},
		{"ClangO2", "clang++", {"-O2", "-g"}, clang_calls, ""},
		{"ClangO3", "clang++", {"-O3", "-g"}, clang_calls, ""},
		{"ClangOs", "clang++", {"-Os", "-g"}, clang_calls, ""},
		{"ClangOgUnrecorded", "clang++", {"-Og", "-g", unrecorded}, clang_calls, ""},
		{"ClangO2Unrecorded", "clang++", {"-O2", "-g", unrecorded}, clang_calls, ""},
		{"ClangOsUnrecorded", "clang++", {"-Os", "-g", unrecorded}, clang_calls, ""},
		{"ClangNoDebugInformation", "clang++", {"-O0"}, debug, ""},
		// Line tables alone: no function is known but by its lines.
		{"ClangG1",
		 "clang++",
		 {"-O0", "-g1"},
		 "has only line numbers, no functions or variables (it was built with "
		 "-g1)",
		 ""},
		{"ClangO2G1", "clang++", {"-O2", "-g1"}, g1, ""},
		// Programs whose optimised code keeps every function of the source
		// apart, with no parameter to move: only the debug information tells.
		{"AtexitGccO2Unrecorded",
		 "g++",
		 {"-O2", "-g", unrecorded},
		 gcc_calls,
		 "",
		 "atexit.cpp"},
		{"AtexitClangO2", "clang++", {"-O2", "-g"}, clang_calls, "", "atexit.cpp"},
		{"CapturesGccO1Unrecorded",
		 "g++",
		 {"-O1", "-g", unrecorded},
		 gcc_calls,
		 "",
		 "lambda_captures.cpp"},
		{"CapturesClangO1",
		 "clang++",
		 {"-O1", "-g"},
		 clang_calls,
		 "",
		 "lambda_captures.cpp"},
	};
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

class Stale : public child::in_debugger {};

// The lesson's story, with `said` in it once where `stale`, and nowhere else.
::testing::AssertionResult
told_with(const child::result &told, const std::string &said, bool stale)
{
	if (child::describe(told.status) != "exit 0" || !told.err.empty())
		return ::testing::AssertionFailure()
		       << child::describe(told.status) << ", said: " << told.err;
	auto rest = told.out;
	const auto at = rest.find(said);
	if (at != std::string::npos)
		rest.erase(at, said.size());
	if ((at != std::string::npos) != stale || rest.find(said) != std::string::npos ||
	    rest != readme::find("walkthrough").text)
		return ::testing::AssertionFailure() << "told:\n" << told.out;
	return ::testing::AssertionSuccess();
}

// A program older than its source (edited, not rebuilt) is told whole, as
// built, with one line that says so and how to rebuild it; once rebuilt,
// or only touched older, nothing more is said.
TEST_P(Stale, SaidOnceWithTheRebuild)
{
	namespace fs = std::filesystem;
	const child::folder dir;
	const auto source = dir.path() + "/callback.cpp";
	const auto program = dir.path() + "/callback";
	{
		std::ofstream f(source);
		f << lesson_source::program();
		ASSERT_TRUE(f.good()) << "cannot write " << source;
	}
	auto compiled = child::compiled_for_debugger(source, program);
	ASSERT_EQ(child::describe(compiled.status), "exit 0") << compiled.err;
	const std::string said =
		"the program is older than callback.cpp, edited since it was built: "
		"rebuild it (cmake --workflow --preset debug builds build/debug/callback)\n";
	struct row {
		const char *name;
		// The source's time, from the program's.
		std::chrono::seconds edited;
		bool stale;
	};
	const std::array<row, 3> rows = {{{"as built", std::chrono::seconds(0), false},
					  {"edited since", std::chrono::seconds(60), true},
					  {"older still", std::chrono::seconds(-60), false}}};
	for (const auto &r : rows) {
		fs::last_write_time(source, fs::last_write_time(program) + r.edited);
		EXPECT_TRUE(told_with(child::walkthrough(GetParam(), program), said, r.stale))
			<< r.name;
	}
}

INSTANTIATE_TEST_SUITE_P(Walkthrough, Stale, ::testing::ValuesIn(child::debuggers), debugger_name);

}  // namespace

namespace {

namespace fs = std::filesystem;

using child::folder;

enum class mode : std::uint8_t { replace, append };

void
write_file(const std::string &path, mode how, const std::string &text)
{
	std::ofstream f(path, how == mode::append ? std::ios::app : std::ios::trunc);
	f << text;
	ASSERT_TRUE(f.good()) << "cannot write " << path;
}

// A program of a test's own: `text` written to NAME.cpp in `dir` and built
// unoptimised with debug information into NAME there, whose path it returns.
std::string
fixture(const folder &dir, const char *name, const std::string &text)
{
	const auto source = dir.path() + "/" + name + ".cpp";
	auto program = dir.path() + "/" + name;
	write_file(source, mode::replace, text);
	auto r = child::compiled_for_debugger(source, program);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	return program;
}

// The launcher and its core copied to `to`, as a checkout there has them.
void
copy_walkthrough(const std::string &to)
{
	fs::create_directories(to);
	for (const auto &e : fs::directory_iterator(CALLBACK_SOURCE_DIR "/walkthrough"))
		if (e.is_regular_file())
			fs::copy_file(e.path(), to + "/" + e.path().filename().string(),
				      fs::copy_options::overwrite_existing);
}

// A handler that never returns: the walkthrough runs until its time limit.
constexpr const char *endless = R"(#include <cstdio>
using handler = void (*)(int);
static handler savedfunc;
static void
init(handler func)
{
	func(0);
	savedfunc = func;
	savedfunc(1);
}
static volatile int spin = 1;
static void
myfunc(int value)
{
	(void)std::printf("%d\n", value);
	while (spin != 0)
		;
}
int
main()
{
	init(myfunc);
	return 0;
}
)";

// Processes whose command line holds `text`.
int
running(const std::string &text)
{
	auto all = child::processes();
	return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const child::process &p) {
		return p.pid != ::getpid() &&
		       child::proc_file(p.pid, "cmdline").find(text) != std::string::npos;
	}));
}

// The processes of session `sid` still alive (a zombie is dead, waiting
// for whoever reaps it), as "PID NAME" each.
std::string
alive_in(pid_t sid)
{
	std::string found;
	for (const auto &p : child::processes())
		if (p.session == sid && p.state != 'Z')
			found += std::to_string(p.pid) + " " + p.comm + "; ";
	return found;
}

class Launcher : public child::in_debugger {};

// A fault of the walkthrough's own, in its core or in an adapter, is told as
// one and fails the run; it is never a story cut short that exits 0, nor
// the program's fault.
TEST_P(Launcher, AnInternalErrorFailsTheRun)
{
	auto d = GetParam();
	folder copy("walkthrough");
	copy_walkthrough(copy.path());
	// The first call's event, told by the core's loop at a breakpoint.
	write_file(copy.path() + "/story.py", mode::append,
		   "\n\ndef _broken(self, *args, **kwargs):\n"
		   "    raise ZeroDivisionError(\"a fault of the walkthrough's\")\n\n\n"
		   "Story.call = _broken\n");
	child::setup s = child::under(d);
	s.program = copy.path() + "/run";
	s.args = child::walkthrough_args(d, lessons_program());
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 2");
	EXPECT_EQ(r.err.rfind("walkthrough: internal error: ZeroDivisionError: a fault of the "
			      "walkthrough's (story.py:",
			      0),
		  0U)
		<< r.err;
	EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	EXPECT_EQ(r.out, "savedfunc at start: 0\n");
}

// From a checkout whose path has spaces, with the program's path too.
TEST_P(Launcher, WorksFromAPathWithSpaces)
{
	auto d = GetParam();
	folder top("a checkout's \"copy\"");
	copy_walkthrough(top.path() + "/walk through");
	fs::copy_file(lessons_program(), top.path() + "/call back");
	child::setup s = child::under(d);
	s.program = top.path() + "/walk through/run";
	s.args = child::walkthrough_args(d, top.path() + "/call back");
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.out, readme::find("walkthrough").text) << r.err;
}

// A virtual environment's Python first on PATH, as a learner's shell may
// have it, has none of the system's packages: the debugger's Python is not
// given it.
TEST_P(Launcher, WorksWithAnotherPythonFirstOnPath)
{
	auto d = GetParam();
	folder venv("venv");
	fs::create_directories(venv.path() + "/bin");
	write_file(venv.path() + "/pyvenv.cfg", mode::replace,
		   "home = /usr/bin\ninclude-system-site-packages = false\n");
	fs::create_symlink("/usr/bin/python3", venv.path() + "/bin/python3");
	child::setup s = child::under(d);
	s.program = CALLBACK_WALKTHROUGH;
	s.args = child::walkthrough_args(d, lessons_program());
	const std::string path = "PATH=";
	for (auto &v : s.env)
		if (v.rfind(path, 0) == 0)
			v.insert(path.size(), venv.path() + "/bin:");
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.out, readme::find("walkthrough").text) << r.err;
}

// At its time limit the launcher ends the debugger and the program it runs,
// and says that it was a time limit, not the program's status.
TEST_P(Launcher, EndsEverythingAtItsTimeLimit)
{
	auto d = GetParam();
	folder dir(std::string("endless-") + child::name(d));
	const auto program = fixture(dir, "endless", endless);
	ASSERT_FALSE(::testing::Test::HasFailure());
	child::setup s = child::under(d);
	s.program = CALLBACK_WALKTHROUGH;
	// Wherever the debugger is by then, on a slow machine still starting.
	const std::string limit = "5";
	s.args = {"-t", limit, "-d", child::name(d), program};
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 2");
	EXPECT_EQ(r.err,
		  std::string("walkthrough: ") + child::name(d) +
			  " did not finish within 5 seconds (the time limit), so it was stopped\n");
	EXPECT_EQ(std::string("savedfunc at start: 0\ninit(myfunc) called by main by name, "
			      "savedfunc holds 0\n"
			      "myfunc(0) called by init through func, savedfunc holds 0\n")
			  .rfind(r.out, 0),
		  0U)
		<< r.out;
	EXPECT_EQ(running(program), 0) << "left running after the time limit";
}

// The launcher on `program` in `d`, sent `sig` once the program runs under
// the debugger: it ends as `status` says, and 2 s later (times the machine's
// factor: the guard is a Python that must start) nothing of the debugger's
// session is left.
void
ends_with_it(child::debugger d, const std::string &program, int sig, const std::string &status)
{
	SCOPED_TRACE(std::string("SIG") + sigabbrev_np(sig));
	child::setup s = child::under(d);
	s.program = CALLBACK_WALKTHROUGH;
	s.args = child::walkthrough_args(d, program);
	child::started launcher(s);
	// The program is in its endless handler, under the debugger.
	ASSERT_TRUE(launcher.shows("myfunc(0) called by init"));
	const auto all = child::processes();
	auto debugger = std::find_if(all.begin(), all.end(), [&](const child::process &p) {
		return p.ppid == launcher.pid();
	});
	ASSERT_NE(debugger, all.end()) << "no debugger started by the launcher";
	const pid_t sid = debugger->session;
	const auto before = alive_in(sid);
	EXPECT_NE(before.find(fs::path(program).filename().string()), std::string::npos) << before;
	EXPECT_EQ(child::describe(launcher.end(sig)), status) << launcher.err();
	constexpr auto tick = std::chrono::milliseconds(10);
	const auto grace = std::chrono::seconds(2) * child::factor;
	auto deadline = std::chrono::steady_clock::now() + grace;
	while (!alive_in(sid).empty() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(tick);
	EXPECT_EQ(alive_in(sid), "") << "left running " << grace.count()
				     << " s after the launcher was killed; before, " << before;
}

// Killed in the middle of a run, as a test harness, a terminal's hang-up,
// Ctrl-C or a user's kill -9 ends it, the launcher leaves nothing running:
// the debugger's session (the debugger, the program spinning under it,
// lldb's server) is ended by the launcher itself where it can catch the
// signal, and by its guard once it is gone where it cannot.
TEST_P(Launcher, LeavesNothingWhenKilled)
{
	auto d = GetParam();
	if (!fs::is_directory("/proc/self"))
		GTEST_SKIP()
			<< "the session's processes are found in /proc, which this system lacks";
	folder dir(std::string("killed-") + child::name(d));
	const auto program = fixture(dir, "endless", endless);
	ASSERT_FALSE(::testing::Test::HasFailure());
	ends_with_it(d, program, SIGKILL, "killed by SIGKILL");
	ends_with_it(d, program, SIGTERM, "exit 143");
	ends_with_it(d, program, SIGHUP, "exit 129");
	ends_with_it(d, program, SIGINT, "exit 130");
}

// A program whose child, forked once the handler is stored, calls it too,
// writes its pid to the file FORKED_PID_FILE names and sleeps; the parent,
// once that is done, calls the handler and then, as FORKED_THEN says,
// returns, crashes through the slot it cleared, or spins.
constexpr const char *forking = R"(#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
using handler = void (*)(int);
static handler savedfunc;
static volatile int spin = 1;
static void
myfunc(int value)
{
	(void)std::printf("%d\n", value);
}
int
main()
{
	int ready[2];
	if (pipe(ready) != 0)
		return 2;
	savedfunc = myfunc;
	if (fork() == 0) {
		savedfunc(2);
		FILE *f = std::fopen(std::getenv("FORKED_PID_FILE"), "w");
		if (f != nullptr) {
			(void)std::fprintf(f, "%d\n", static_cast<int>(getpid()));
			(void)std::fclose(f);
		}
		(void)!write(ready[1], "", 1);
		for (;;)
			(void)sleep(60);
	}
	char c = 0;
	(void)!read(ready[0], &c, 1);
	savedfunc(1);
	const char *then = std::getenv("FORKED_THEN");
	if (std::strcmp(then, "crash") == 0)
		savedfunc = nullptr;
	while (std::strcmp(then, "spin") == 0 && spin != 0)
		;
	savedfunc(3);
	return 0;
}
)";

// Whether process `pid` is alive (a zombie is dead, waiting for whoever reaps it).
bool
alive(pid_t pid)
{
	const auto all = child::processes();
	return std::any_of(all.begin(), all.end(),
			   [&](const child::process &p) { return p.pid == pid && p.state != 'Z'; });
}

// The pid the forking program's child wrote to `path`, or 0.
pid_t
forked_pid(const std::string &path)
{
	std::ifstream f(path);
	long pid = 0;
	f >> pid;
	return static_cast<pid_t>(pid);
}

struct forked_end {
	const char *name;
	const char *then;  // FORKED_THEN
	int sig;           // sent to the launcher once the child sleeps, or 0
	const char *status;
};

// The launcher on the forking `program` in `d`, ended as `e` says: by
// itself, or by `e.sig` once the child sleeps. The child's pid, from
// `pid_file`, or 0.
pid_t
forked_run(child::debugger d, const std::string &program, const forked_end &e,
	   const std::string &pid_file)
{
	child::setup s = child::under(d);
	s.program = CALLBACK_WALKTHROUGH;
	s.args = child::walkthrough_args(d, program);
	s.env.push_back("FORKED_PID_FILE=" + pid_file);
	s.env.push_back(std::string("FORKED_THEN=") + e.then);
	if (e.sig == 0) {
		auto r = child::run(s);
		EXPECT_EQ(child::describe(r.status), e.status) << r.err;
		EXPECT_NE(r.out.find("main starts a child process with fork: it is not followed"),
			  std::string::npos)
			<< r.out;
		return forked_pid(pid_file);
	}
	child::started launcher(s);
	// The child has written its pid by then, and sleeps.
	EXPECT_TRUE(launcher.shows("myfunc(1) called by main"));
	const pid_t forked = forked_pid(pid_file);
	EXPECT_TRUE(forked > 0 && alive(forked))
		<< "no child running before the launcher ends, pid " << forked;
	EXPECT_EQ(child::describe(launcher.end(e.sig)), e.status) << launcher.err();
	return forked;
}

// Within 2 s (times the machine's factor: the guard is a Python that must
// start), the child `forked` and every process of its session have ended.
void
ended_within(pid_t forked)
{
	const pid_t sid = ::getsid(forked);
	constexpr auto tick = std::chrono::milliseconds(10);
	const auto grace = std::chrono::seconds(2) * child::factor;
	const auto deadline = std::chrono::steady_clock::now() + grace;
	auto left = [&] { return alive(forked) || (sid > 0 && !alive_in(sid).empty()); };
	while (left() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(tick);
	EXPECT_FALSE(alive(forked)) << "the forked child " << forked << " left running "
				    << grace.count() << " s after the launcher ended";
	if (sid > 0) {
		EXPECT_EQ(alive_in(sid), "")
			<< "left running " << grace.count() << " s after the launcher ended";
	}
	if (alive(forked))
		::kill(forked, SIGKILL);
}

// The debugger does not follow a child the program forks, which here
// outlives its parent: however the launcher ends, its own end or the
// program's crash, Ctrl-C or a kill -9, nothing of the run is left
// running, the child among it.
TEST_P(Launcher, LeavesNoForkedChild)
{
	auto d = GetParam();
	if (!fs::is_directory("/proc/self"))
		GTEST_SKIP() << "the run's processes are found in /proc, which this system lacks";
	folder dir(std::string("forked-") + child::name(d));
	const auto program = fixture(dir, "forking", forking);
	ASSERT_FALSE(::testing::Test::HasFailure());
	const std::array<forked_end, 4> ends{{
		{"the program's end", "return", 0, "exit 0"},
		{"the program's crash", "crash", 0, "exit 1"},
		{"Ctrl-C", "spin", SIGINT, "exit 130"},
		{"a kill -9", "spin", SIGKILL, "killed by SIGKILL"},
	}};
	int n = 0;
	for (const auto &e : ends) {
		SCOPED_TRACE(e.name);
		const auto pid_file = dir.path() + "/child" + std::to_string(n++) + ".pid";
		const pid_t forked = forked_run(d, program, e, pid_file);
		if (forked > 0)
			ended_within(forked);
		else
			ADD_FAILURE() << "the child wrote no pid to " << pid_file;
	}
}

// A crash is the program's fault, told whole: exit 1, not 2.
TEST_P(Launcher, ACrashIsToldWholeAndFails)
{
	auto d = GetParam();
	folder dir(std::string("crash-") + child::name(d));
	// The slot called before anything is stored in it.
	const auto program = fixture(dir, "crash", R"(#include <cstdio>
using handler = void (*)(int);
static handler savedfunc;
static void
init(handler func)
{
	savedfunc(0);
	savedfunc = func;
}
static void
myfunc(int value)
{
	(void)std::printf("%d\n", value);
}
int
main()
{
	init(myfunc);
	return 0;
}
)");
	ASSERT_FALSE(::testing::Test::HasFailure());
	auto r = child::walkthrough(d, program, true);
	EXPECT_EQ(child::describe(r.status), "exit 1") << r.err;
	auto events = child::events_of(r.out);
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events.back(), (child::event{{"kind", "end"}, {"signal", "SIGSEGV"}}));
	EXPECT_EQ(r.err, "walkthrough: the program was killed by SIGSEGV\n");
}

INSTANTIATE_TEST_SUITE_P(Walkthrough, Launcher, ::testing::ValuesIn(child::debuggers),
			 debugger_name);

}  // namespace
