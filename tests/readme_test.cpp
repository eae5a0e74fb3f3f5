// The README's lesson held to the truth: its listing of the source, its
// programs, its sessions at a terminal and in gdb, and what it says of the
// optimised build

#include "child.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using readme::lines_of;

// A listing shows runs of the file's lines, in order, with a "// …" line
// where lines are left out.
std::vector<std::vector<std::string>>
runs_of(const std::string &listing)
{
	std::vector<std::vector<std::string>> runs(1);
	for (const auto &l : lines_of(listing)) {
		if (l == "// …")
			runs.emplace_back();
		else
			runs.back().push_back(l);
	}
	return runs;
}

::testing::AssertionResult
shows_the_source(const readme::block &b)
{
	auto source = lines_of(readme::slurp(CALLBACK_SOURCE_DIR "/" + b.name));
	auto from = source.begin();
	for (const auto &run : runs_of(b.text)) {
		auto at = std::search(from, source.end(), run.begin(), run.end());
		if (at == source.end())
			return ::testing::AssertionFailure()
			       << "README.md:" << b.line
			       << ": these lines are not, in this order, in " << b.name
			       << " after the ones shown before them:\n"
			       << ::testing::PrintToString(run);
		from = at + static_cast<std::ptrdiff_t>(run.size());
	}
	return ::testing::AssertionSuccess();
}

TEST(Readme, ListingsAreTheSource)
{
	auto listings = readme::of_kind("listing");
	ASSERT_FALSE(listings.empty());
	for (const auto &b : listings)
		EXPECT_TRUE(shows_the_source(b));
}

// Builds a program of the README with the project's warnings, as errors.
child::result
build(const readme::block &b, const std::string &exe, const std::string &source)
{
	child::setup cc;
	cc.program = CALLBACK_CXX;
	if (b.lang == "c")
		cc.args = {"-x", "c", "-std=c11"};
	else
		cc.args = {"-x", "c++", "-std=c++17"};
	std::istringstream warnings(CALLBACK_WARNINGS);
	for (std::string w; warnings >> w;)
		cc.args.push_back(w);
	cc.args.insert(cc.args.end(), {"-Werror", "-o", exe, source});
	cc.limit = child::slow;
	return child::run(cc);
}

// Each complete program compiles and prints what the README shows it print.
class Program : public ::testing::TestWithParam<readme::block> {};

TEST_P(Program, CompilesAndPrintsWhatIsShown)
{
	const auto &b = GetParam();
	ASSERT_TRUE(b.lang == "cpp" || b.lang == "c") << "a program in " << b.lang;
	child::scratch source(b.text);
	child::scratch exe;
	auto built = build(b, exe.path(), source.path());
	ASSERT_EQ(child::describe(built.status), "exit 0") << built.err;
	EXPECT_EQ(built.err, "");

	child::setup run;
	run.program = exe.path();
	auto r = child::run(run);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.out, readme::find("output", b.name).text);
}

INSTANTIATE_TEST_SUITE_P(Readme, Program, ::testing::ValuesIn(readme::of_kind("program")),
			 [](const ::testing::TestParamInfo<readme::block> &p) {
				 return p.param.name;
			 });

TEST(Readme, RunAtATerminal)
{
	child::terminal t;
	readme::play(t, readme::find("terminal"));
}

TEST(Readme, WalkthroughTranscript)
{
	auto r = child::walkthrough(CALLBACK_WATCHED);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.out, readme::find("walkthrough").text);
}

// A session typed by hand: every command runs, and shows what its comment
// says. Each fact may be worded one of a few ways, since gdb and lldb
// versions word their answers a little differently.
struct session_case {
	const char *name;
	const char *block;
	bool lldb;
	std::vector<std::vector<std::string>> facts;
};

class Session : public ::testing::TestWithParam<session_case> {};

bool
shows(const std::string &out, const std::vector<std::string> &forms)
{
	return std::any_of(forms.begin(), forms.end(),
			   [&](const std::string &f) { return out.find(f) != std::string::npos; });
}

