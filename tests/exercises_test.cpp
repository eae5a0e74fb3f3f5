// The lesson's exercises and their check, exercises/check, run on learners'
// answers: each solution passes under both debuggers, and the unchanged
// program and plausible wrong answers fail with the hint meant for them,
// the cause first
//
// An answer is src/callback.cpp with a patch applied: a teacher's solution
// from teacher/solutions/, or a learner's answer from tests/exercises/. The
// verdicts are read from the check's JSON (--json); one test holds its words
// to the same verdict.

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

enum class verdict : std::uint8_t { all_met, not_met, cannot_judge };
// Where the property stands among those not met.
enum class among : std::uint8_t { alone, first, any };

struct answer_case {
	const char *name;
	const char *exercise;
	const char *patch;  // a path from the top of the tree, or "" for the unchanged program
	verdict expected;
	const char *property;  // one not met
	const char *hint;      // in the hint under it; for cannot_judge, in why
	among place;
	const char *seen = "";  // in what was seen
};

void
PrintTo(const answer_case &c, std::ostream *os)
{
	*os << c.name;
}

// The program of the answer, written to `to`.
::testing::AssertionResult
answer_source(const answer_case &c, const child::scratch &to)
{
	if (*c.patch == '\0') {
		std::ofstream(to.path(), std::ios::binary)
			<< readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp");
		return ::testing::AssertionSuccess();
	}
	child::setup s;
	s.program = CALLBACK_PATCH;
	s.args = {"--quiet",
		  "--force",
		  "--fuzz=0",
		  "--no-backup-if-mismatch",
		  "--reject-file=-",
		  "-o",
		  to.path(),
		  "-i",
		  std::string(CALLBACK_SOURCE_DIR) + "/" + c.patch,
		  std::string(CALLBACK_SOURCE_DIR) + "/src/callback.cpp"};
	auto r = child::run(s);
	if (child::describe(r.status) != "exit 0")
		return ::testing::AssertionFailure()
		       << c.patch << " does not apply: " << r.out << r.err;
	return ::testing::AssertionSuccess();
}

child::result
check(const std::vector<std::string> &args)
{
	child::setup s;
	s.program = CALLBACK_SOURCE_DIR "/exercises/check";
	s.args = args;
	s.limit = child::slow;
	return child::run(s);
}

const char *
word(verdict v)
{
	switch (v) {
	case verdict::all_met: return "all met";
	case verdict::not_met: return "not met";
	case verdict::cannot_judge: break;
	}
	return "cannot judge";
}

// A field of a line of the check's JSON, or "" where it has none.
std::string
field(const child::event &e, const std::string &key)
{
	auto at = e.find(key);
	return at == e.end() ? "" : at->second;
}

// The check's JSON: its header, then its properties, then its verdict.
struct told {
	std::vector<child::event> properties;
	child::event verdict;
};

::testing::AssertionResult
parse(const std::string &out, told &t)
{
	auto lines = child::events_of(out);
	if (lines.size() < 2 || field(lines.front(), "kind") != "check" ||
	    field(lines.back(), "kind") != "verdict")
		return ::testing::AssertionFailure() << "not the check's JSON:\n" << out;
	std::copy_if(lines.begin(), lines.end(), std::back_inserter(t.properties),
		     [](const child::event &l) { return field(l, "kind") == "property"; });
	t.verdict = lines.back();
	return ::testing::AssertionSuccess();
}

