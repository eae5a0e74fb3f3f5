// The README's lesson held to the truth, block by block: its listings, the
// example programs, its sessions at a terminal and in the debuggers, and what
// it says of the optimised build. lesson_test.cpp pastes the whole page into
// a shell.

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using readme::lines_of;
using readme::shows;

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
	auto text = readme::slurp(CALLBACK_SOURCE_DIR "/" + b.name);
	if (b.text.find("// …") == std::string::npos && b.text != text)
		return ::testing::AssertionFailure()
		       << "README.md:" << b.line << ": the listing is not the whole of " << b.name;
	auto source = lines_of(text);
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
	// A learner's edit of the lesson's source is told once, by
	// Lesson.SourceIsTheLessons: the other listings are judged first.
	auto edited = lesson_source::differs();
	for (const auto &b : listings) {
		if (b.name != "src/callback.cpp" || edited.empty()) {
			EXPECT_TRUE(shows_the_source(b));
		}
	}
	if (!edited.empty())
		GTEST_SKIP() << edited << ", as Lesson.SourceIsTheLessons tells";
}

// Builds an example with the project's warnings, as errors.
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

// The examples: the README's listings of examples/.
std::vector<readme::block>
examples()
{
	auto listings = readme::of_kind("listing");
	std::vector<readme::block> some;
	std::copy_if(listings.begin(), listings.end(), std::back_inserter(some),
		     [](const readme::block &b) { return b.name.rfind("examples/", 0) == 0; });
	return some;
}

// The example's name: its file's, without folder and suffix.
std::string
stem(const readme::block &b)
{
	auto base = b.name.substr(b.name.rfind('/') + 1);
	return base.substr(0, base.rfind('.'));
}

// Each example compiles without a warning and prints what the README shows.
class Example : public ::testing::TestWithParam<readme::block> {};

TEST_P(Example, CompilesAndPrintsWhatIsShown)
{
	const auto &b = GetParam();
	ASSERT_TRUE(b.lang == "cpp" || b.lang == "c") << "a program in " << b.lang;
	child::scratch exe;
	auto built = build(b, exe.path(), CALLBACK_SOURCE_DIR "/" + b.name);
	ASSERT_EQ(child::describe(built.status), "exit 0") << built.err;
	EXPECT_EQ(built.err, "");

	child::setup run;
	run.program = exe.path();
	auto r = child::run(run);
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	EXPECT_EQ(r.out, readme::find("output", stem(b)).text);
}

INSTANTIATE_TEST_SUITE_P(Readme, Example, ::testing::ValuesIn(examples()),
			 [](const ::testing::TestParamInfo<readme::block> &p) {
				 return stem(p.param);
			 });

TEST(Readme, RunAtATerminal)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	child::terminal t;
	readme::play(t, readme::find("terminal"));
}

// A compiler by its name on PATH, as a learner's shell finds it, run on a
// source file for its errors alone.
child::result
compiled_by(const std::string &compiler, const child::scratch &file)
{
	child::setup cc;
	cc.program = "/usr/bin/env";
	cc.args = {compiler, "-x", "c++", "-std=c++17", "-fsyntax-only", file.path()};
	cc.stdin_kind = child::in::file;
	cc.stdin_path = "/dev/null";
	cc.limit = child::slow;
	return child::run(cc);
}

// The call in place of the function, `init(myfunc())`, put in main's line,
// refused by each compiler in the words the README quotes for it: the
// stable part of its error line, the same from g++ 12 and clang++ 14 on.
// The notes after it say more, but a learner reads the error line first.
struct wrong_call {
	std::string name;
	std::string line;
	std::string compiler;
	std::string says;
};

void
PrintTo(const wrong_call &c, std::ostream *os)
{
	*os << c.compiler << ": " << c.line;
}

class WrongCall : public ::testing::TestWithParam<wrong_call> {};

