// The README's experiments: each a one-idea change of the program, built from
// a patched copy of its source, run as the README says and shown as it shows
//
// Each experiment's patch, output and walkthrough transcript in the README are
// compared with the patch file and with what the patched program really does.
// Each transcript must also differ from the unchanged program's, so that the
// data-model test, which holds the program to that one, fails for every
// experiment. They are bound to the lesson's own source: on a learner's edit
// of it they are skipped, and Lesson.SourceIsTheLessons says why; on the
// lesson's source, a patch that does not apply is one failure, and the tests
// that would run the patched program are skipped.

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct experiment {
	std::string name;     // experiments/NAME.patch
	std::string program;  // built from src/callback.cpp with the patch applied
	std::string refused;  // written by the build where the patch could not be applied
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

void
PrintTo(const experiment &e, std::ostream *os)
{
	*os << e.name;
}

// Why the build could not apply the patch, or "" where it did.
std::string
refusal(const experiment &e)
{
	std::ifstream f(e.refused);
	return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What experiments/try prints of the run: how it ended, and what the file got.
std::string
tried_run(const child::result &r, const std::string &file)
{
	std::string said = "Run, output to a file: " + child::describe(r.status);
	if (WIFSIGNALED(r.status)) {
		constexpr int signalled = 128;
		int sig = WTERMSIG(r.status);
		said += ", status " + std::to_string(signalled + sig) + " (128 + " +
			std::to_string(sig) + ")";
	}
	said += "\n";
	return said + (file.empty() ? "The file is empty.\n" : "The file holds:\n" + file);
}

// The lines of the README's answer, `$ experiments/try NAME` and what it
// printed, from the line that starts with `from` to the one before `to`.
std::string
part(const readme::block &b, const std::string &from, const std::string &to)
{
	std::string text;
	bool on = false;
	for (const auto &l : readme::lines_of(b.text)) {
		on = (on || l.rfind(from, 0) == 0) && l.rfind(to, 0) != 0;
		if (on)
			text += l + "\n";
		else if (!text.empty())
			break;
	}
	return text;
}

constexpr const char *run_starts = "Run, output to a file:";
constexpr const char *walk_starts = "The walkthrough, in gdb:";
constexpr const char *terminal_starts = "At the terminal:";

class Experiment : public ::testing::TestWithParam<experiment> {
protected:
	// The tests that run the patched program need it built.
	void SetUp() override
	{
		if (auto bound = lesson_source::bound(); !bound.empty())
			GTEST_SKIP() << bound;
		if (!refusal(GetParam()).empty())
			GTEST_SKIP() << "experiments/" << GetParam().name
				     << ".patch does not apply: see AppliesToTheSource";
	}
};

// Not an Experiment: it runs where the others are skipped.
class Patch : public ::testing::TestWithParam<experiment> {};

// The experiment is a change of the lesson's source: on the lesson's own,
// it applies and compiles.
TEST_P(Patch, AppliesToTheSource)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	const auto &e = GetParam();
	auto why = refusal(e);
	if (!why.empty())
		ADD_FAILURE() << "experiments/" << e.name << ".patch " << why
			      << "src/callback.cpp is the lesson's source, so the patch is what no "
				 "longer fits";
}

TEST_P(Patch, AsTheReadmeShowsIt)

{
	const auto &e = GetParam();
	auto b = readme::find("patch", e.name);
	EXPECT_EQ(b.text, readme::slurp(CALLBACK_EXPERIMENTS "/" + e.name + ".patch"))
		<< "README.md:" << b.line;
}

// The answer as the README shows it: its command, then the run.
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
	auto b = readme::find("try", e.name);
	EXPECT_EQ(readme::lines_of(b.text).at(0), "$ experiments/try " + e.name)
		<< "README.md:" << b.line;
	EXPECT_EQ(part(b, run_starts, walk_starts), tried_run(r, out.content()))
		<< "README.md:" << b.line;
	EXPECT_EQ(part(b, terminal_starts, "\n"),
		  std::string(terminal_starts) + " build/experiments/" + e.name + "/callback\n")
		<< "README.md:" << b.line;
}