// The verdict meant for the answer, with its property where the cause
// stands, and its hint.
::testing::AssertionResult
judged(const answer_case &c, const std::string &out)
{
	told t;
	auto parsed = parse(out, t);
	if (!parsed)
		return parsed;
	if (field(t.verdict, "verdict") != word(c.expected))
		return ::testing::AssertionFailure() << "not \"" << word(c.expected) << "\":\n"
						     << out;
	if (c.expected == verdict::cannot_judge) {
		if (!t.properties.empty() ||
		    field(t.verdict, "why").find(c.hint) == std::string::npos)
			return ::testing::AssertionFailure()
			       << "no \"" << c.hint << "\" in why, or properties judged:\n"
			       << out;
		return ::testing::AssertionSuccess();
	}
	std::vector<child::event> unmet;
	std::copy_if(t.properties.begin(), t.properties.end(), std::back_inserter(unmet),
		     [](const child::event &p) { return field(p, "met") == "false"; });
	if (field(t.verdict, "not_met") != std::to_string(unmet.size()))
		return ::testing::AssertionFailure() << "a wrong count of those not met:\n" << out;
	if (c.expected == verdict::all_met)
		return unmet.empty() ? ::testing::AssertionSuccess()
				     : ::testing::AssertionFailure() << "not all met:\n"
								     << out;
	std::size_t at = 0;
	while (at < unmet.size() && field(unmet[at], "property") != c.property)
		at++;
	if (at == unmet.size())
		return ::testing::AssertionFailure()
		       << "\"" << c.property << "\" is not said to be unmet in:\n"
		       << out;
	if (field(unmet[at], "hint").find(c.hint) == std::string::npos ||
	    field(unmet[at], "seen").find(c.seen) == std::string::npos)
		return ::testing::AssertionFailure() << "no \"" << c.hint << "\" (seen \"" << c.seen
						     << "\") under \"" << c.property << "\" in:\n"
						     << out;
	if (c.place == among::alone && unmet.size() != 1)
		return ::testing::AssertionFailure()
		       << "more than \"" << c.property << "\" unmet in:\n"
		       << out;
	if (c.place == among::first && at != 0)
		return ::testing::AssertionFailure()
		       << "\"" << c.property << "\", the cause, is not the first unmet in:\n"
		       << out;
	return ::testing::AssertionSuccess();
}

class Answer : public lesson_source::bound_to_lesson<
		       ::testing::TestWithParam<std::tuple<answer_case, child::debugger>>> {};

TEST_P(Answer, JudgedAsMeant)
{
	const auto &[c, d] = GetParam();
	if (auto gone = child::solution_missing(c.patch); !gone.empty())
		GTEST_SKIP() << gone;
	if (!child::missing(d).empty())
		GTEST_SKIP() << child::missing(d);
	child::scratch source;
	ASSERT_TRUE(answer_source(c, source));
	auto r = check({"--json", "-d", child::name(d), c.exercise, source.path()});
	EXPECT_EQ(child::describe(r.status), c.expected == verdict::all_met   ? "exit 0"
					     : c.expected == verdict::not_met ? "exit 1"
									      : "exit 2")
		<< r.out << r.err;
	// A crash is told once, by the check: nothing else reaches the learner's screen.
	EXPECT_EQ(r.err, "");
	// The walkthrough's own fault is no verdict on the answer, whichever was expected.
	EXPECT_EQ(r.out.find("internal error"), std::string::npos) << r.out;
	EXPECT_TRUE(judged(c, r.out));
}

constexpr const char *calls_through =
	"main calls the handler with 0, 1 and 2, each time through savedfunc";
constexpr const char *written_once = "savedfunc is written once, by init, before any call";
constexpr const char *hands_over = "myfunc stores otherfunc in savedfunc during the call with 1";
constexpr const char *pacing = "otherfunc paces the run as myfunc does: it takes one character";
constexpr const char *one_line = "standard error gets one line, saying that no handler was stored";
constexpr const char *tested = "init tests savedfunc where the calls with 1 and 2 were";