TEST_P(WrongCall, RefusedInTheWordsShown)
{
	const auto &c = GetParam();
	const std::string page = readme::slurp(CALLBACK_README);
	EXPECT_NE(page.find("`" + c.says + "`"), std::string::npos)
		<< "README.md does not quote " << c.compiler << "'s `" << c.says << "`";
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	if (child::version_of(c.compiler).empty())
		GTEST_SKIP() << c.compiler << " was not found";
	auto source = readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp");
	const std::string call = "\tinit(myfunc);\n";
	auto at = source.find(call);
	ASSERT_NE(at, std::string::npos) << "src/callback.cpp has no line " << call;
	source.replace(at, call.size(), "\t" + c.line + "\n");
	auto r = compiled_by(c.compiler, child::scratch(source));
	EXPECT_NE(child::describe(r.status), "exit 0") << c.line << " was compiled";
	const auto said = readme::lines_of(r.err);
	EXPECT_TRUE(std::any_of(said.begin(), said.end(),
				[&](const std::string &l) {
					return l.find("error: ") != std::string::npos &&
					       l.find(c.says) != std::string::npos;
				}))
		<< c.compiler << " did not say `" << c.says << "` in an error line of " << c.line
		<< ":\n"
		<< r.err;
	// And the right line, in the same place, is taken.
	const child::scratch right(readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp"));
	EXPECT_EQ(child::describe(compiled_by(c.compiler, right).status), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Readme, WrongCall,
			 ::testing::Values(wrong_call{"GccNoArgument", "init(myfunc());", "g++",
						      "too few arguments to function"},
					   wrong_call{"ClangNoArgument", "init(myfunc());",
						      "clang++",
						      "no matching function for call to 'myfunc'"},
					   wrong_call{"GccVoid", "init(myfunc(0));", "g++",
						      "invalid use of void expression"},
					   wrong_call{"ClangVoid", "init(myfunc(0));", "clang++",
						      "no matching function for call to 'init'"}),
			 child::by_name{});

// An answer given as code compiles with each compiler: what the checkpoint
// shows as the right declaration is one.
TEST(Readme, AnswersCompile)
{
	auto answers = readme::of_kind("compiles");
	ASSERT_FALSE(answers.empty());
	int compilers = 0;
	for (const std::string compiler : {"g++", "clang++"}) {
		if (child::version_of(compiler).empty())
			continue;
		compilers++;
		for (const auto &b : answers) {
			auto r = compiled_by(
				compiler,
				child::scratch(b.text + "\nint\nmain()\n{\n\treturn 0;\n}\n"));
			EXPECT_EQ(child::describe(r.status), "exit 0")
				<< "README.md:" << b.line << ", " << compiler << ":\n"
				<< r.err;
		}
	}
	if (compilers == 0)
		GTEST_SKIP() << "neither g++ nor clang++ was found";
}

// A session by hand is also a file, which the README's one shell line runs
// whole: the file holds the very lines of the block, and that line shows
// what the notes say. lesson_test.cpp types the block's lines at the prompt
// and pastes the line into a shell.
class Session : public ::testing::TestWithParam<readme::session> {};

TEST_P(Session, FileIsTheBlock)
{
	const auto &c = GetParam();
	auto b = readme::find(c.block);
	EXPECT_EQ(b.text, readme::slurp(CALLBACK_SOURCE_DIR "/" + std::string(c.file)))
		<< "README.md:" << b.line;
	auto line = readme::find("shell", c.source);
	const std::string program = " build/debug/callback\n";
	EXPECT_TRUE(
		line.text.find(c.file) != std::string::npos && line.text.size() > program.size() &&
		line.text.compare(line.text.size() - program.size(), program.size(), program) == 0)
		<< "README.md:" << line.line << " does not run " << c.file << " on the debug build";
}

// What came on standard error besides `source -v`'s echo of the session's
// commands, "+" and the command, in the file's order: a terminal shows both
// streams, and gdb 18.1 writes the echo on standard error, where gdb 13.1
// and 16.3 write it on standard output.
std::string
stray(const std::string &err, const std::string &file)
{
	auto lines = lines_of(file);
	std::vector<std::string> commands;
	std::copy_if(lines.begin(), lines.end(), std::back_inserter(commands),
		     [](const std::string &l) { return !l.empty() && l[0] != '#'; });
	std::string left;
	auto next = commands.begin();
	for (const auto &l : lines_of(err)) {
		auto echoed = l.empty() || l[0] != '+'
				      ? commands.end()
				      : std::find(next, commands.end(), l.substr(1));
		if (echoed != commands.end())
			next = echoed + 1;
		else
			left += l + "\n";
	}
	return left;
}

TEST(ByHand, EchoAloneIsNoStrayError)
{
	const std::string file = "# a note\nbreak myfunc\n\nrun\nquit\n";
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"", ""},
		{"+break myfunc\n+run\n+quit\n", ""},
		{"+break myfunc\n+quit\n", ""},
		{"+break myfunc\nNo symbol table is loaded.\n+run\n",
		 "No symbol table is loaded.\n"},
		{"+run\n+break myfunc\n", "+break myfunc\n"},
		{"+print value\n", "+print value\n"},
		{"+# a note\n", "+# a note\n"},
		{"break myfunc\n", "break myfunc\n"},
	};
	for (const auto &[err, left] : cases)
		EXPECT_EQ(stray(err, file), left) << ::testing::PrintToString(err);
}