TEST_P(Session, ShowsWhatTheReadmeSays)
{
	const auto &c = GetParam();
	if (c.lldb && !child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	auto b = readme::find(c.block);
	child::setup s = c.lldb ? child::lldb() : child::gdb();
	if (c.lldb)
		s.args = {"--no-lldbinit", "--batch"};
	else
		s.args = {"-nx", "-q", "-batch"};
	for (const auto &l : lines_of(b.text)) {
		auto command = l.substr(0, l.find('#'));
		command.erase(command.find_last_not_of(' ') + 1);
		s.args.emplace_back(c.lldb ? "-o" : "-ex");
		s.args.push_back(command);
	}
	s.args.emplace_back(CALLBACK_WATCHED);
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0");
	EXPECT_EQ(r.err, "") << "a command failed";
	for (const auto &forms : c.facts)
		EXPECT_TRUE(shows(r.out, forms)) << "README.md:" << b.line << ": none of "
						 << ::testing::PrintToString(forms) << " in:\n"
						 << r.out;
}

INSTANTIATE_TEST_SUITE_P(
	ByHand, Session,
	::testing::Values(session_case{"Gdb",
				       "gdb-session",
				       false,
				       {
					       {"Breakpoint 1, myfunc (value=0)"},  // run
					       {" in init (func="},                 // backtrace
					       {" in main ()"},
					       {"$1 = (handler) 0x0\n"},  // print savedfunc
					       {"Old value = (handler) 0x0\n"},
					       {" <myfunc(int)>\n"},  // the new value
					       {"$2 = 1\n"},          // print value
					       {"$3 = true\n"},       // print savedfunc == func
					       {"Breakpoint 1, myfunc (value=2)"},
				       }},
			  session_case{
				  "Lldb",
				  "lldb-session",
				  true,
				  {
					  {"stop reason = breakpoint 1.1"},  // process launch
					  {"myfunc(value=0)"},
					  {"`init(func=", "`::init(func="},  // thread backtrace
					  {"`main at "},
					  {"(handler) 0x0000000000000000\n",  // print savedfunc
					   "(handler) $0 = 0x0000000000000000\n"},
					  {"old value: 0x0000000000000000\n"},
					  {"stop reason = watchpoint 1"},
					  {"(int) 1\n", "(int) $1 = 1\n"},  // print value
					  {"(bool) true\n",
					   "(bool) $2 = true\n"},  // print savedfunc == func
					  {"myfunc(value=2)"},
				  }}),
	child::by_name{});

// How many calls in a disassembly go straight to myfunc, and how many
// through savedfunc; with or without debug information for the names.
std::pair<int, int>
calls_of_myfunc(const std::string &disassembly)
{
	std::pair<int, int> n{0, 0};
	for (const auto &l : lines_of(disassembly)) {
		if (l.find("\tcall ") == std::string::npos)
			continue;
		bool through = l.find(" *") != std::string::npos;
		if (!through && (shows(l, {"<_ZL6myfunci>", "<myfunc(int)>"})))
			n.first++;
		if (through && shows(l, {"<_ZL9savedfunc>", "<savedfunc>"}))
			n.second++;
	}
	return n;
}

// What the README says to look for in the optimised program's main.
TEST(Readme, OptimisedCallsAsDescribed)
{
#if defined(CALLBACK_SANITIZE) || !defined(CALLBACK_OPTIMISED)
	GTEST_SKIP() << "the README describes the optimised build without sanitizers";
#endif
	child::setup s = child::gdb();
	s.args = {"-nx", "-batch", "-ex", "disassemble main", CALLBACK_EXE};
	auto r = child::run(s);
	ASSERT_EQ(child::describe(r.status), "exit 0") << r.err;
	auto [straight, slot] = calls_of_myfunc(r.out);
	const std::string compiler = CALLBACK_CXX_ID;
	if (compiler == "GNU") {
		EXPECT_EQ(straight, 2) << "the calls with 0 and 1, straight to myfunc:\n" << r.out;
		EXPECT_EQ(slot, 1) << "the call with 2, through savedfunc:\n" << r.out;
	} else if (compiler == "Clang") {
		EXPECT_EQ(straight + slot, 0) << "myfunc's body in place of each call:\n" << r.out;
	} else {
		GTEST_SKIP() << "the README describes g++ and clang++ only";
	}
}

}  // namespace