// The teachers' solutions, the unchanged program, and learners' answers,
// each with the property it misses and a word of the hint that follows from
// what was seen.
constexpr std::array answers{
	answer_case{"RegisterOnlySolved", "register-only", "teacher/solutions/register-only.patch",
		    verdict::all_met, "", "", among::any},
	answer_case{"RegisterOnlyUnchanged", "register-only", "", verdict::not_met,
		    "init calls no handler", "init only registers now", among::first},
	answer_case{"RegisterOnlyByName", "register-only",
		    "tests/exercises/register-only-by-name.patch", verdict::not_met, calls_through,
		    "main calls myfunc(0) by name, not through savedfunc", among::alone},
	// A lambda that calls the handler by name is told as the call's maker.
	answer_case{"RegisterOnlyLambda", "register-only",
		    "tests/exercises/register-only-lambda.patch", verdict::not_met, calls_through,
		    "lambda in main (line 30) calls myfunc(0) by name", among::alone},
	// One read for three calls: each goes through the copy, not the slot.
	answer_case{"RegisterOnlyCopy", "register-only", "tests/exercises/register-only-copy.patch",
		    verdict::not_met, calls_through,
		    "main calls myfunc(0) through f, a copy of savedfunc, not through savedfunc",
		    among::alone},
	// A copy that init read and returned: the read is told, by whom and where.
	answer_case{"RegisterOnlyReturned", "register-only",
		    "tests/exercises/register-only-returned.patch", verdict::not_met, calls_through,
		    "main calls myfunc(0) through f, a copy of savedfunc that init read at line 16 "
		    "and handed back to main, not through savedfunc",
		    among::alone,
		    "savedfunc read by init: myfunc; myfunc(0) called by main through f"},
	// A lambda handed to init is the handler stored, and its calls of myfunc are its own.
	answer_case{
		"RegisterOnlyLambdaHandler", "register-only",
		"tests/exercises/register-only-lambda-handler.patch", verdict::not_met,
		written_once,
		"is lambda in main (line 29), not myfunc; lambda in main (line 29) calls myfunc "
		"by name",
		among::alone, "savedfunc written by init: 0 -> lambda in main (line 29)"},
	answer_case{"RegisterOnlyLoop", "register-only", "tests/exercises/register-only-loop.patch",
		    verdict::all_met, "", "", among::any},
	// A call through a pointer to the slot, (*p)(0), reads the slot itself.
	answer_case{"RegisterOnlyThroughPointer", "register-only",
		    "tests/exercises/register-only-through-pointer.patch", verdict::all_met, "", "",
		    among::any},
	// A helper that main calls by name makes the calls for main.
	answer_case{"RegisterOnlyHelper", "register-only",
		    "tests/exercises/register-only-helper.patch", verdict::all_met, "", "",
		    among::any},
	// The shadowing, which the compiler warns of, is the cause of the crash.
	answer_case{"RegisterOnlyShadowed", "register-only",
		    "tests/exercises/register-only-shadowed.patch", verdict::not_met, written_once,
		    "a local variable named savedfunc hides the slot", among::first,
		    "nothing wrote savedfunc; SIGSEGV in a call made by main, savedfunc holds 0; "
		    "the compiler warns: declaration of"},
	answer_case{"RegisterOnlyOutOfOrder", "register-only",
		    "tests/exercises/register-only-out-of-order.patch", verdict::not_met,
		    calls_through, "in the order 0, 1, 2", among::first},
	answer_case{"RegisterOnlyStatus", "register-only",
		    "tests/exercises/register-only-status.patch", verdict::not_met,
		    "the exit status is 0", "main returns 1; it must still return 0", among::alone},
	answer_case{"RegisterOnlyCallFirst", "register-only",
		    "tests/exercises/register-only-call-first.patch", verdict::not_met,
		    written_once,
		    "a call through savedfunc came before anything stored a handler there",
		    among::first},
	answer_case{"HandOverSolved", "hand-over", "teacher/solutions/hand-over.patch",
		    verdict::all_met, "", "", among::any},
	// A declaration of otherfunc before myfunc is enough.
	answer_case{"HandOverDeclared", "hand-over", "tests/exercises/hand-over-declared.patch",
		    verdict::all_met, "", "", among::any},
	// A helper that myfunc calls stores for myfunc.
	answer_case{"HandOverHelper", "hand-over", "tests/exercises/hand-over-helper.patch",
		    verdict::all_met, "", "", among::any},
	answer_case{"HandOverUnchanged", "hand-over", "", verdict::not_met, hands_over,
		    "the handler hands over", among::first},
	answer_case{"HandOverInInit", "hand-over", "tests/exercises/hand-over-in-init.patch",
		    verdict::not_met,
		    "init is as it was: func(0), one store, then two calls through savedfunc",
		    "init stores otherfunc itself", among::first},
	answer_case{"HandOverDuringZero", "hand-over", "tests/exercises/hand-over-during-0.patch",
		    verdict::not_met, hands_over, "during the call with 0", among::first},
	// A store at every call, the one with 0 of the slot's own value: both
	// debuggers see that store, and it is the one told.
	answer_case{
		"HandOverEveryCall", "hand-over", "tests/exercises/hand-over-every-call.patch",
		verdict::not_met, hands_over,
		"myfunc also writes savedfunc during the call with 0, storing the value it held "
		"already (0 -> 0)",
		among::alone, "savedfunc written by myfunc: 0 -> 0, during myfunc(0)"},
	// A local that hides the slot, as the compiler warns: told where, and
	// nothing of otherfunc's body, which never ran.
	answer_case{"HandOverShadowed", "hand-over", "tests/exercises/hand-over-shadowed.patch",
		    verdict::not_met, hands_over,
		    "a local variable named savedfunc hides the slot in myfunc (line 33), as the "
		    "compiler warns: assign to the slot (savedfunc = otherfunc;)",
		    among::first, "the compiler warns: declaration of"},
	answer_case{"HandOverNoPace", "hand-over", "tests/exercises/hand-over-no-pace.patch",
		    verdict::not_met, pacing, "std::getchar()", among::alone,
		    "given 2 Enter presses for 3 calls, the program ended without waiting"},
	answer_case{"HandOverClosesInput", "hand-over",
		    "tests/exercises/hand-over-closes-input.patch", verdict::not_met, pacing,
		    "std::getchar()", among::alone,
		    "given 2 Enter presses for 3 calls, the program ended without waiting"},
	// A pause is not a wait for input: it is told apart by what the program
	// is blocked in, not by how long it lives.
	answer_case{"HandOverPaused", "hand-over", "tests/exercises/hand-over-paused.patch",
		    verdict::not_met, pacing, "std::getchar()", among::alone,
		    "given 2 Enter presses for 3 calls, the program ended without waiting"},
	answer_case{"HandOverWrongText", "hand-over", "tests/exercises/hand-over-wrong-text.patch",
		    verdict::not_met, "the output ends with otherfunc's line",
		    "line 4 should be In otherfunc() mit 2!", among::alone},
	// otherfunc called by name from myfunc: a call, where a store was asked for.
	answer_case{"HandOverForwarded", "hand-over", "tests/exercises/hand-over-forwarded.patch",
		    verdict::not_met, hands_over,
		    "myfunc calls otherfunc(2) by name, and nothing but init stores in "
		    "savedfunc",
		    among::first},
	answer_case{"NoHandlerSolved", "no-handler", "teacher/solutions/no-handler.patch",
		    verdict::all_met, "", "", among::any},
	// A test of the slot in a helper of init's, in a loop, or in a lambda is init's.
	answer_case{"NoHandlerHelper", "no-handler", "tests/exercises/no-handler-helper.patch",
		    verdict::all_met, "", "", among::any},
	answer_case{"NoHandlerLoop", "no-handler", "tests/exercises/no-handler-loop.patch",
		    verdict::all_met, "", "", among::any},
	answer_case{"NoHandlerLambda", "no-handler", "tests/exercises/no-handler-lambda.patch",
		    verdict::all_met, "", "", among::any},
	answer_case{"NoHandlerUnchanged", "no-handler", "", verdict::not_met,
		    "the store is out: savedfunc is never written", "take out savedfunc = func;",
		    among::first},
	// The message written whatever the slot holds says nothing of it.
	answer_case{"NoHandlerUnconditional", "no-handler",
		    "tests/exercises/no-handler-unconditional.patch", verdict::not_met, tested,
		    "written without a look at savedfunc", among::alone},
	answer_case{"NoHandlerUntested", "no-handler", "tests/exercises/no-handler-untested.patch",
		    verdict::not_met, tested,
		    "init calls through savedfunc without testing it first", among::first},
	// A test of init's parameter in place of the slot's lets the call go ahead.
	answer_case{"NoHandlerTestsFunc", "no-handler",
		    "tests/exercises/no-handler-tests-func.patch", verdict::not_met, tested,
		    "a test of func, the pointer init was given, is no test of the slot: func held "
		    "myfunc while savedfunc held 0",
		    among::first, "savedfunc read by init: 0; SIGSEGV in a call made by init"},
	answer_case{"NoHandlerAlwaysTold", "no-handler",
		    "tests/exercises/no-handler-always-told.patch", verdict::not_met, tested,
		    "savedfunc held myfunc when init tested it, yet the message was written",
		    among::any},
	// The handler called by name where the slot holds none is a call all the same.
	answer_case{"NoHandlerByName", "no-handler", "tests/exercises/no-handler-by-name.patch",
		    verdict::not_met,
		    "only the call with 0 is made, and only its lines are written",
		    "init calls myfunc(1) by name; make no call", among::alone},
	// A slot that no watchpoint can follow shows neither stores nor tests.
	answer_case{"NoHandlerStdFunction", "no-handler",
		    "tests/exercises/no-handler-std-function.patch", verdict::not_met,
		    "the store is out: savedfunc is never written",
		    "keep savedfunc the lesson's pointer", among::first,
		    "savedfunc is not watched: a std::function"},
	answer_case{"NoHandlerSilent", "no-handler", "tests/exercises/no-handler-silent.patch",
		    verdict::not_met, one_line, "write a line such as callback: no handler stored",
		    among::alone},
	answer_case{"NoHandlerTwice", "no-handler", "tests/exercises/no-handler-twice.patch",
		    verdict::not_met, one_line, "write one line in all", among::alone},
	// A crash the program catches, telling it and ending with _exit(0), is
	// no kill: only the missing test is told.
	answer_case{"NoHandlerCaughtCrash", "no-handler",
		    "tests/exercises/no-handler-caught-crash.patch", verdict::not_met, tested,
		    "init calls through savedfunc without testing it first", among::alone,
		    "savedfunc read by init: 0; SIGSEGV in a call made by init"},
	// A handler that lets the crash end the program, by its default action: killed.
	answer_case{"NoHandlerCrashReraised", "no-handler",
		    "tests/exercises/no-handler-crash-reraised.patch", verdict::not_met,
		    "the program is not killed", "the program was killed by SIGSEGV", among::any},
	// The status is told as what made it: init's exit, not main's return.
	answer_case{"NoHandlerExit", "no-handler", "tests/exercises/no-handler-exit.patch",
		    verdict::not_met, "the exit status is 0", "init calls exit with status 1",
		    among::alone},
};