TEST_P(Session, RunWholeShowsWhatTheReadmeSays)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	const auto &c = GetParam();
	auto missing = c.lldb ? child::lldb_missing() : child::gdb_missing();
	if (!missing.empty())
		GTEST_SKIP() << missing;
	// The README's line, in the source tree where it names the file, on the
	// tests' own unoptimised build.
	auto line = readme::lines_of(readme::find("shell", c.source).text).at(0);
	line.replace(line.rfind("build/debug/callback"), std::string::npos, CALLBACK_WATCHED);
	child::setup s = c.lldb ? child::lldb() : child::gdb();
	// As Ubuntu sets it; on a port where nothing listens.
	s.env.emplace_back("DEBUGINFOD_URLS=http://127.0.0.1:9");
	s.args = {"-c", R"(cd "$0" && exec sh -c "$1")", CALLBACK_SOURCE_DIR, line};
	s.program = "/bin/sh";
	auto r = child::run(s);
	EXPECT_EQ(child::describe(r.status), "exit 0");
	EXPECT_EQ(stray(r.err, readme::slurp(CALLBACK_SOURCE_DIR "/" + std::string(c.file))), "")
		<< "a command failed";
	EXPECT_TRUE(readme::shows_facts(r.out, c)) << c.file;
}

INSTANTIATE_TEST_SUITE_P(ByHand, Session, ::testing::ValuesIn(readme::sessions()),
			 child::by_name{});

// How a disassembly of main makes the three calls: straight to myfunc,
// through savedfunc, through a copy of a pointer kept in a register, or with
// myfunc's body (its read) in place of the call. On ARM a call through
// savedfunc loads it into a register first, so there the last two are one.
struct calls {
	int straight = 0;
	int through = 0;
	int bodies = 0;
	int kept = 0;
};

// gdb's spelling of a call and of a jump, each to a named place and through
// a register, for the architecture the tests were built for.
struct spelling {
	const char *call, *jump, *call_register, *jump_register;
};
#if defined(__aarch64__)
constexpr spelling machine{"\tbl\t", "\tb\t", "\tblr\t", "\tbr\t"};
#elif defined(__arm__)
// 32-bit ARM's, in ARM and Thumb-2 code: bl or blx to a named place, b with a
// width or a condition appended, blx and bx through a register.
constexpr spelling machine{"\tbl", "\tb", "\tblx\tr", "\tbx\tr"};
#else
constexpr spelling machine{"\tcall ", "\tjmp ", "\tcall   *%r", "\tjmp    *%r"};
#endif

