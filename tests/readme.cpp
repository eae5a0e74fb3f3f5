// readme - the README's listings and transcripts, so that tests can hold them to the truth

#include "readme.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace readme {

namespace {

// A string shorter than the prefix compares unequal here and does not throw, so callers need not
// check the length first.
bool
starts(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

// Walks the lines once. A mark alone on its line, such as "<!-- checked: kind name -->", claims
// the ``` block on the very next line. A malformed block is reported as a failure of the running
// test, and the walk goes on.
std::vector<block>
parse(const std::string &text)
{
	const std::string open = "<!-- checked: ";
	const std::string close = " -->";
	auto lines = lines_of(text);
	std::vector<block> found;
	for (std::size_t i = 0; i < lines.size(); i++) {
		const auto &l = lines[i];
		// The length test keeps the mark's two ends from sharing a space: "<!-- checked: -->" has
		// 17 characters, starts with open and ends with close, but the two need 18. Without the
		// test the length given to substr below would wrap round.
		if (!starts(l, open) || l.size() < open.size() + close.size() ||
		    l.compare(l.size() - close.size(), close.size(), close) != 0)
			continue;
		block b;
		std::istringstream words(
			l.substr(open.size(), l.size() - open.size() - close.size()));
		// Splits on white space: a mark of one word leaves the name empty, and words after the
		// second are dropped.
		words >> b.kind >> b.name;
		// The line of the mark itself, counted from 1 as editors do.
		b.line = static_cast<int>(i + 1);
		// The fence right after the marker, and the one that closes it.
		if (i + 1 >= lines.size() || !starts(lines[i + 1], "```")) {
			ADD_FAILURE()
				<< "README.md:" << b.line << ": no ``` block right after the mark";
			continue;
		}
		b.lang = lines[i + 1].substr(3);
		std::size_t j = i + 2;
		// Only a bare ``` closes the block; a fence with a language or a trailing space is taken
		// as text.
		for (; j < lines.size() && lines[j] != "```"; j++)
			b.text += lines[j] + "\n";
		if (j == lines.size())
			ADD_FAILURE() << "README.md:" << b.line << ": the block is never closed";
		// A block that is never closed is kept too, with all the text to the end of the file.
		found.push_back(b);
		// Goes on from the closing fence, so a mark quoted inside a block is not taken for one.
		i = j;
	}
	return found;
}

// How the session ends: "$" for the prompt after exit 0, or what the shell
// says of a signal.
std::string
ending(int status)
{
	if (WIFSIGNALED(status))
		return ::strsignal(WTERMSIG(status));
	return child::describe(status) == "exit 0" ? "$" : child::describe(status);
}

}  // namespace

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no
// lines.
std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		lines.push_back(l);
	return lines;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of block.
void
PrintTo(const block &b, std::ostream *os)
{
	*os << "README.md:" << b.line << ", " << b.kind << " " << b.name;
}

void
PrintTo(const session &s, std::ostream *os)
{
	*os << s.name;
}

// An unreadable file fails the test but still returns, with an empty string.
std::string
slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		ADD_FAILURE() << "cannot read " << path;
	return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Parsed on the first call and kept until the program ends, so failures from parsing land on
// whichever test asks first.
const std::vector<block> &
blocks()
{
	static const std::vector<block> all = parse(slurp(CALLBACK_README));
	return all;
}

std::vector<block>
blocks_of(const std::string &path)
{
	return parse(slurp(path));
}

// In the order of the page. No match gives an empty list without a failure, unlike find.
std::vector<block>
of_kind(const std::string &kind)
{
	std::vector<block> some;
	std::copy_if(blocks().begin(), blocks().end(), std::back_inserter(some),
		     [&](const block &b) { return b.kind == kind; });
	return some;
}

block
find(const std::string &kind, const std::string &name)
{
	return find(blocks(), kind, name);
}

block
find(const std::vector<block> &page, const std::string &kind, const std::string &name)
{
	std::vector<block> some;
	std::copy_if(page.begin(), page.end(), std::back_inserter(some),
		     [&](const block &b) { return b.kind == kind && b.name == name; });
	// None and several are both failures. The caller still gets an empty block, which play then
	// refuses for having too few lines.
	if (some.size() != 1) {
		ADD_FAILURE() << "README.md has " << some.size()
			      << " blocks marked \"checked: " << kind << (name.empty() ? "" : " ")
			      << name << "\", not one";
		return {};
	}
	return some.front();
}

const std::vector<session> &
sessions()
{
	// Each fact is a command, which use of that command it is, and the accepted forms of one piece
	// of its answer. Rows with the same command and number must all hold, while one form within a
	// row is enough. Uses are counted per command: the first "up" comes after the second "c".
	static const std::vector<session> all = {
		{"Gdb",
		 "gdb-session",
		 false,
		 "sessions/by-hand.gdb",
		 "by-hand-gdb",
		 {
			 {"run </dev/null", 1, {"Breakpoint 1, myfunc (value=0)"}},
			 {"bt", 1, {" in init (func="}},
			 {"bt", 1, {"callback.cpp:15\n"}},
			 {"bt", 1, {" in main ()"}},
			 {"p savedfunc", 1, {"$1 = (handler) 0x0\n"}},
			 // The write: the old value, the new, and the line after the store.
			 {"c", 1, {"Old value = (handler) 0x0\n"}},
			 {"c", 1, {" <myfunc(int)>\n"}},
			 {"c", 1, {"callback.cpp:17\n17\t\tsavedfunc(1);\n"}},
			 {"c", 2, {"Breakpoint 1, myfunc (value=1)"}},
			 // The caller, at the call through the slot.
			 {"up", 1, {" in init (func=0x"}},
			 {"up", 1, {" <myfunc(int)>) at "}},
			 {"up", 1, {"callback.cpp:17\n17\t\tsavedfunc(1);\n"}},
			 {"p savedfunc == func", 1, {"$2 = true\n"}},
			 {"c", 3, {"Breakpoint 1, myfunc (value=2)"}},
			 {"c", 4, {"exited normally]"}},
		 }},
		{"Lldb",
		 "lldb-session",
		 true,
		 "sessions/by-hand.lldb",
		 "by-hand-lldb",
		 {
			 {"process launch -i /dev/null", 1, {"stop reason = breakpoint 1.1"}},
			 {"process launch -i /dev/null", 1, {"myfunc(value=0)"}},
			 {"bt", 1, {"`init(func=", "`::init(func="}},
			 {"bt", 1, {") at callback.cpp:15:"}},
			 {"bt", 1, {"`main at "}},
			 {"p savedfunc",
			  1,
			  {"(handler) 0x0000000000000000\n",
			   "(handler) $0 = 0x0000000000000000\n"}},
			 // At the write watchpoint's creation: no hit, the program has not moved.
			 {"w s v -w write savedfunc", 1, {"Watchpoint created: "}},
			 {"w s v -w write savedfunc", 1, {"type = w\n"}},
			 {"c", 1, {"old value: 0x0000000000000000\n"}},
			 {"c", 1, {"stop reason = watchpoint 1"}},
			 {"c", 1, {"at callback.cpp:17:"}},
			 {"c", 2, {"myfunc(value=1)"}},
			 // The caller, at the call through the slot.
			 {"up", 1, {"`init(func=", "`::init(func="}},
			 {"up", 1, {"`::myfunc(int)", "`myfunc(int)"}},
			 {"up", 1, {") at callback.cpp:17:"}},
			 // lldb 14 numbers its results, lldb 19 does not.
			 {"p savedfunc == func", 1, {"(bool) true\n", "(bool) $1 = true\n"}},
			 {"c", 3, {"myfunc(value=2)"}},
			 {"c", 4, {"exited with status = 0"}},
		 }},
	};
	return all;
}

bool
shows(const std::string &out, const std::vector<std::string> &forms)
{
	return std::any_of(forms.begin(), forms.end(),
			   [&](const std::string &f) { return out.find(f) != std::string::npos; });
}

::testing::AssertionResult
shows_facts(const std::string &out, const session &s)
{
	// Searches the whole output for each fact, whatever command it belongs to, and reports only
	// the first one missing. The order of the facts is not checked.
	auto missing = std::find_if(s.facts.begin(), s.facts.end(),
				    [&](const fact &f) { return !shows(out, f.forms); });
	if (missing != s.facts.end())
		return ::testing::AssertionFailure()
		       << "none of " << ::testing::PrintToString(missing->forms) << " in:\n"
		       << out;
	return ::testing::AssertionSuccess();
}

::testing::AssertionResult
answers(const std::string &answer, const session &s, const std::string &line, int nth)
{
	auto missing = std::find_if(s.facts.begin(), s.facts.end(), [&](const fact &f) {
		// Only facts for this use of this command count, so a command without any succeeds
		// whatever it answers.
		return f.line == line && f.nth == nth && !shows(answer, f.forms);
	});
	if (missing != s.facts.end())
		return ::testing::AssertionFailure()
		       << "none of " << ::testing::PrintToString(missing->forms)
		       << " in the answer:\n"
		       << answer;
	return ::testing::AssertionSuccess();
}

void
play(child::terminal &t, const block &b)
{
	auto lines = lines_of(b.text);
	// Guards front() and back() below. A failed ASSERT leaves only play, not the test that called
	// it.
	ASSERT_GE(lines.size(), 2U) << "README.md:" << b.line << ": a command and an end at least";
	ASSERT_EQ(lines.front().rfind("$ ", 0), 0U) << "README.md:" << b.line << ": no command";
	// Steps through the lines between the command and the end: of four lines, the second and
	// third. The first is checked for its "$ " but not sent to the terminal from here.
	for (std::size_t i = 1; i + 1 < lines.size(); i++)
		ASSERT_TRUE(step(t, lines[i])) << "README.md:" << b.line << ", line " << i + 1;
	EXPECT_EQ(ending(t.status()), lines.back()) << "README.md:" << b.line;
	EXPECT_EQ(t.rest(), "") << "README.md:" << b.line << ": shown after the last line";
}

}  // namespace readme