INSTANTIATE_TEST_SUITE_P(Exercises, Answer,
			 ::testing::Combine(::testing::ValuesIn(answers),
					    ::testing::ValuesIn(child::debuggers)),
			 [](const ::testing::TestParamInfo<Answer::ParamType> &p) {
				 return std::string(std::get<0>(p.param).name) + "_" +
					child::name(std::get<1>(p.param));
			 });

// By a C string, not a std::string: g++ 14 takes a reference returned for a
// temporary argument for a dangling one.
const answer_case &
answer(const char *name)
{
	const auto *c = std::find_if(answers.begin(), answers.end(), [&](const answer_case &a) {
		return std::string_view(a.name) == name;
	});
	if (c != answers.end())
		return *c;
	ADD_FAILURE() << "no answer " << name;
	return answers.front();
}

// Every learner's answer there is is judged above.
TEST(Exercises, EachAnswerInTheTable)
{
	std::set<std::string> judged_ones;
	for (const auto &c : answers)
		judged_ones.insert(c.patch);
	for (const auto &f :
	     std::filesystem::directory_iterator(CALLBACK_SOURCE_DIR "/tests/exercises")) {
		auto path = "tests/exercises/" + f.path().filename().string();
		EXPECT_EQ(judged_ones.count(path), 1U) << path << " is in no case";
	}
}