calls
calls_of_myfunc(const std::string &disassembly)
{
	calls n;
	for (const auto &l : lines_of(disassembly)) {
		// A last call may be made as a jump.
		if (shows(l, {machine.call_register, machine.jump_register})) {
			n.kept++;
			continue;
		}
		if (!shows(l, {machine.call, machine.jump}))
			continue;
		bool indirect = l.find(" *") != std::string::npos;
		if (!indirect && shows(l, {"<_ZL6myfunci>", "<myfunc(int)>"}))
			n.straight++;
		if (indirect && shows(l, {"<_ZL9savedfunc>", "<savedfunc>"}))
			n.through++;
		if (!indirect &&
		    shows(l, {"<getc@plt>", "<getchar@plt>", "<_IO_getc@plt>", "<fgetc@plt>"}))
			n.bodies++;
	}
	return n;
}

// lldb's disassembly, a line an instruction: "callback[0x10e2] <+18>:  callq
// 0x1270  ; myfunc(int)", the place a call goes named after the ";" by its
// C++ name. It spells the instructions its own way (callq where gdb has
// call), so they are read by their parts.
struct instruction {
	std::string mnemonic, operand, note;
};

instruction
instruction_of(const std::string &line)
{
	instruction i;
	auto at = line.find(">: ");
	if (at == std::string::npos)
		return i;
	auto note = line.find(" ; ", at);
	std::istringstream code(
		line.substr(at + 3, note == std::string::npos ? std::string::npos : note - at - 3));
	code >> i.mnemonic >> i.operand;
	if (note != std::string::npos)
		i.note = line.substr(note + 3);
	if (i.note.rfind("::", 0) == 0)
		i.note.erase(0, 2);
	return i;
}

calls
calls_of_myfunc_in_lldb(const std::string &disassembly)
{
	calls n;
	const std::vector<std::string> calling{"call", "callq", "bl", "blr"};
	const std::vector<std::string> jumping{"jmp", "jmpq", "b", "br"};
	auto one_of = [](const std::string &w, const std::vector<std::string> &all) {
		return std::find(all.begin(), all.end(), w) != all.end();
	};
	for (const auto &l : lines_of(disassembly)) {
		auto i = instruction_of(l);
		if (!one_of(i.mnemonic, calling) && !one_of(i.mnemonic, jumping))
			continue;
		bool indirect = i.operand.rfind('*', 0) == 0;
		if (i.mnemonic == "blr" || i.mnemonic == "br" || i.operand.rfind("*%r", 0) == 0)
			n.kept++;
		else if (!indirect && i.note.rfind("myfunc(int)", 0) == 0)
			n.straight++;
		else if (indirect && i.note == "savedfunc")
			n.through++;
		else if (!indirect &&
			 one_of(i.note, {"symbol stub for: getc", "symbol stub for: getchar",
					 "symbol stub for: _IO_getc", "symbol stub for: fgetc"}))
			n.bodies++;
	}
	return n;
}

TEST(Readme, LldbInstructionsReadByTheirParts)
{
	const std::vector<std::pair<const char *, calls>> cases = {
		{"callback[0x10e2] <+18>:  callq  0x1270                    ; myfunc(int)\n",
		 {1, 0, 0, 0}},
		{"callback[0x10e2] <+18>:  callq  0x1270                    ; ::myfunc(int)\n",
		 {1, 0, 0, 0}},
		{"callback[0x1104] <+52>:  callq  *0x2f86(%rip)             ; savedfunc\n",
		 {0, 1, 0, 0}},
		{"cbc[0x11f1] <+49>:  callq  0x1050                    ; symbol stub for: getc\n",
		 {0, 0, 1, 0}},
		{"callback[0x7a8] <+40>: blr    x1\n", {0, 0, 0, 1}},
		{"callback[0x7a8] <+40>: bl     0x7d0                     ; myfunc(int)\n",
		 {1, 0, 0, 0}},
		{"callback[0x10e7] <+23>:  leaq   0x182(%rip), %rax         ; myfunc(int)\n",
		 {0, 0, 0, 0}},
		{"callback[0x1104] <+52>:  callq  0x1040                    ; symbol stub for: "
		 "puts\n",
		 {0, 0, 0, 0}},
	};
	for (const auto &[line, want] : cases) {
		auto n = calls_of_myfunc_in_lldb(line);
		EXPECT_EQ(std::make_tuple(n.straight, n.through, n.bodies, n.kept),
			  std::make_tuple(want.straight, want.through, want.bodies, want.kept))
			<< line;
	}
}

