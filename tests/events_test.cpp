// events - the walkthrough's and the check's JSON lines, read by the tests as Python's json writes
// them

#include "child.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