// The walkthrough's events for a source built as the check builds it.
std::vector<child::event>
story_of(const std::string &source)
{
	child::scratch program;
	auto built = child::compiled_for_debugger(source, program.path());
	EXPECT_EQ(child::describe(built.status), "exit 0") << built.err;
	return child::events_of(child::walkthrough(child::debugger::gdb, program.path(), true).out);
}

// The event the check's hint under `property` speaks of, by its index, or -1.
long
event_under(const child::result &r, const char *property)
{
	told t;
	EXPECT_TRUE(parse(r.out, t));
	auto p = std::find_if(t.properties.begin(), t.properties.end(), [&](const child::event &e) {
		return field(e, "property") == property && field(e, "event") != "null";
	});
	return p == t.properties.end() ? -1 : std::stol(field(*p, "event"));
}

// The event a hint speaks of is the walkthrough's, by its index: the copy's
// first call, made through the copy, not the slot.
TEST(Exercises, HintPointsAtItsEvent)
{
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	const auto &c = answer("RegisterOnlyCopy");
	child::scratch source;
	ASSERT_TRUE(answer_source(c, source));
	auto r = check({"--json", "-d", "gdb", c.exercise, source.path()});
	auto at = event_under(r, c.property);
	auto events = story_of(source.path());
	ASSERT_TRUE(at >= 0 && static_cast<std::size_t>(at) < events.size()) << at << " in:\n"
									     << r.out;
	const auto &e = events[static_cast<std::size_t>(at)];
	child::event told_of;
	for (const char *key : {"kind", "function", "value", "caller", "via"})
		told_of[key] = field(e, key);
	EXPECT_EQ(told_of, (child::event{{"kind", "call"},
					 {"function", "myfunc"},
					 {"value", "0"},
					 {"caller", "main"},
					 {"via", "f"}}));
}