// What the README says particular compilers were seen to do.
struct seen {
	const char *machine;
	const char *id;
	const char *version;  // major.minor
	calls made;
};

#if defined(__aarch64__)
constexpr const char *this_machine = "aarch64";
#elif defined(__arm__)
constexpr const char *this_machine = "arm";
#elif defined(__x86_64__)
constexpr const char *this_machine = "x86-64";
#else
constexpr const char *this_machine = "other";
#endif

constexpr std::array<seen, 7> examples_seen{{
	{"x86-64", "GNU", "12.2", {2, 1, 0, 0}},
	{"x86-64", "GNU", "14.2", {2, 1, 0, 0}},
	{"x86-64", "Clang", "14.0", {0, 0, 3, 0}},
	{"x86-64", "Clang", "19.1", {0, 0, 3, 0}},
	{"aarch64", "GNU", "14.2", {2, 0, 0, 1}},
	{"aarch64", "Clang", "19.1", {0, 0, 3, 0}},
	{"arm", "GNU", "14.2", {2, 0, 0, 1}},
}};

// The counts the README gives for this compiler, if it names it.
::testing::AssertionResult
as_seen(const calls &n, const std::string &disassembly)
{
	const std::string version = CALLBACK_CXX_VERSION;
	for (const auto &e : examples_seen) {
		if (this_machine != std::string(e.machine) ||
		    CALLBACK_CXX_ID != std::string(e.id) ||
		    version.rfind(std::string(e.version) + ".", 0) != 0)
			continue;
		if (n.straight != e.made.straight || n.through != e.made.through ||
		    n.bodies != e.made.bodies || n.kept != e.made.kept)
			return ::testing::AssertionFailure()
			       << e.id << " " << e.version << " was seen to make "
			       << e.made.straight << " calls straight to myfunc, " << e.made.through
			       << " through savedfunc, " << e.made.bodies << " with its body and "
			       << e.made.kept << " through a register:\n"
			       << disassembly;
	}
	return ::testing::AssertionSuccess();
}

// The README's command for main's disassembly works on any compiler, and
// the three calls are made one of the three ways it names, in main or in
// init where init keeps code of its own; the counts it gives as examples
// hold on the compilers it names.
TEST(Readme, OptimisedCallsAsDescribed)
{
#if defined(CALLBACK_SANITIZE) || !defined(CALLBACK_OPTIMISED)
	GTEST_SKIP() << "the README describes the optimised build without sanitizers";
#endif
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	child::setup s = child::gdb();
	s.args = {"-nx",       "-iex", "set debuginfod enabled off",
		  "-batch",    "-ex",  "disassemble main",
		  CALLBACK_EXE};
	auto r = child::run(s);
	ASSERT_EQ(child::describe(r.status), "exit 0") << r.err;
	// Where init keeps code of its own, its calls are there.
	if (shows(r.out, {"<_ZL4initPFviE>", "<init(void (*)(int))>"})) {
		s.args = {"-nx", "-batch", "-ex", "disassemble '_ZL4initPFviE'", CALLBACK_EXE};
		auto in_init = child::run(s);
		ASSERT_EQ(child::describe(in_init.status), "exit 0") << in_init.err;
		r.out += in_init.out;
	}
	auto n = calls_of_myfunc(r.out);
	EXPECT_EQ(n.straight + n.through + n.bodies + n.kept, 3)
		<< "the three calls, each one way:\n"
		<< r.out;
	EXPECT_TRUE(as_seen(n, r.out));
}

