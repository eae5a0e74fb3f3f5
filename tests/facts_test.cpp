// facts - what the README says of the source, the tools' versions and the debuggers' watchpoints

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using readme::lines_of;

// A line named in the notes as "line 17, `savedfunc(1);`": where the note
// is, the number and the text.
struct named {
	std::size_t at;
	std::size_t line;
	std::string text;
};

std::vector<named>
lines_named(const std::string &file)
{
	const std::regex form(R"(line (\d+), `([^`]+)`)");
	auto text = lines_of(readme::slurp(CALLBACK_SOURCE_DIR "/" + file));
	std::vector<named> all;
	for (std::size_t i = 0; i < text.size(); i++)
		for (std::sregex_iterator m(text[i].begin(), text[i].end(), form), end; m != end;
		     ++m)
			all.push_back({i + 1, std::stoul((*m)[1].str()), (*m)[2].str()});
	return all;
}

// Each is that line of the source, its text without the indentation.
TEST(Facts, LinesNamedAreTheSource)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	auto source = lines_of(readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp"));
	for (const char *file : {"README.md", "sessions/by-hand.gdb", "sessions/by-hand.lldb"}) {
		auto all = lines_named(file);
		EXPECT_FALSE(all.empty()) << file << " names no line of the source";
		for (const auto &n : all) {
			auto shown =
				n.line >= 1 && n.line <= source.size() ? source[n.line - 1] : "";
			shown.erase(0, shown.find_first_not_of('\t'));
			EXPECT_EQ(shown, n.text) << file << ":" << n.at << " names line " << n.line
						 << " of src/callback.cpp";
		}
	}
}

// The Debian release this runs on, "12" or "13", or "" on anything else.
std::string
debian_release()
{
	std::ifstream f("/etc/os-release");
	bool debian = false;
	std::string release;
	for (std::string l; std::getline(f, l);) {
		if (l == "ID=debian")
			debian = true;
		if (l.rfind("VERSION_ID=", 0) == 0) {
			release = l.substr(std::string("VERSION_ID=").size());
			release.erase(std::remove(release.begin(), release.end(), '"'),
				      release.end());
		}
	}
	return debian ? release : "";
}

// Why a case written for one version of a tool, or one machine, says nothing
// here: "written for lldb 14; this is lldb 19.1".
std::string
written_for(const std::string &meant, const std::string &here)
{
	return "written for " + meant + "; this is " + here;
}

// This machine's architecture, as uname -m names it.
std::string
machine()
{
	utsname u{};
	return ::uname(&u) == 0 ? u.machine : "";
}

// The README's versions are this machine's Debian packages: each tool of the
// line for its release, where it is installed, is of that version.
TEST(Facts, VersionsAreThisDebiansPackages)
{
	auto listed = lines_of(readme::find("versions").text);
	ASSERT_FALSE(listed.empty());
	auto release = debian_release();
	auto line = std::find_if(listed.begin(), listed.end(), [&](const std::string &l) {
		return !release.empty() && l.rfind("Debian " + release + ": ", 0) == 0;
	});
	if (line == listed.end())
		GTEST_SKIP()
			<< "the README lists the versions of Debian 12 and 13, not of this machine";
	const std::regex pair(R"(([a-z+]+) (\d+\.\d+))");
	int checked = 0;
	for (std::sregex_iterator m(line->begin(), line->end(), pair), end; m != end; ++m) {
		auto tool = "/usr/bin/" + (*m)[1].str();
		if (!std::ifstream(tool))
			continue;
		checked++;
		EXPECT_EQ(child::version_of(tool), (*m)[2].str()) << tool << ", README: " << *line;
	}
	EXPECT_GT(checked, 0) << *line;
}

// A program for the watchpoints: a read, a store, a store of the same value
// and a store of another.
constexpr const char *accesses = R"(static int watched;
static int seen;

int
main()
{
	seen = watched;
	watched = 1;
	watched = 1;
	watched = 2;
	return seen;
}
)";

// The major version of a debugger, "14" of lldb 14.0.6.
std::string
major_of(child::debugger d)
{
	auto v = child::version_of(child::under(d).program);
	return v.substr(0, v.find('.'));
}

// A debugger named with its version, "lldb 19.1".
std::string
release_of(child::debugger d)
{
	return std::string(child::name(d)) + " " + child::version_of(child::under(d).program);
}

