// child - the tests' own helpers held to what they read: the tools' JSON lines as Python's json
// writes them, and /proc

#include "child.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct events_case {
	std::string name;
	std::string fields;  // a Python dict, as the tools make one
	bool ascii;          // json.dumps' ensure_ascii: the walkthrough's true, the check's false
	std::vector<std::string> written;  // what the line must hold, escapes as written
	child::event read;
};

void
PrintTo(const events_case &c, std::ostream *os)
{
	*os << c.name;
}

class Read : public ::testing::TestWithParam<events_case> {};

TEST_P(Read, AsPythonWritesThem)
{
	const auto &c = GetParam();
	child::setup s;
	s.program = "/usr/bin/env";
	s.args = {"python3", "-c",
		  "import json\nprint(json.dumps(" + c.fields +
			  ", ensure_ascii=" + (c.ascii ? "True" : "False") + "))"};
	s.limit = child::slow;
	auto r = child::run(s);
	ASSERT_EQ(child::describe(r.status), "exit 0") << r.err;
	for (const auto &part : c.written)
		EXPECT_NE(r.out.find(part), std::string::npos) << part << " not in " << r.out;
	EXPECT_EQ(child::events_of(r.out), std::vector<child::event>{c.read}) << r.out;
}

constexpr const char *escaped = "a line\nand \"one\" \u00e9, \\ and\ta tab";

INSTANTIATE_TEST_SUITE_P(
	Events, Read,
	::testing::Values(
		events_case{
			"EscapesInAString",
			R"({"kind": "warning", "text": "a line\nand \"one\" \u00e9, \\ and\ta tab"})",
			true,
			{R"(\n)", R"(\")", R"(\u00e9)", R"(\\)", R"(\t)"},
			{{"kind", "warning"}, {"text", escaped}}},
		// The check writes what is not ASCII as it is.
		events_case{
			"UnicodeAsItIs",
			R"({"kind": "warning", "text": "a line\nand \"one\" \u00e9, \\ and\ta tab"})",
			false,
			{R"(\n)", R"(\")", "\u00e9"},
			{{"kind", "warning"}, {"text", escaped}}},
		events_case{"OtherValuesAsJsonWritesThem",
			    R"({"kind": "property", "met": False, "event": None, "not_met": 2})",
			    true,
			    {"false", "null"},
			    {{"kind", "property"},
			     {"met", "false"},
			     {"event", "null"},
			     {"not_met", "2"}}}),
	child::by_name{});

// A line that is not an event fails the test that reads it.
TEST(Events, ALineThatIsNoEventFails)
{
	for (const char *line : {"savedfunc at start: 0\n", "{\"kind\": \"start\"\n", "[1, 2]\n",
				 "{\"slot\": \"0\"}\n", "\n"}) {
		SCOPED_TRACE(line);
		EXPECT_NONFATAL_FAILURE((void)child::events_of(line), "not an event");
	}
}

// This process as /proc tells it.
TEST(Proc, TellsThisProcess)
{
	auto all = child::processes();
	auto self = std::find_if(all.begin(), all.end(),
				 [](const child::process &p) { return p.pid == ::getpid(); });
	ASSERT_NE(self, all.end());
	EXPECT_EQ(std::make_tuple(self->comm, self->state, self->ppid, self->pgrp, self->session),
		  // The kernel keeps a command's first 15 bytes.
		  std::make_tuple(std::string(program_invocation_short_name).substr(0, 15), 'R',
				  ::getppid(), ::getpgrp(), ::getsid(0)));
	EXPECT_NE(child::proc_file(::getpid(), "cmdline").find("--gtest_filter="),
		  std::string::npos);
}

// A file there that cannot be read is empty, as when its process ends while
// it is read: an error, not an exception. A folder's read(2) fails (EISDIR).
TEST(Proc, AFileThatCannotBeReadIsEmpty)
{
	for (const char *name : {"task", "no such file"})
		EXPECT_EQ(child::proc_file(::getpid(), name), "") << name;
}

}  // namespace