// Each experiment watched in each debugger: the README's transcript, and a
// status that tells whether the program ended normally.
class Watched : public ::testing::TestWithParam<std::tuple<experiment, child::debugger>> {
protected:
	void SetUp() override
	{
		const auto &[e, d] = GetParam();
		if (auto bound = lesson_source::bound(); !bound.empty())
			GTEST_SKIP() << bound;
		if (!refusal(e).empty())
			GTEST_SKIP() << "experiments/" << e.name
				     << ".patch does not apply: see AppliesToTheSource";
		if (!child::missing(d).empty())
			GTEST_SKIP() << child::missing(d);
	}
};

TEST_P(Watched, AsTheReadmeShows)
{
	const auto &[e, d] = GetParam();
	child::setup s;
	s.program = e.program;
	s.stdin_kind = child::in::file;
	s.stdin_path = "/dev/null";
	bool normal = child::describe(child::run(s).status) == "exit 0";
	auto r = child::walkthrough(d, e.program);
	auto b = readme::find("try", e.name);
	// The README shows gdb's; lldb's transcript is the same, word for word.
	EXPECT_EQ(std::string(walk_starts) + "\n" + r.out, part(b, walk_starts, terminal_starts))
		<< "README.md:" << b.line << "; " << child::name(d) << " said: " << r.err;
	EXPECT_EQ(child::describe(r.status), normal ? "exit 0" : "exit 1") << r.err;
	EXPECT_EQ(r.err.empty(), normal) << r.err;
}

// The events differ from the unchanged program's, so that the test that
// holds the program to its story fails for every experiment.
TEST_P(Watched, DiffersFromTheProgram)
{
	const auto &[e, d] = GetParam();
	auto unchanged = child::events_of(child::walkthrough(d, CALLBACK_WATCHED, true).out);
	ASSERT_FALSE(unchanged.empty());
	EXPECT_NE(child::events_of(child::walkthrough(d, e.program, true).out), unchanged)
		<< "the story of the program would not see this change";
}

// A test's name may not hold a '-'.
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

std::string
test_name(const ::testing::TestParamInfo<experiment> &p)
{
	return identifier(p.param.name);
}

INSTANTIATE_TEST_SUITE_P(Patched, Experiment, ::testing::ValuesIn(experiments()), test_name);
INSTANTIATE_TEST_SUITE_P(Patched, Patch, ::testing::ValuesIn(experiments()), test_name);

bool
has_try(const std::string &name)
{
	auto tries = readme::of_kind("try");
	return std::any_of(tries.begin(), tries.end(),
			   [&](const readme::block &b) { return b.name == name; });
}

// Every experiment there is has its section, and every section its experiment:
// the patch, its command, and the answer.
TEST(Experiments, EachPatchHasItsSection)
{
	std::set<std::string> patches;
	for (const auto &e : experiments())
		patches.insert(e.name);
	EXPECT_FALSE(patches.empty());
	for (const char *kind : {"patch", "try", "shell"}) {
		std::set<std::string> shown_in_readme;
		for (const auto &b : readme::of_kind(kind))
			if (b.name.empty() || b.kind != "shell" || has_try(b.name))
				shown_in_readme.insert(b.name);
		shown_in_readme.erase("");  // the unchanged program's
		EXPECT_EQ(shown_in_readme, patches) << "the README's \"" << kind << "\" blocks";
	}
}

// The call through a null savedfunc, at a console: the lines before it are
// on the screen, since a terminal's output goes out line by line.
TEST(Experiments, NullCallAtATerminal)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	std::string program;
	for (const auto &e : experiments())
		if (e.name == "no-store") {
			if (!refusal(e).empty())
				GTEST_SKIP() << "experiments/no-store.patch does not apply";
			program = e.program;
		}
	ASSERT_NE(program, "") << "no experiment no-store";
	child::terminal t(false, false, program);
	readme::play(t, readme::find("terminal", "no-store"));
}

}  // namespace