// lldb's major release, from "lldb version 14.0.6", or 0.
int
lldb_major()
{
	child::setup s = child::lldb();
	s.args = {"--version"};
	std::istringstream said(child::run(s).out);
	std::string lldb;
	std::string version;
	int major = 0;
	if (said >> lldb >> version >> major && version == "version")
		return major;
	return 0;
}

// The README's line for lldb's disassembly, run in the source tree on the
// tests' optimised build, with the file `session` in place of its own where
// one is given.
child::result
disassembled_in_lldb(const std::string &session = "")
{
	auto line = lines_of(readme::find("shell", "disassembly-lldb").text).at(0);
	const std::string program = "build/callback";
	auto at = line.rfind(program);
	if (at == std::string::npos || at + program.size() != line.size())
		ADD_FAILURE() << "README.md: " << line << " does not disassemble " << program;
	else
		line.replace(at, program.size(), CALLBACK_EXE);
	const std::string file = "sessions/disassemble.lldb";
	if (!session.empty() && line.find(file) != std::string::npos)
		line.replace(line.find(file), file.size(), session);
	child::setup s;
	s.program = "/bin/sh";
	s.stdin_kind = child::in::file;
	s.stdin_path = "/dev/null";
	s.limit = child::slow;
	s.args = {"-c", R"(cd "$0" && exec sh -c "$1")", CALLBACK_SOURCE_DIR, line};
	return child::run(s);
}

// lldb 14 on x86-64 spells a call callq, as the README shows it.
::testing::AssertionResult
spelled_as_seen(const std::string &disassembly)
{
	constexpr int spelled = 14;
	if (std::string(this_machine) != "x86-64" || lldb_major() != spelled)
		return ::testing::AssertionSuccess();
	auto all = lines_of(disassembly);
	auto call = std::find_if(all.begin(), all.end(), [](const std::string &l) {
		return instruction_of(l).mnemonic == "call";
	});
	if (call != all.end())
		return ::testing::AssertionFailure()
		       << "lldb 14 was seen to spell a call callq: " << *call;
	return ::testing::AssertionSuccess();
}

// Where init keeps code of its own, its disassembly, where its calls are.
std::string
of_init(const std::string &main)
{
	auto all = lines_of(main);
	if (std::none_of(all.begin(), all.end(), [](const std::string &l) {
		    return instruction_of(l).note.rfind("init(", 0) == 0;
	    }))
		return "";
	const child::scratch init("disassemble --name init\n");
	auto r = disassembled_in_lldb(init.path());
	EXPECT_EQ(child::describe(r.status), "exit 0") << r.err;
	return r.out;
}

// The same in lldb, by the README's own line, which runs it through the
// launcher: it finds lldb's Python, so no traceback comes first; the calls
// are where gdb finds them, and spelled as the README shows.
TEST(Readme, OptimisedCallsAsDescribedInLldb)
{
#if defined(CALLBACK_SANITIZE) || !defined(CALLBACK_OPTIMISED)
	GTEST_SKIP() << "the README describes the optimised build without sanitizers";
#endif
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	if (!child::lldb_missing().empty())
		GTEST_SKIP() << child::lldb_missing();
	auto r = disassembled_in_lldb();
	ASSERT_EQ(child::describe(r.status), "exit 0") << r.out << r.err;
	// lldb's traceback, where its Python is not found, comes there.
	EXPECT_EQ(r.err, "");
	r.out += of_init(r.out);
	auto n = calls_of_myfunc_in_lldb(r.out);
	EXPECT_EQ(n.straight + n.through + n.bodies + n.kept, 3)
		<< "the three calls, each one way:\n"
		<< r.out;
	EXPECT_TRUE(as_seen(n, r.out));
	EXPECT_TRUE(spelled_as_seen(r.out));
}

}  // namespace