// What a debugger printed as it ran the program of accesses, stopped at
// main, then given `commands` and enough continues to end the run.
std::string
watched(child::debugger d, std::vector<std::string> commands)
{
	child::scratch source(accesses);
	child::scratch program;
	auto built = child::compiled_for_debugger(source.path(), program.path());
	EXPECT_EQ(child::describe(built.status), "exit 0") << built.err;

	bool gdb = d == child::debugger::gdb;
	child::setup s = child::under(d);
	s.args = gdb ? std::vector<std::string>{"-nx",        "-q",  "-batch", "-ex",
						"break main", "-ex", "run"}
		     : std::vector<std::string>{
			       "--no-lldbinit", "--batch", "-o", "breakpoint set --name main", "-o",
			       "process launch"};
	// One more than there are accesses, to the end of the run.
	constexpr std::size_t continues = 5;
	commands.insert(commands.end(), continues, "continue");
	for (const auto &c : commands)
		s.args.insert(s.args.end(), {gdb ? "-ex" : "-o", c});
	s.args.push_back(program.path());
	auto r = child::run(s);
	EXPECT_NE(r.out.find(gdb ? "exited normally]" : "exited with status = 0"),
		  std::string::npos)
		<< "the run did not end as the program does:\n"
		<< r.out;
	return r.out;
}