// The hints under the properties not met, one a line.
std::string
unmet_hints(const std::string &out)
{
	told t;
	EXPECT_TRUE(parse(out, t));
	std::string hints;
	for (const auto &p : t.properties)
		if (field(p, "met") == "false")
			hints += field(p, "hint") + "\n";
	return hints;
}

// Where otherfunc never ran, no hint tells how its body should be: what
// follows the cause points back at it.
TEST(Exercises, NoHintOfCodeThatNeverRan)
{
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	const auto &c = answer("HandOverShadowed");
	child::scratch source;
	ASSERT_TRUE(answer_source(c, source));
	auto hints = unmet_hints(check({"--json", "-d", "gdb", c.exercise, source.path()}).out);
	EXPECT_GT(std::count(hints.begin(), hints.end(), '\n'), 1) << hints;
	for (const char *body : {"getchar", "take a character", "its own name", "mit %d"})
		EXPECT_EQ(hints.find(body), std::string::npos) << body << " in:\n" << hints;
}

// What the check says in words for the verdict it gave in JSON: on standard
// output, or, for one it cannot give, on standard error.
std::string
in_words(const std::string &json)
{
	std::string said;
	for (const auto &l : child::events_of(json)) {
		const auto &kind = field(l, "kind");
		// Who ran it, when, on what source: for a teacher, not said in words.
		if (kind == "about")
			continue;
		if (kind == "check")
			said += "check: " + field(l, "exercise") + ", " + field(l, "source") +
				", watched with " + field(l, "debugger") + "\n";
		else if (kind == "warning")
			said += (said.find("\nthe compiler warns:\n") == std::string::npos
					 ? "the compiler warns:\n  "
					 : "  ") +
				field(l, "text") + "\n";
		else if (kind == "property" && field(l, "met") == "true")
			said += "met: " + field(l, "property") + "\n";
		else if (kind == "property")
			said += "not met: " + field(l, "property") +
				"\n  seen: " + field(l, "seen") + "\n  hint: " + field(l, "hint") +
				"\n";
		else if (field(l, "verdict") == "cannot judge")
			return "check: " + field(l, "why") + "\n";
		else
			said += "check: " +
				(field(l, "verdict") == "all met"
					 ? field(l, "verdict")
					 : field(l, "not_met") + " not met") +
				"\n";
	}
	return said;
}

// Without --json the same verdict in words: each property, what was seen and
// the hint, in the same order; a verdict it cannot give on standard error
// alone.
void
same_in_words(const answer_case &c)
{
	child::scratch source;
	ASSERT_TRUE(answer_source(c, source));
	auto words = check({c.exercise, source.path()});
	auto json = check({"--json", c.exercise, source.path()});
	EXPECT_EQ(words.status, json.status);
	auto text = in_words(json.out);
	bool refused = c.expected == verdict::cannot_judge;
	EXPECT_EQ(words.out, refused ? "" : text);
	// A crash is told once, by the check: nothing else reaches the learner's screen.
	EXPECT_EQ(words.err, refused ? text : "");
}

TEST(Exercises, SaysTheSameInWords)
{
	if (!child::gdb_missing().empty() && !child::lldb_missing().empty())
		GTEST_SKIP() << child::gdb_missing() << "; " << child::lldb_missing();
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	std::string left_out;
	for (const char *name :
	     {"RegisterOnlyCallFirst", "RegisterOnlyShadowed", "RegisterOnlyLambda",
	      "HandOverSolved", "HandOverForwarded", "NoHandlerHelper"}) {
		SCOPED_TRACE(name);
		const auto &c = answer(name);
		if (auto gone = child::solution_missing(c.patch); !gone.empty()) {
			left_out = gone;
			continue;
		}
		same_in_words(c);
	}
	// The others have been held; the test is not whole without it.
	if (!left_out.empty())
		GTEST_SKIP() << left_out;
}

