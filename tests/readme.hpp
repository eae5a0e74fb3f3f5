// readme - the README's listings and transcripts, so that tests can hold them to the truth
//
// A block that a test checks is marked on the line right before its fence:
//
//	<!-- checked: KIND NAME -->
//	```
//	...
//	```
//
// NAME may be left out where the kind has one block only.

#ifndef README_HPP
#define README_HPP

#include "child.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace readme {

struct block {
	std::string kind;
	std::string name;
	std::string lang;  // the fence's info string: cpp, c, sh, console or none
	std::string text;  // the lines between the fences, each ending in "\n"
	int line = 0;      // of the marker, for messages
};

// Where the block is, for test names and messages.
void PrintTo(const block &b, std::ostream *os);

std::string slurp(const std::string &path);

// The lines of a text, without their "\n".
std::vector<std::string> lines_of(const std::string &text);

// Every marked block of the README, in order.
const std::vector<block> &blocks();

// Every marked block of another copy of the README, in order.
std::vector<block> blocks_of(const std::string &path);

// The blocks of one kind, in order.
std::vector<block> of_kind(const std::string &kind);

// The one block of that kind and name; a failure of the current test, and an
// empty block, if there is not exactly one.
block find(const std::string &kind, const std::string &name = "");
// The same, on a page of blocks of its own.
block find(const std::vector<block> &page, const std::string &kind, const std::string &name = "");

// What a session's answer to one of its lines shows: the `nth` time the
// line is typed, the debugger's answer holds one of `forms` (gdb and lldb
// versions word their answers a little differently).
struct fact {
	std::string line;
	int nth;
	std::vector<std::string> forms;
};

// A session by hand in a debugger, and the facts it must show.
struct session {
	const char *name;
	const char *block;
	bool lldb;
	const char *file;    // the same lines, for the debugger to read
	const char *source;  // the README's shell block that runs it whole: "shell NAME"
	std::vector<fact> facts;
};

const std::vector<session> &sessions();
void PrintTo(const session &s, std::ostream *os);

// Whether `out` holds one of the forms of a fact.
bool shows(const std::string &out, const std::vector<std::string> &forms);

// Whether what a session printed shows each of its facts.
::testing::AssertionResult shows_facts(const std::string &out, const session &s);

// Whether the answer to the `nth` typing of `line` shows the facts it owes.
::testing::AssertionResult answers(const std::string &answer, const session &s,
				   const std::string &line, int nth);

// One line of a terminal session as the README shows it: a line the
// terminal shows, or an empty line for an Enter typed at a wait. Terminal:
// child::terminal, or a shell on one.
template <class Terminal>
::testing::AssertionResult
step(Terminal &t, const std::string &line)
{
	if (!line.empty())
		return t.shows(line + "\r\n");
	auto waited = t.waits();
	if (!waited)
		return waited << " (where an Enter is typed)";
	t.type("\r");
	return t.shows("\r\n");
}

// Plays a session at a terminal as the README shows it: "$ COMMAND" first,
// then the lines the program writes, an empty line for each Enter typed at a
// wait, and last either "$" (the shell's prompt: it ended with exit 0) or
// what the shell says of the signal that ended it.
void play(child::terminal &t, const block &b);

}  // namespace readme

#endif