int
times(const std::string &text, const std::string &part)
{
	int n = 0;
	for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

// How many times a watchpoint stops in that program, as the README says, on
// the machines and versions it names.
struct stops_case {
	std::string name;
	child::debugger d;
	std::string command;
	std::string versions;  // the major version it was seen on, or "" for any
	std::string
		machine;   // the architectures it holds on, as uname -m names them, or "" for any
	std::string stop;  // what the debugger prints at each stop
	int times;
};

void
PrintTo(const stops_case &c, std::ostream *os)
{
	*os << c.name;
}

class Stops : public ::testing::TestWithParam<stops_case> {};

TEST_P(Stops, AsTheReadmeSays)
{
	const auto &c = GetParam();
	if (!child::missing(c.d).empty())
		GTEST_SKIP() << child::missing(c.d);
	// Of other versions and machines the README says nothing.
	if (!c.machine.empty() &&
	    (" " + c.machine + " ").find(" " + machine() + " ") == std::string::npos)
		GTEST_SKIP() << written_for(c.machine, machine());
	if (!c.versions.empty() && c.versions != major_of(c.d))
		GTEST_SKIP() << written_for(std::string(child::name(c.d)) + " " + c.versions,
					    release_of(c.d));
	auto out = watched(c.d, {c.command});
	EXPECT_EQ(times(out, c.stop), c.times) << ::testing::PrintToString(c.stop) << " in:\n"
					       << out;
}

const std::vector<stops_case> &
stops()
{
	static const std::vector<stops_case> all = {
		// gdb's watch: only where the value changed, 0 -> 1 and 1 -> 2.
		{"GdbWatchSkipsAStoreOfTheSameValue", child::debugger::gdb, "watch watched", "", "",
		 "Old value = ", 2},
		// lldb's write watchpoint: every write.
		{"LldbWriteStopsAtEveryWrite", child::debugger::lldb,
		 "watchpoint set variable -w write watched", "", "x86_64 armv7l",
		 "stop reason = watchpoint 1", 3},
		// lldb 19 on arm64 watches `watched`, 4 bytes past a multiple of 8, as
		// those 8 bytes: every write, and once more at exit, where crtbegin.o's
		// flag just before it is set.
		{"LldbWriteStopsAtEveryWriteAndItsNeighbours", child::debugger::lldb,
		 "watchpoint set variable -w write watched", "19", "aarch64",
		 "stop reason = watchpoint 1", 4},
		// x86-64 watches reads only together with writes: gdb's rwatch takes
		// every access that leaves the value as it was, the store of the same
		// value too; lldb 14's read watchpoint stops at all four.
		{"GdbReadWatchTakesAStoreOfTheSameValue", child::debugger::gdb, "rwatch watched",
		 "", "x86_64", "\nValue = ", 2},
		{"LldbReadWatchStopsAtWritesToo", child::debugger::lldb,
		 "watchpoint set variable -w read watched", "14", "x86_64",
		 "stop reason = watchpoint 1", 4},
		// 32-bit ARM watches reads alone: the one load, none of the stores.
		{"GdbReadWatchStopsAtTheLoadOnly", child::debugger::gdb, "rwatch watched", "",
		 "armv7l", "\nValue = ", 1},
		{"LldbReadWatchStopsAtTheLoadOnly", child::debugger::lldb,
		 "watchpoint set variable -w read watched", "19", "armv7l",
		 "stop reason = watchpoint 1", 1},
	};
	return all;
}

INSTANTIATE_TEST_SUITE_P(Facts, Stops, ::testing::ValuesIn(stops()), child::by_name{});

// A second watchpoint on savedfunc's address takes the first one's place:
// the list holds the read watchpoint alone.
TEST(Facts, LldbKeepsOneWatchpointOnAnAddress)
{
	if (!child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	auto out = watched(child::debugger::lldb,
			   {"watchpoint set variable -w write watched",
			    "watchpoint set variable -w read watched", "watchpoint list"});
	auto from = out.find("(lldb) watchpoint list\n");
	ASSERT_NE(from, std::string::npos) << out;
	auto list = out.substr(from, out.find("(lldb) ", from + 1) - from);
	EXPECT_EQ(times(list, "\nWatchpoint "), 1) << list;
	EXPECT_NE(list.find("Watchpoint 2: "), std::string::npos) << list;
	EXPECT_NE(list.find("type = r\n"), std::string::npos) << list;
}

// At a read, lldb 14 prints the value as an old and a new one; lldb 19 none.
TEST(Facts, LldbValuesAtARead)
{
	if (!child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	auto major = major_of(child::debugger::lldb);
	if (major != "14" && major != "19")
		GTEST_SKIP() << written_for("lldb 14 and 19", release_of(child::debugger::lldb));
	auto out = watched(child::debugger::lldb, {"watchpoint set variable -w read watched"});
	// From the first continue to the stop at the read, the first access.
	auto from = out.find("(lldb) continue\n");
	auto stop = out.find("stop reason = watchpoint 1", from);
	ASSERT_NE(stop, std::string::npos) << out;
	auto shown = out.substr(from, stop - from);
	if (major == "14")
		EXPECT_NE(shown.find("old value: 0\nnew value: 0\n"), std::string::npos) << shown;
	else
		EXPECT_EQ(shown.find("value:"), std::string::npos) << shown;
}

// The program with the cleared experiment's store, and a call through the
// cleared slot from main: what the README says of such a call.
std::string
called_after_clearing()
{
	auto source = readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp");
	for (const auto &[after, added] : std::array<std::pair<std::string, std::string>, 2>{
		     {{"\tsavedfunc(2);\n", "\tsavedfunc = nullptr;\n"},
		      {"\tinit(myfunc);\n", "\tsavedfunc(3);\n"}}}) {
		auto at = source.find(after);
		if (at == std::string::npos) {
			ADD_FAILURE() << "src/callback.cpp has no line "
				      << ::testing::PrintToString(after);
			return source;
		}
		source.insert(at + after.size(), added);
	}
	return source;
}

struct null_call_case {
	std::string name;
	std::string compiler;
	std::string versions;  // its major version, "14", or "" for any
	std::string level;
	std::string ends;  // as child::describe() has it
	int lines;         // on standard output
};

void
PrintTo(const null_call_case &c, std::ostream *os)
{
	*os << c.name;
}

class NullCall : public lesson_source::bound_to_lesson<::testing::TestWithParam<null_call_case>> {};

TEST_P(NullCall, AsTheReadmeSays)
{
	const auto &c = GetParam();
	auto version = child::version_of(c.compiler);
	if (version.empty())
		GTEST_SKIP() << c.compiler << " was not found";
	if (!c.versions.empty() && (version + ".").rfind(c.versions + ".", 0) != 0)
		GTEST_SKIP() << written_for(c.compiler + " " + c.versions,
					    c.compiler + " " + version);
	child::scratch source(called_after_clearing());
	child::scratch program;
	child::setup cc;
	cc.program = "/usr/bin/env";
	cc.args = {c.compiler, "-x", "c++",          "-std=c++17",
		   c.level,    "-o", program.path(), source.path()};
	cc.limit = child::slow;
	auto built = child::run(cc);
	ASSERT_EQ(child::describe(built.status), "exit 0") << built.err;
	child::setup run;
	run.program = program.path();
	auto r = child::run(run);
	EXPECT_EQ(child::describe(r.status), c.ends);
	EXPECT_EQ(static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
	Facts, NullCall,
	::testing::Values(
		// Unoptimised, the call goes to address 0, before the output is written.
		null_call_case{"GccO0Crashes", "g++", "", "-O0", "killed by SIGSEGV", 0},
		null_call_case{"ClangO0Crashes", "clang++", "", "-O0", "killed by SIGSEGV", 0},
		// clang++ 14 takes it that a call through savedfunc reaches myfunc,
		// the only function ever stored there; g++ 12 makes the call.
		null_call_case{"Clang14O2CallsMyfunc", "clang++", "14", "-O2", "exit 0", 5},
		null_call_case{"Gcc12O2Crashes", "g++", "12", "-O2", "killed by SIGSEGV", 0}),
	child::by_name{});

// Debian 12's lldb 14, started with nothing set, looks for its Python module
// where it is not, says so in a traceback, and still runs a session.
TEST(Facts, Lldb14OnDebian12StartsWithATraceback)
{
	if (child::lldb_missing().rfind("lldb was not found", 0) == 0)
		GTEST_SKIP() << child::lldb_missing();
	auto release = debian_release();
	if (release != "12" || major_of(child::debugger::lldb) != "14")
		GTEST_SKIP() << written_for(
			"lldb 14 on Debian 12",
			release_of(child::debugger::lldb) +
				(release.empty() ? " not on Debian" : " on Debian " + release));
	child::setup s = child::lldb();
	s.env = child::inherited_env();
	s.env.erase(
		std::remove_if(s.env.begin(), s.env.end(),
			       [](const std::string &v) { return v.rfind("PYTHONPATH=", 0) == 0; }),
		s.env.end());
	s.args = {"--no-lldbinit", "--batch", "-o", "print savedfunc", CALLBACK_WATCHED};
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0");
	EXPECT_EQ(times(r.err, "\n"), 3) << r.err;
	EXPECT_NE(r.err.find("No module named 'lldb.embedded_interpreter'\n"), std::string::npos)
		<< r.err;
	EXPECT_NE(r.out.find(" 0x0000000000000000\n"), std::string::npos) << r.out;
}

// A debugger on a pseudo-terminal of its own, as at a learner's terminal,
// killed when the test is done with it.
class at_terminal {
public:
	explicit at_terminal(std::vector<std::string> argv)
	{
		winsize ws{};
		constexpr unsigned short rows = 50;
		constexpr unsigned short columns = 200;
		ws.ws_row = rows;
		ws.ws_col = columns;
		auto args = child::c_strings(argv);
		pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
		if (pid_ == 0) {
			// readline's defaults, bracketed paste on, whatever the tester's setup.
			(void)::setenv("TERM", "xterm", 1);
			(void)::setenv("INPUTRC", "/dev/null", 1);
			::execv(args[0], args.data());
			constexpr int cannot_run = 126;
			::_exit(cannot_run);
		}
		if (pid_ > 0)
			child::set_nonblocking(master_);
	}
	~at_terminal()
	{
		if (pid_ > 0) {
			(void)::kill(pid_, SIGKILL);
			int status = 0;
			(void)::waitpid(pid_, &status, 0);
		}
		if (master_ >= 0)
			(void)::close(master_);
	}
	at_terminal(const at_terminal &) = delete;
	at_terminal &operator=(const at_terminal &) = delete;

	[[nodiscard]] bool started() const { return pid_ > 0; }
	// Not const, though it changes no member: typing changes the terminal.
	void type(const std::string &keys)  // NOLINT(readability-make-member-function-const)
	{
		child::write_all(master_, keys);
	}
	// Waits until the terminal has shown `text`, at most until `deadline`.
	::testing::AssertionResult shows(const std::string &text,
					 std::chrono::steady_clock::time_point deadline)
	{
		while (shown_.find(text) == std::string::npos) {
			if (std::chrono::steady_clock::now() >= deadline)
				return ::testing::AssertionFailure()
				       << ::testing::PrintToString(text) << " not shown in:\n"
				       << shown_;
			pollfd p{master_, POLLIN, 0};
			constexpr int tick = 20;
			(void)::poll(&p, 1, tick);
			(void)child::drain(master_, shown_);
		}
		return ::testing::AssertionSuccess();
	}

private:
	pid_t pid_ = -1;
	int master_ = -1;
	std::string shown_;
};

// gdb 13.1 takes a paste of two lines, between the bracketed-paste markers a
// terminal sends, as one line: one command, here a breakpoint on a function
// named "myfunc" and "info breakpoints" on the next line.
TEST(Facts, Gdb13TakesAPasteAsOneLine)
{
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	if (auto version = child::version_of(CALLBACK_GDB); version != "13.1")
		GTEST_SKIP() << written_for("gdb 13.1", "gdb " + version);
	// gdb's start and its answer, well inside the test's limit: a tenth of a
	// second each on x86-64, many times that on an emulated arm64 machine.
	constexpr auto limit = std::chrono::seconds(40) * child::factor;
	auto deadline = std::chrono::steady_clock::now() + limit;
	at_terminal gdb({CALLBACK_GDB, "-nx", "-q", CALLBACK_WATCHED});
	ASSERT_TRUE(gdb.started());
	ASSERT_TRUE(gdb.shows("(gdb) ", deadline));
	gdb.type("\x1b[200~break myfunc\rinfo breakpoints\x1b[201~\r");
	EXPECT_TRUE(gdb.shows("Function \"myfunc\r\ninfo breakpoints\" not defined.", deadline));
}

}  // namespace