// A source that does not compile is refused, with the compiler's messages,
// and left as it was.
TEST(Exercises, RefusesWhatDoesNotCompile)
{
	if (!child::gdb_missing().empty() && !child::lldb_missing().empty())
		GTEST_SKIP() << child::gdb_missing() << "; " << child::lldb_missing();
	const std::string broken = "int main() { return missing; }\n";
	child::scratch source(broken);
	auto r = check({"register-only", source.path()});
	EXPECT_EQ(child::describe(r.status), "exit 2") << r.out << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err.rfind("check: " + source.path() + " does not compile", 0), 0U) << r.err;
	EXPECT_NE(r.err.find("missing"), std::string::npos) << "the compiler's message: " << r.err;
	EXPECT_EQ(source.content(), broken);
}

// A gdb, first on PATH, that is a shell script telling what it is given.
class fake_gdb {
public:
	explicit fake_gdb(const std::string &script)
	{
		std::ofstream(gdb_) << "#!/bin/sh\n" << script;
		if (::chmod(gdb_.c_str(), S_IRWXU) != 0)
			ADD_FAILURE() << "cannot make " << gdb_;
	}
	// The check run with it on `source`.
	[[nodiscard]] child::result check(const std::string &source) const
	{
		child::setup s;
		s.program = CALLBACK_SOURCE_DIR "/exercises/check";
		s.args = {"-d", "gdb", "register-only", source};
		const std::string path = "PATH=";
		for (auto &v : s.env)
			if (v.rfind(path, 0) == 0)
				v.insert(path.size(), dir_.path() + ":");
		s.limit = child::slow;
		return child::run(s);
	}

private:
	child::folder dir_;
	std::string gdb_ = dir_.path() + "/gdb";
};

// A debugger that fails half way leaves a story that cannot be judged: the
// check says so and exits 2, rather than judge part of a run.
TEST(Exercises, CannotJudgeAStoryCutShort)
{
	fake_gdb gdb("echo '{\"kind\": \"start\", \"slot\": \"0\"}'\n"
		     "echo 'gdb: lost the program' >&2\nexit 1\n");
	child::scratch source("int main() { return 0; }\n");
	auto r = gdb.check(source.path());
	EXPECT_EQ(child::describe(r.status), "exit 2") << r.out << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("gdb could not watch the program"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("gdb: lost the program"), std::string::npos) << r.err;
}

// A whole story told by a walkthrough that met a fault of its own on the way
// is not judged either: the check says whose fault it is and exits 2.
TEST(Exercises, RefusesAStoryWithAFaultOfTheWalkthroughs)
{
	fake_gdb gdb("echo '{\"kind\": \"start\", \"slots\": {\"savedfunc\": \"0\"}, "
		     "\"slot\": \"0\"}'\n"
		     "echo '{\"kind\": \"exit\", \"by\": null, \"slots\": {\"savedfunc\": "
		     "\"0\"}, \"slot\": \"0\"}'\n"
		     "echo '{\"kind\": \"end\", \"status\": 1}'\n"
		     "echo \"walkthrough: internal error: KeyError: 'via' (story.py:1)\" >&2\n"
		     "exit 1\n");
	child::scratch source("int main() { return 1; }\n");
	auto r = gdb.check(source.path());
	EXPECT_EQ(child::describe(r.status), "exit 2") << r.out << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err.find("the walkthrough failed on its own"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("internal error: KeyError: 'via'"), std::string::npos) << r.err;
}

// The README states each exercise and shows its check.
TEST(Exercises, EachInTheReadme)
{
	for (const char *name : {"register-only", "hand-over", "no-handler"}) {
		auto b = readme::find("shell", std::string("exercise-") + name);
		EXPECT_EQ(b.text, std::string("exercises/check ") + name + "\n")
			<< "README.md:" << b.line;
	}
}

}  // namespace
