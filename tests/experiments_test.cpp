// The README's experiments: each a one-idea change of the program, built from
// a patched copy of its source, run as the README says and shown as it shows
//
// Each experiment's patch, output and walkthrough transcript in the README are
// compared with the patch file and with what the patched program really does.
// Each transcript must also differ from the unchanged program's, so that the
// data-model test, which holds the program to that one, fails for every
// experiment.

#include "child.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct experiment {
	std::string name;     // experiments/NAME.patch
	std::string program;  // built from src/callback.cpp with the patch applied
};

// The build writes one {"NAME", "PROGRAM"} a line, for every patch there is.
const std::vector<experiment> &
experiments()
{
	static const std::vector<experiment> all = {
#include "experiments.inc"
	};
	return all;
}

// What the README calls the program in its commands: the debug build, which
// is where a learner's patched source is built.
constexpr const char *shown = "build/debug/callback";

void
PrintTo(const experiment &e, std::ostream *os)
{
	*os << e.name;
}

class Experiment : public ::testing::TestWithParam<experiment> {};

TEST_P(Experiment, PatchAsTheReadmeShowsIt)
{
	const auto &e = GetParam();
	auto b = readme::find("patch", e.name);
	EXPECT_EQ(b.text, readme::slurp(CALLBACK_EXPERIMENTS "/" + e.name + ".patch"))
		<< "README.md:" << b.line;
}

TEST_P(Experiment, RunsAsTheReadmeShows)
{
	const auto &e = GetParam();
	child::scratch out;
	child::setup s;
	s.program = e.program;
	s.stdin_kind = child::in::file;
	s.stdin_path = "/dev/null";
	s.stdout_kind = child::out::file;
	s.stdout_path = out.path();
	auto r = child::run(s);
	EXPECT_EQ(r.err, "");
	r.out = out.content();
	auto b = readme::find("run", e.name);
	EXPECT_EQ(b.text, readme::shell_run(shown, r)) << "README.md:" << b.line;
}

// Each experiment watched in each debugger: the README's transcript, and a
// status that tells whether the program ended normally.
class Watched : public ::testing::TestWithParam<std::tuple<experiment, child::debugger>> {};

TEST_P(Watched, AsTheReadmeShows)
{
	const auto &[e, d] = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	child::setup s;
	s.program = e.program;
	s.stdin_kind = child::in::file;
	s.stdin_path = "/dev/null";
	bool normal = child::describe(child::run(s).status) == "exit 0";
	auto r = child::walkthrough(d, e.program);
	auto b = readme::find("walkthrough", e.name);
	EXPECT_EQ(r.out, b.text) << "README.md:" << b.line << "; " << child::name(d)
				 << " said: " << r.err;
	EXPECT_EQ(child::describe(r.status), normal ? "exit 0" : "exit 1") << r.err;
	EXPECT_EQ(r.err.empty(), normal) << r.err;
}

// The events differ from the unchanged program's, so that the test that
// holds the program to its story fails for every experiment.
TEST_P(Watched, DiffersFromTheProgram)
{
	const auto &[e, d] = GetParam();
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	auto unchanged = child::events_of(child::walkthrough(d, CALLBACK_WATCHED, true).out);
	ASSERT_FALSE(unchanged.empty());
	EXPECT_NE(child::events_of(child::walkthrough(d, e.program, true).out), unchanged)
		<< "the story of the program would not see this change";
}

std::string
identifier(const std::string &name)
{
	std::string n;
	for (char c : name)
		n += c == '-' ? '_' : c;
	return n;
}

INSTANTIATE_TEST_SUITE_P(Patched, Watched,
			 ::testing::Combine(::testing::ValuesIn(experiments()),
					    ::testing::ValuesIn(child::debuggers)),
			 [](const ::testing::TestParamInfo<Watched::ParamType> &p) {
				 return identifier(std::get<0>(p.param).name) + "_" +
					child::name(std::get<1>(p.param));
			 });

INSTANTIATE_TEST_SUITE_P(Patched, Experiment, ::testing::ValuesIn(experiments()),
			 [](const ::testing::TestParamInfo<experiment> &p) {
				 return identifier(p.param.name);
			 });

// Every experiment there is has its section, and every section its experiment.
TEST(Experiments, EachPatchHasItsSection)
{
	std::set<std::string> patches;
	for (const auto &e : experiments())
		patches.insert(e.name);
	EXPECT_FALSE(patches.empty());
	for (const char *kind : {"patch", "run", "walkthrough"}) {
		std::set<std::string> shown_in_readme;
		for (const auto &b : readme::of_kind(kind))
			if (!b.name.empty())  // the unchanged program's
				shown_in_readme.insert(b.name);
		EXPECT_EQ(shown_in_readme, patches) << "the README's \"" << kind << "\" blocks";
	}
}

// The call through a null savedfunc, at a console: the lines before it are
// on the screen, since a terminal's output goes out line by line.
TEST(Experiments, NullCallAtATerminal)
{
	std::string program;
	for (const auto &e : experiments())
		if (e.name == "no-store")
			program = e.program;
	ASSERT_NE(program, "") << "no experiment no-store";
	child::terminal t(false, false, program);
	readme::play(t, readme::find("terminal", "no-store"));
}

}  // namespace
