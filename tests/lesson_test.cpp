// The README's lesson as a learner meets it: every block entered the way the
// page says, in page order, into one bash on a pseudo-terminal, in a copy of
// the source tree
//
// A shell block is pasted as a terminal pastes it, between the bracketed-paste
// markers, and then Enter; a debugger session is typed one line at a time,
// each once the prompt is back; a terminal session is typed. The shell is
// bash with its line editing on, as a learner's is, its state carried from
// block to block. What each block shows is held to the blocks that show it:
// the transcripts, the experiments' answers, the examples' output and the
// sessions' facts. Every block that fails is reported with its line in
// README.md, as soon as it has ended (or its program waits with nothing more
// to type) with another screen; a session's line, at the prompt after it.
// One that hangs is ended at its step's limit and the rest still run. The
// terminal is read as a terminal shows it (child::screen). The quick start's
// test command is this test's own; CI runs it. Then again as a learner with
// lldb and no gdb does, as on a Mac.
//
// Then the commands the page names, each typed at a shell on a terminal of
// its own, with another Python first on PATH, as a learner's may be.

#include "child.hpp"
#include "lesson_source.hpp"
#include "readme.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a step may take before it is taken for a hang and ended. A step
// is waited for by its event (the prompt, the output), never by its time; the
// limit only ends a hang, so each is many times what the step needs on the
// slowest machine CI runs, an emulated arm64 Debian 13 on two busy cores,
// where steps take about a hundred times as long as here (experiments/try
// after-init, 0.2 s here, was still running at 20 s there). Here (Debian 12,
// x86-64, 15 cores), each alone: a cmake workflow of the program 0.4 s;
// experiments/try 0.2 s in gdb, 0.4 s in lldb; exercises/check 0.3 s and
// 0.8 s; walkthrough/run 0.3 s and 0.7 s; a session's file run whole 0.1 s
// and 0.3 s.
// A shell's start, or its prompt again after a line that runs nothing.
constexpr auto start_limit = std::chrono::milliseconds(60s);
// The program, or a compile of one file, or a command at a debugger's prompt.
constexpr auto program_limit = std::chrono::milliseconds(120s);
// A debugger started, a walkthrough, a session run whole: above the
// walkthrough's own limit (walkthrough/run, 300 s), which tells its hang.
constexpr auto debugger_limit = std::chrono::milliseconds(420s);
// experiments/try and exercises/check: a compile, a run and a walkthrough.
constexpr auto watched_build_limit = std::chrono::milliseconds(600s);
// A block that runs a cmake workflow.
constexpr auto build_limit = std::chrono::milliseconds(1200s);

// What bash writes on standard error before each prompt: the last status;
// then readline's prompt.
constexpr char mark_open = '\x1e';
constexpr char mark_close = '\x1f';
constexpr const char *shell_prompt = "$ ";

// How a terminal pastes: the text between the bracketed-paste markers, a
// carriage return for each newline.
constexpr const char *paste_open = "\x1b[200~";
constexpr const char *paste_close = "\x1b[201~";
// What readline writes as it hands a line to bash.
constexpr const char *editing_off = "\x1b[?2004l";

bool
contains(const std::string &s, const char *part)
{
	return s.find(part) != std::string::npos;
}

bool
starts_with(const std::string &s, const char *start)
{
	return s.rfind(start, 0) == 0;
}

bool
ends_with(const std::string &s, const std::string &end)
{
	return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

using child::process;
using child::processes;

// Whether a callback in the terminal's foreground is asleep in its read,
// with no keys there for it yet.
bool
callback_waits(const child::pty &terminal)
{
	if (child::keys_pending(terminal.slave))
		return false;
	pid_t fg = ::tcgetpgrp(terminal.master);
	auto all = processes();
	return fg > 0 && std::any_of(all.begin(), all.end(), [&](const process &p) {
		       return p.pgrp == fg && p.comm == "callback" && child::reads_input(p.pid);
	       });
}

// A process of the shell's session stopped by job control, as one that
// touches the terminal from outside its foreground is (SIGTTOU, SIGTTIN): it
// would wait for ever.
std::string
stopped_in(pid_t session)
{
	auto all = processes();
	auto p = std::find_if(all.begin(), all.end(), [&](const process &q) {
		return q.session == session && q.state == 'T';
	});
	return p == all.end() ? "" : p->comm + " (pid " + std::to_string(p->pid) + ")";
}

// What a block did: what the terminal showed, what came on standard error,
// and the status of its last command; or that a callback still waits for
// input, and what was shown until then.
struct answer {
	std::string out;
	std::string err;
	int status = -1;
	bool waits = false;
};

class shell {
public:
	// With `path_first`, a folder put first on PATH; with `path`, the PATH
	// after it in place of this one's.
	explicit shell(const std::string &dir, const std::string &path_first = "",
		       const std::string &path = "");
	~shell();
	shell(const shell &) = delete;
	shell &operator=(const shell &) = delete;

	// What the messages of a failure name: a line of the README.
	void about(const std::string &where) { where_ = where; }
	// The longest any wait may take from now on, whatever its own limit.
	void cap(std::chrono::milliseconds most) { cap_ = most; }
	// Pastes a block at the shell's prompt, as a terminal does, and presses Enter.
	void paste(const std::string &text);
	// Waits for the next prompt, pressing Enter whenever a callback waits at
	// the terminal after it has shown something new: what a learner does,
	// whatever the lines are. Without `enter`, a callback's wait ends the
	// wait instead: nothing more will come. At `limit` it fails, ends what
	// runs in the terminal's foreground, and waits for the prompt after it.
	answer done(std::chrono::milliseconds limit, bool enter = true);
	// Types a line at a debugger's prompt and waits until the prompt is back,
	// after a report of where the program stopped if the line resumed it.
	::testing::AssertionResult at_prompt(const std::string &line, const std::string &prompt,
					     bool resumes, std::string &shown);
	// Waits for a debugger's prompt, as at_prompt() does after typing.
	::testing::AssertionResult prompted(const std::string &prompt, bool resumes,
					    std::chrono::milliseconds limit, std::string &shown,
					    const std::string &after);
	// Back at the shell's prompt, whatever was left running.
	void recover();

	// For a session at the terminal, step by step.
	void type(const std::string &keys);
	::testing::AssertionResult shows(const std::string &text);
	::testing::AssertionResult waits();

	// All the bytes that came on the terminal, for a test of this reading itself.
	[[nodiscard]] const std::string &received() const { return bytes_; }

private:
	// How a wait for a debugger's prompt ended without it.
	enum class unmet : std::uint8_t { ended, unreported, timed_out };
	::testing::AssertionResult unprompted(unmet how, const std::string &prompt, bool resumes,
					      std::chrono::milliseconds limit, std::string &shown,
					      const std::string &after, const std::string &errors);
	void fill(clock::time_point deadline);
	// The command's end, its status shown between `open` and `close`.
	answer finished(std::size_t open, std::size_t close);
	void end_foreground();
	// Fails the test if the shell's session holds a stopped process, and ends it.
	bool stuck();
	// Whether nothing more will come unasked: the command is done, or a
	// callback waits for input; all it wrote is read.
	bool quiet();
	[[nodiscard]] bool status_shown() const;
	// What the terminal shows since the last block.
	std::string since();
	void seen();
	child::pty pty_;
	int err_ = -1;
	child::screen screen_;
	child::screen::place seen_;
	std::string bytes_;
	std::string errors_;
	std::size_t errors_seen_ = 0;
	bool at_prompt_ = false;
	std::string where_;
	std::chrono::milliseconds cap_ = std::chrono::milliseconds::max();
	[[nodiscard]] std::chrono::milliseconds capped(std::chrono::milliseconds limit) const
	{
		return std::min(limit, cap_);
	}
	clock::time_point checked_ = clock::now();
};

// The learner's environment, less what would change the shell's prompt or
// what lldb is given: the README's commands must carry what they need.
std::vector<std::string>
learners_env(const std::string &path_first, const std::string &path_rest)
{
	auto dropped = [](const std::string &v) {
		const std::vector<std::string> names{
			"PYTHONPATH=", "PROMPT_COMMAND=", "BASH_ENV=", "ENV=",    "PS0=", "PS1=",
			"PS2=",        "TERM=",           "HISTFILE=", "INPUTRC="};
		return std::any_of(names.begin(), names.end(),
				   [&](const std::string &d) { return v.rfind(d, 0) == 0; });
	};
	auto inherited = child::inherited_env();
	std::vector<std::string> env;
	std::remove_copy_if(inherited.begin(), inherited.end(), std::back_inserter(env), dropped);
	if (!path_rest.empty()) {
		auto path = std::find_if(env.begin(), env.end(), [](const std::string &v) {
			return v.rfind("PATH=", 0) == 0;
		});
		if (path != env.end())
			env.erase(path);
		env.push_back("PATH=" + path_rest);
	}
	if (!path_first.empty()) {
		// As a virtual environment's activate script leaves it.
		auto path = std::find_if(env.begin(), env.end(), [](const std::string &v) {
			return v.rfind("PATH=", 0) == 0;
		});
		std::string rest =
			path == env.end() ? "/usr/bin:/bin" : path->substr(std::strlen("PATH="));
		if (path != env.end())
			env.erase(path);
		env.push_back("PATH=" + path_first + ":" + rest);
		env.push_back("VIRTUAL_ENV=" + fs::path(path_first).parent_path().string());
	}
	// Not in PS1: readline draws the prompt again as it takes a paste.
	env.emplace_back(std::string("PROMPT_COMMAND=printf '") + mark_open + "%s" + mark_close +
			 "' \"$?\" >&2");
	env.push_back(std::string("PS1=") + shell_prompt);
	env.emplace_back("PS2=");
	// A terminal that has bracketed paste, as a learner's has.
	env.emplace_back("TERM=xterm");
	env.emplace_back("HISTFILE=");
	// As Ubuntu sets it, where gdb then asks at a run whether to use it; on
	// a port where nothing listens, so that nothing is fetched.
	env.emplace_back("DEBUGINFOD_URLS=http://127.0.0.1:9");
	return env;
}

child::pty
bash_on_terminal(const std::string &dir, const std::string &path_first,
		 const std::string &path_rest, int &err)
{
	std::array<int, 2> p{};
	if (::pipe2(p.data(), O_CLOEXEC) != 0)
		throw std::system_error(errno, std::generic_category(), "pipe2");
	auto pty = child::start_on_terminal({"/bin/bash", "--norc", "--noprofile", "-i"},
					    learners_env(path_first, path_rest), dir, p[1]);
	(void)::close(p[1]);
	err = p[0];
	child::set_nonblocking(err);
	return pty;
}

shell::shell(const std::string &dir, const std::string &path_first, const std::string &path)
{
	pty_ = bash_on_terminal(dir, path_first, path, err_);
}

shell::~shell()
{
	// A debugger, or the program it runs, may hold the foreground; whatever
	// the session left, stopped or running, goes with it.
	for (const auto &p : processes())
		if (p.session == pty_.pid && p.pid != pty_.pid)
			(void)::kill(p.pid, SIGKILL);
	int status = 0;
	(void)::kill(pty_.pid, SIGKILL);
	while (::waitpid(pty_.pid, &status, 0) < 0 && errno == EINTR) {}
	for (int n : {pty_.master, pty_.slave, err_})
		if (n >= 0)
			(void)::close(n);
}

// Reads what has come, waiting at most until `deadline` and a tick.
void
shell::fill(clock::time_point deadline)
{
	std::array<pollfd, 2> p{{{pty_.master, POLLIN, 0}, {err_, POLLIN, 0}}};
	constexpr auto tick = 20ms;
	auto wait = std::min<clock::duration>(
		tick, std::max<clock::duration>(deadline - clock::now(), 0ms));
	int rc = ::poll(
		p.data(), p.size(),
		static_cast<int>(
			std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
	if (rc < 0 && errno != EINTR)
		throw std::system_error(errno, std::generic_category(), "poll");
	if (p[0].revents != 0) {
		std::string got;
		(void)child::drain(pty_.master, got);
		bytes_ += got;
		screen_.feed(got);
	}
	// What came on the terminal since poll() looked may have followed a
	// write to standard error made after it looked: read that too.
	if (p[0].revents != 0 || p[1].revents != 0)
		(void)child::drain(err_, errors_);
}

std::string
shell::since()
{
	return screen_.since(seen_);
}

void
shell::seen()
{
	seen_ = screen_.cursor();
}

bool
shell::status_shown() const
{
	auto open = errors_.find(mark_open, errors_seen_);
	return open != std::string::npos && errors_.find(mark_close, open) != std::string::npos;
}

bool
shell::quiet()
{
	child::settle(pty_.slave);
	bool still = status_shown() || callback_waits(pty_);
	std::string got;
	(void)child::drain(pty_.master, got);
	bytes_ += got;
	screen_.feed(got);
	return still;
}

bool
shell::stuck()
{
	// Looked for a few times a second: it has no event of its own.
	constexpr auto often = 500ms;
	if (clock::now() - checked_ < often)
		return false;
	checked_ = clock::now();
	auto stopped = stopped_in(pty_.pid);
	if (stopped.empty())
		return false;
	ADD_FAILURE() << where_ << ": " << stopped
		      << " was stopped for touching the terminal from outside its foreground,"
			 " and would wait for ever; the terminal showed:\n"
		      << since();
	for (const auto &p : processes())
		if (p.session == pty_.pid && p.pid != pty_.pid && p.state == 'T')
			(void)::kill(p.pid, SIGKILL);
	return true;
}

// Kills whatever holds the terminal's foreground, a debugger and the program
// it runs alike, until the shell has it again.
void
shell::end_foreground()
{
	auto deadline = clock::now() + start_limit;
	for (pid_t fg = ::tcgetpgrp(pty_.master);
	     fg > 0 && fg != pty_.pid && clock::now() < deadline; fg = ::tcgetpgrp(pty_.master)) {
		(void)::kill(-fg, SIGKILL);
		fill(deadline);
	}
}

// Not const, though it changes no member: typing changes the terminal.
void
shell::type(const std::string &keys)  // NOLINT(readability-make-member-function-const)
{
	at_prompt_ = false;
	child::write_all(pty_.master, keys);
}

void
shell::paste(const std::string &text)
{
	std::string keys = paste_open;
	for (char c : text)
		keys += c == '\n' ? '\r' : c;
	type(keys + paste_close + "\r");
}

// What went to standard error, as a terminal would show it there.
std::string
shown_as_errors(child::screen &s, const std::string &bytes)
{
	std::string onlcr;
	for (char c : bytes)
		onlcr += c == '\n' ? std::string("\r\n") : std::string(1, c);
	return s.render(onlcr);
}

answer
shell::finished(std::size_t open, std::size_t close)
{
	answer a;
	// What came on standard error after readline handed the line over.
	auto from = errors_.rfind(editing_off, open);
	from = from == std::string::npos || from < errors_seen_ ? errors_seen_
								: from + std::strlen(editing_off);
	a.err = shown_as_errors(screen_, errors_.substr(from, open - from));
	a.status = std::stoi(errors_.substr(open + 1, close - open - 1));
	// A learner pastes once the prompt is there, when readline takes the
	// keys; before, the terminal would echo them itself.
	auto ready = clock::now() + start_limit;
	while (errors_.find(shell_prompt, close) == std::string::npos && clock::now() < ready)
		fill(ready);
	auto shown = errors_.find(shell_prompt, close);
	if (shown == std::string::npos)
		ADD_FAILURE() << where_ << ": no prompt after the status";
	errors_seen_ = shown == std::string::npos ? close + 1 : shown + std::strlen(shell_prompt);
	// The command has ended: all it wrote to the terminal is read by the
	// time the master is found empty.
	(void)quiet();
	a.out = since();
	seen();
	at_prompt_ = true;
	return a;
}

// Whether a text shows more than the ends of lines: the echo of an Enter
// alone is one.
bool
shows_something(const std::string &text)
{
	return text.find_first_not_of('\n') != std::string::npos;
}

answer
shell::done(std::chrono::milliseconds limit, bool enter)
{
	limit = capped(limit);
	auto deadline = clock::now() + limit;
	auto entered = screen_.cursor();
	bool ended = false;
	for (;;) {
		auto open = errors_.find(mark_open, errors_seen_);
		auto close = open == std::string::npos ? open : errors_.find(mark_close, open);
		if (close != std::string::npos)
			return finished(open, close);
		if (clock::now() >= deadline || stuck()) {
			if (ended) {
				ADD_FAILURE() << where_ << ": no prompt even once it was ended";
				return {};
			}
			if (clock::now() >= deadline)
				ADD_FAILURE()
					<< where_ << ": no prompt within "
					<< std::chrono::duration_cast<std::chrono::seconds>(limit)
						   .count()
					<< " s, so it was ended; the terminal showed:\n"
					<< since();
			end_foreground();
			ended = true;
			deadline = clock::now() + start_limit;
			limit = start_limit;
			continue;
		}
		fill(deadline);
		// Its wait after what it showed: the Enter it waits for, or, where
		// none is pressed, the end of what this block will show.
		if (enter && shows_something(screen_.since(entered)) && callback_waits(pty_)) {
			child::write_all(pty_.master, "\r");
			entered = screen_.cursor();
		} else if (!enter && callback_waits(pty_)) {
			(void)quiet();
			answer a;
			a.out = since();
			a.waits = true;
			return a;
		}
	}
}

void
shell::recover()
{
	if (at_prompt_)
		return;
	end_foreground();
	(void)done(start_limit);
}

::testing::AssertionResult
shell::at_prompt(const std::string &line, const std::string &prompt, bool resumes,
		 std::string &shown)
{
	type(line + "\r");
	return prompted(prompt, resumes, program_limit, shown, line + "\n");
}

::testing::AssertionResult
shell::prompted(const std::string &prompt, bool resumes, std::chrono::milliseconds limit,
		std::string &shown, const std::string &after)
{
	limit = capped(limit);
	auto deadline = clock::now() + limit;
	const auto errors_from = errors_.size();
	for (;;) {
		fill(deadline);
		auto text = since();
		// The line echoed (lldb draws its prompt again as the line comes),
		// the report of a stop or of the end, then the prompt again.
		auto echo = text.find(after);
		auto reply = echo == std::string::npos ? std::string()
						       : text.substr(echo + after.size());
		bool reported = !resumes || contains(reply, "stopped") ||
				contains(reply, "Breakpoint ") || contains(reply, "watchpoint") ||
				contains(reply, "exited");
		bool back = echo != std::string::npos && ends_with(reply, prompt);
		if (back && reported) {
			seen();
			shown += text;
			return ::testing::AssertionSuccess();
		}
		// What is waited for can no longer come once the debugger has
		// ended (bash has written its status), or once its prompt is back
		// without the report: after an error, or in gdb, which gives its
		// prompt back only once a resumed program has stopped or ended.
		auto errors = errors_.substr(errors_from);
		if (!after.empty() && errors.find(mark_open) != std::string::npos)
			return unprompted(unmet::ended, prompt, resumes, limit, shown, after,
					  errors);
		if (back && (prompt == "(gdb) " || !errors.empty()))
			return unprompted(unmet::unreported, prompt, resumes, limit, shown, after,
					  errors);
		if (clock::now() >= deadline || stuck())
			return unprompted(unmet::timed_out, prompt, resumes, limit, shown, after,
					  errors);
	}
}

// What a wait for a debugger's prompt expected and what came instead.
::testing::AssertionResult
shell::unprompted(unmet how, const std::string &prompt, bool resumes,
		  std::chrono::milliseconds limit, std::string &shown, const std::string &after,
		  const std::string &errors)
{
	auto text = since();
	shown += text;
	const std::string line = after.empty() ? "the block" : after.substr(0, after.size() - 1);
	const std::string report = "report of where the program stopped or that it exited "
				   "(\"stopped\", \"Breakpoint \", \"watchpoint\" or \"exited\")";
	std::string waited = resumes ? report + " and then its " : std::string();
	waited += prompt;
	waited += "prompt";
	auto f = ::testing::AssertionFailure();
	switch (how) {
	case unmet::ended:
		f << "the debugger ended after " << line << ", where a " << waited
		  << " was expected";
		break;
	case unmet::unreported:
		f << "after " << line << " the " << prompt << "prompt came back without a "
		  << report;
		break;
	case unmet::timed_out:
		f << "no " << waited << " within "
		  << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s after "
		  << line;
		break;
	}
	f << "; the terminal showed:\n" << text;
	if (!screen_.below().empty())
		f << "\nand below the cursor:\n" << screen_.below();
	if (!errors.empty())
		f << "\nand standard error:\n" << shown_as_errors(screen_, errors);
	return f;
}

::testing::AssertionResult
shell::shows(const std::string &text)
{
	auto want = screen_.render(text);
	auto deadline = clock::now() + capped(program_limit);
	for (;;) {
		bool all = quiet();
		auto got = since();
		if (got.compare(0, want.size(), want) == 0) {
			seen_ = child::screen::past(seen_, want);
			return ::testing::AssertionSuccess();
		}
		if (all || clock::now() >= deadline)
			return ::testing::AssertionFailure()
			       << "the terminal showed " << ::testing::PrintToString(got)
			       << " where " << ::testing::PrintToString(want) << " was expected";
		fill(deadline);
	}
}

// The program waits once it sleeps in its read with the keys typed so far
// taken, and has shown nothing more.
::testing::AssertionResult
shell::waits()
{
	auto deadline = clock::now() + capped(program_limit);
	for (;;) {
		child::settle(pty_.slave);
		if (callback_waits(pty_))
			break;
		// Ended, it will not wait again.
		if (status_shown())
			return ::testing::AssertionFailure()
			       << "the program ended where it should wait for input; it showed "
			       << ::testing::PrintToString(since());
		if (clock::now() >= deadline)
			return ::testing::AssertionFailure() << "no callback waits for input";
		fill(deadline);
	}
	(void)quiet();
	auto more = since();
	if (!more.empty())
		return ::testing::AssertionFailure()
		       << "it wrote " << ::testing::PrintToString(more)
		       << " while it should wait for input";
	return ::testing::AssertionSuccess();
}

// A copy of the source tree as a fresh clone has it, into `to`: no build.
void
fresh_copy(const std::string &to)
{
	for (const auto &e : fs::directory_iterator(CALLBACK_SOURCE_DIR)) {
		auto name = e.path().filename().string();
		if (name == "build" || name == ".git" || name == "out.txt")
			continue;
		fs::copy(e.path(), fs::path(to) / name, fs::copy_options::recursive);
	}
}

// The version of the cmake a learner's shell finds, as major * 100 + minor.
int
cmake_version()
{
	child::setup s;
	s.program = "/bin/sh";
	s.args = {"-c", "cmake --version"};
	s.limit = child::slow;
	std::istringstream said(child::run(s).out);
	std::string cmake;
	std::string version;
	int major = 0;
	int minor = 0;
	char dot = 0;
	constexpr int per_major = 100;
	if (!(said >> cmake >> version >> major >> dot >> minor) || version != "version")
		return 0;
	return (major * per_major) + minor;
}

// A line that runs the walkthrough: its launcher, which alone knows the
// debuggers' command lines.
bool
is_walkthrough(const std::string &line)
{
	return starts_with(line, "walkthrough/run ");
}

// Whether a line names a command as a word of its own.
bool
names(const std::string &line, const char *command)
{
	std::istringstream words(line);
	for (std::string w; words >> w;)
		if (w == command)
			return true;
	return false;
}

// A line that needs lldb.
bool
is_lldb(const std::string &line)
{
	return names(line, "lldb");
}

// A line that needs gdb.
bool
is_gdb(const std::string &line)
{
	return names(line, "gdb");
}

// A session run whole, or another file of commands, by the launcher.
bool
runs_file(const std::string &line)
{
	return is_walkthrough(line) && contains(line, " --by-hand -s ");
}

// What experiments/try shows, as the README gives it, in gdb; in lldb, its
// line that names the debugger says lldb.
std::string
as_tried(std::string shown, bool lldb)
{
	const std::string in_gdb = "The walkthrough, in gdb:";
	auto at = shown.find(in_gdb);
	if (lldb && at != std::string::npos)
		shown.replace(at, in_gdb.size(), "The walkthrough, in lldb:");
	return shown;
}

// This PATH as on a machine without the command `hidden`: each of its
// folders in its place, made again in `under` of links to all it holds but
// that command, so that a folder the launcher leaves out (another Python's)
// is still told apart.
std::string
path_without(const child::folder &under, const std::string &hidden)
{
	const char *inherited = std::getenv("PATH");
	std::istringstream folders(inherited == nullptr ? "/usr/bin:/bin" : inherited);
	std::string path;
	int n = 0;
	for (std::string folder; std::getline(folders, folder, ':');) {
		std::error_code e;
		fs::directory_iterator all(folder, e);
		if (e)
			continue;
		auto again = fs::path(under.path()) / std::to_string(n++);
		fs::create_directory(again);
		for (const auto &f : all) {
			auto name = f.path().filename();
			if (name != hidden && !fs::is_directory(f.path(), e) &&
			    ::access(f.path().c_str(), X_OK) == 0)
				fs::create_symlink(f.path(), again / name);
		}
		path += (path.empty() ? "" : ":") + again.string();
	}
	return path;
}

// How long a block may take: by what it runs.
std::chrono::milliseconds
limit_for(const std::string &text)
{
	auto lines = readme::lines_of(text);
	auto any = [&](auto pred) { return std::any_of(lines.begin(), lines.end(), pred); };
	if (contains(text, "cmake "))
		return build_limit;
	if (any([](const std::string &l) {
		    return starts_with(l, "experiments/try") || starts_with(l, "exercises/check");
	    }))
		return watched_build_limit;
	if (any([](const std::string &l) {
		    std::istringstream words(l);
		    for (std::string w; words >> w;)
			    if (w == "gdb" || w == "lldb" || w == "walkthrough/run")
				    return true;
		    return false;
	    }))
		return debugger_limit;
	return program_limit;
}

bool
has_block(const std::vector<readme::block> &page, const char *kind, const std::string &name)
{
	return std::any_of(page.begin(), page.end(), [&](const readme::block &b) {
		return b.kind == kind && b.name == name;
	});
}

bool
has_block(const char *kind, const std::string &name)
{
	return has_block(readme::blocks(), kind, name);
}

// The first line where what the terminal showed and what the README shows
// part, counted in the README's text, with both lines as they are shown.
std::string
first_difference(const std::string &got, const std::string &want)
{
	auto g = readme::lines_of(got);
	auto w = readme::lines_of(want);
	std::size_t i = 0;
	while (i < g.size() && i < w.size() && g[i] == w[i])
		i++;
	auto line = [](const std::vector<std::string> &l, std::size_t n) {
		return n < l.size() ? "`" + l[n] + "`" : std::string("nothing more");
	};
	return "at its line " + std::to_string(i + 1) + ", the terminal showed " + line(g, i) +
	       " where the README shows " + line(w, i);
}

::testing::AssertionResult
same(const std::string &got, const std::string &want, const std::string &where)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << where << ": " << first_difference(got, want) << "; the terminal showed\n"
	       << got << "where the README shows\n"
	       << want;
}

::testing::AssertionResult
status_is(const answer &a, int status, const std::string &where)
{
	if (a.status == status)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << where << ": status " << a.status << ", not " << status << "\n"
	       << a.out << a.err;
}

std::string
where(const readme::block &b)
{
	return "README.md:" + std::to_string(b.line);
}

// Where line `i` (from 0) of a block's text is: the text starts after the
// marker's line and the fence's.
std::string
where(const readme::block &b, std::size_t i)
{
	return "README.md:" + std::to_string(static_cast<std::size_t>(b.line) + 2 + i);
}

// A session's facts as the terminal shows them (a tab as the blanks to its
// stop).
readme::session
as_shown(child::screen &s, readme::session facts)
{
	for (auto &fact : facts.facts)
		for (auto &f : fact.forms)
			f = shown_as_errors(s, f);
	return facts;
}

// Another Python first on PATH, as a learner's virtual environment puts it,
// one without the system's packages: the folder to put first.
std::string
fake_venv(const std::string &dir)
{
	auto venv = fs::path(dir) / ".venv";
	fs::create_directories(venv / "bin");
	std::ofstream(venv / "pyvenv.cfg")
		<< "home = /usr/bin\ninclude-system-site-packages = false\n";
	fs::create_symlink("/usr/bin/python3", venv / "bin" / "python3");
	fs::create_symlink("python3", venv / "bin" / "python");
	return (venv / "bin").string();
}

// A learner going through the README in a copy of the tree, with one shell;
// with `path`, a PATH without gdb, the learner who has lldb only, who passes
// over the blocks that name gdb. The page is the README's blocks, or those
// of the copy's own README where it is another.
class learner {
public:
	explicit learner(const std::string &dir, const std::string &path = "",
			 const std::vector<readme::block> &page = readme::blocks())
	    : dir_(dir), sh_(dir, fake_venv(dir), path),
	      source_(readme::slurp(dir + "/src/callback.cpp")), gdb_(path.empty()), page_(page)
	{
		sh_.about("the shell's start");
		(void)sh_.done(start_limit);
	}

	// Does what block `i` of the page says (a session takes the block after
	// it too); whatever fails, the shell is at its prompt again for the next.
	::testing::AssertionResult follow(std::size_t &i);
	[[nodiscard]] const std::vector<readme::block> &page() const { return page_; }
	// The longest any wait may take, whatever its own limit.
	void cap(std::chrono::milliseconds most) { sh_.cap(most); }
	[[nodiscard]] bool lldb_skipped() const { return lldb_skipped_; }

private:
	::testing::AssertionResult quick_start(const readme::block &b);
	::testing::AssertionResult shell_block(const readme::block &b);
	::testing::AssertionResult tried(const readme::block &b, const answer &a,
					 const std::string &here);
	::testing::AssertionResult run_by_hand(const readme::block &b, const answer &a,
					       const std::string &here);
	static ::testing::AssertionResult ran_file(const answer &a, const std::string &here);
	::testing::AssertionResult session(const readme::block &start, const readme::block &typed);
	::testing::AssertionResult terminal(const readme::block &b);
	std::string expected(const std::string &text) { return shown_as_errors(screen_, text); }

	std::string dir_;
	shell sh_;
	child::screen screen_;  // for what the README shows, as a terminal would show it
	std::string source_;    // src/callback.cpp as the copy started
	bool gdb_;
	bool lldb_ = child::lldb_missing().empty();
	bool lldb_skipped_ = false;
	const std::vector<readme::block> &page_;
};

::testing::AssertionResult
learner::follow(std::size_t &i)
{
	const auto &all = page_;
	const auto &b = all[i];
	sh_.about(where(b));
	auto ok = ::testing::AssertionSuccess();
	if (b.kind == "quick-start" && b.name.empty())
		ok = quick_start(b);
	else if (b.kind == "terminal")
		ok = terminal(b);
	else if (b.kind == "shell") {
		auto lines = readme::lines_of(b.text);
		bool starts_session = i + 1 < all.size() && (all[i + 1].kind == "gdb-session" ||
							     all[i + 1].kind == "lldb-session");
		if (!lldb_ && std::any_of(lines.begin(), lines.end(), is_lldb)) {
			lldb_skipped_ = true;
			i += starts_session ? 1 : 0;
			return ok;
		}
		if (!gdb_ && std::any_of(lines.begin(), lines.end(), is_gdb)) {
			i += starts_session ? 1 : 0;
			return ok;
		}
		ok = starts_session ? session(b, all[++i]) : shell_block(b);
	}
	sh_.recover();
	return ok;
}

// Its test command, the block after it, is this test's own: CI runs it. The
// run it ends with, Enter pressed at each wait, is the one the page's
// terminal block shows.
::testing::AssertionResult
learner::quick_start(const readme::block &b)
{
	if (readme::lines_of(b.text).size() != 1)
		return ::testing::AssertionFailure() << where(b) << ": not one command";
	sh_.paste(b.text);
	auto a = sh_.done(build_limit);
	auto ok = status_is(a, 0, where(b));
	if (!ok)
		return ok;
	auto shown = readme::find(page_, "terminal");
	auto lines = readme::lines_of(shown.text);
	std::string run;
	for (std::size_t i = 1; i + 1 < lines.size(); i++)
		run += lines[i] + "\n";
	auto want = expected(run);
	if (run.empty() || !ends_with(a.out, want)) {
		// The run is the end of what the block showed, after the build's lines.
		auto got = readme::lines_of(a.out);
		auto n = std::min(got.size(), readme::lines_of(want).size());
		std::string tail;
		for (auto l = got.end() - static_cast<std::ptrdiff_t>(n); l != got.end(); l++)
			tail += *l + "\n";
		return ::testing::AssertionFailure()
		       << where(b) << ": the program's run is not the one " << where(shown)
		       << " shows: " << first_difference(tail, want) << "; the terminal showed\n"
		       << a.out << "where the run ends, in the README,\n"
		       << want;
	}
	return ok;
}

// What experiments/try printed, and the source as it was.
::testing::AssertionResult
learner::tried(const readme::block &b, const answer &a, const std::string &here)
{
	auto shown = readme::find(page_, "try", b.name).text;
	shown = as_tried(shown.substr(shown.find('\n') + 1),
			 !gdb_ || is_lldb(readme::lines_of(b.text).back()));
	auto ok = status_is(a, 0, here);
	if (ok)
		ok = same(a.out, expected(shown), here);
	if (ok && readme::slurp(dir_ + "/src/callback.cpp") != source_)
		return ::testing::AssertionFailure() << here << ": src/callback.cpp was changed";
	return ok;
}

// A session by hand run whole: what its notes say, and nothing asked.
::testing::AssertionResult
learner::run_by_hand(const readme::block &b, const answer &a, const std::string &here)
{
	const auto &all = readme::sessions();
	auto facts = std::find_if(all.begin(), all.end(),
				  [&](const readme::session &s) { return s.source == b.name; });
	auto ok = status_is(a, 0, here);
	if (ok && facts == all.end())
		return ::testing::AssertionFailure() << here << ": no session " << b.name;
	if (ok && contains(a.out, "(y or n)"))
		return ::testing::AssertionFailure() << here << ": a question:\n" << a.out;
	return ok ? readme::shows_facts(a.out, as_shown(screen_, *facts)) << " (" << here << ")"
		  : ok;
}

// Another file of commands run whole by the launcher, the disassembly in
// lldb: it ran, with lldb's Python found, and so with no traceback.
::testing::AssertionResult
learner::ran_file(const answer &a, const std::string &here)
{
	auto ok = status_is(a, 0, here);
	if (ok && !a.err.empty())
		return ::testing::AssertionFailure() << here << ": on standard error: " << a.err;
	if (ok && (contains(a.out, "Traceback") || !contains(a.out, "`main:\n")))
		return ::testing::AssertionFailure()
		       << here << ": no disassembly of main, or a traceback:\n"
		       << a.out;
	return ok;
}

::testing::AssertionResult
learner::shell_block(const readme::block &b)
{
	auto lines = readme::lines_of(b.text);
	sh_.paste(b.text);
	auto a = sh_.done(limit_for(b.text));
	auto here = where(b) + ": " + lines.back();
	if (has_block(page_, "try", b.name))
		return tried(b, a, here);
	if (starts_with(b.name, "by-hand-"))
		return run_by_hand(b, a, here);
	if (runs_file(lines.back()))
		return ran_file(a, here);
	if (is_walkthrough(lines.back())) {
		auto ok = same(a.out, expected(readme::find(page_, "walkthrough").text), here);
		if (ok)
			ok = status_is(a, 0, here);
		if (ok && !a.err.empty())
			return ::testing::AssertionFailure()
			       << here << ": on standard error: " << a.err;
		return ok;
	}
	if (starts_with(lines.back(), "exercises/check ")) {
		// Before the learner has changed anything, every exercise is still to do.
		auto ok = status_is(a, 1, here);
		if (ok && !contains("\n" + a.out, "\nnot met: "))
			return ::testing::AssertionFailure() << here << ": no property not met:\n"
							     << a.out;
		return ok;
	}
	auto ok = status_is(a, 0, here);
	if (ok && has_block(page_, "output", b.name))
		return same(a.out + a.err, expected(readme::find(page_, "output", b.name).text),
			    here);
	return ok;
}

// A debugger started by the last line of `start`, pasted, then `typed` at its
// prompt one line at a time.
::testing::AssertionResult
learner::session(const readme::block &start, const readme::block &typed)
{
	auto here = where(typed);
	const auto &all = readme::sessions();
	auto facts = std::find_if(all.begin(), all.end(),
				  [&](const readme::session &s) { return s.block == typed.kind; });
	auto commands = readme::lines_of(typed.text);
	if (facts == all.end() || commands.empty() || commands.back() != "quit")
		return ::testing::AssertionFailure() << here << ": a session that ends with quit";
	std::string prompt = facts->lldb ? "(lldb) " : "(gdb) ";
	auto resumes = [](const std::string &c) {
		return c == "run </dev/null" || c == "continue" || starts_with(c, "process launch");
	};
	const auto shown = as_shown(screen_, *facts);
	// Each fact is owed by a line the session types.
	auto unowed =
		std::find_if(shown.facts.begin(), shown.facts.end(), [&](const readme::fact &f) {
			return std::count(commands.begin(), commands.end(), f.line) < f.nth;
		});
	if (unowed != shown.facts.end())
		return ::testing::AssertionFailure()
		       << here << ": the session types `" << unowed->line << "` fewer than "
		       << unowed->nth << " times, and its answer should show "
		       << ::testing::PrintToString(unowed->forms);
	std::string screen;
	// The debugger starts once the block's commands before it are done.
	sh_.paste(start.text);
	auto ok = sh_.prompted(prompt, false, limit_for(start.text), screen, "");
	if (!ok)
		return ok << " (" << here << ")";
	// Each line judged by its answer, once the prompt after it is back:
	// then nothing more comes of it.
	for (std::size_t i = 0; i + 1 < commands.size(); i++) {
		const auto &line = commands[i];
		auto at = where(typed, i) + ", `" + line + "`";
		auto from = screen.size();
		ok = sh_.at_prompt(line, prompt, resumes(line), screen);
		if (ok) {
			auto nth = std::count(commands.begin(),
					      commands.begin() + static_cast<std::ptrdiff_t>(i) + 1,
					      line);
			ok = readme::answers(screen.substr(from), shown, line,
					     static_cast<int>(nth));
		}
		if (!ok)
			return ok << " (" << at << ")";
	}
	sh_.type(commands.back() + "\r");
	auto end = sh_.done(program_limit);
	screen += end.out;
	ok = status_is(end, 0, here);
	if (ok && !end.err.empty())
		return ::testing::AssertionFailure()
		       << here << ": an error in the session: " << end.err;
	if (ok && contains(screen, "(y or n)"))
		return ::testing::AssertionFailure() << here << ": a question in the session:\n"
						     << screen;
	return ok;
}

// A session at the terminal, typed: "$ COMMAND", the lines shown, an empty
// line for each Enter typed at a wait, and "$" or what the shell says of a
// signal.
::testing::AssertionResult
learner::terminal(const readme::block &b)
{
	auto lines = readme::lines_of(b.text);
	if (lines.size() < 2 || lines.front().rfind("$ ", 0) != 0)
		return ::testing::AssertionFailure() << where(b) << ": no command";
	sh_.type(lines.front().substr(2) + "\r");
	for (std::size_t i = 1; i + 1 < lines.size(); i++)
		if (auto ok = readme::step(sh_, lines[i]); !ok)
			return ok << " (" << where(b) << ", at " << where(b, i) << ")";
	// No Enter here: the README's lines are all typed.
	auto a = sh_.done(program_limit, false);
	if (a.waits)
		return ::testing::AssertionFailure()
		       << where(b) << ": the program still waits for input after the last line; "
		       << "shown after it: " << ::testing::PrintToString(a.out);
	if (!a.out.empty())
		return ::testing::AssertionFailure()
		       << where(b) << ": shown after the last line: " << a.out;
	if (lines.back() == "$")
		return status_is(a, 0, where(b));
	if (!contains(a.err, lines.back().c_str()))
		return ::testing::AssertionFailure()
		       << where(b) << ": the shell did not say " << lines.back() << ": " << a.err;
	return ::testing::AssertionSuccess();
}

// The copy is gone when the test ends, a copy cut short too.
class fresh_tree {
public:
	fresh_tree() { fresh_copy(dir_.path()); }
	[[nodiscard]] const std::string &path() const { return dir_.path(); }

private:
	child::folder dir_;
};

// Why the whole lesson cannot be entered here, or "": the build, the
// source, the debugger its route takes (what says it is missing), CMake.
std::string
lesson_skipped(const std::string &debugger_missing)
{
#ifdef CALLBACK_LESSON
	constexpr bool lesson_build = true;
#else
	constexpr bool lesson_build = false;
#endif
	constexpr int presets = 325;
	if (!lesson_build)
		return "the lesson is checked in the test preset's build";
	if (auto bound = lesson_source::bound(); !bound.empty())
		return bound;
	if (!debugger_missing.empty())
		return debugger_missing;
	if (cmake_version() < presets)
		return "the README's commands use CMake presets, which need CMake 3.25";
	return "";
}

TEST(Lesson, EveryBlockEnteredInPageOrder)
{
	if (auto why = lesson_skipped(child::gdb_missing()); !why.empty())
		GTEST_SKIP() << why;
	fresh_tree tree;
	learner l(tree.path());
	for (std::size_t i = 0; i < l.page().size(); i++)
		EXPECT_TRUE(l.follow(i));
	if (l.lldb_skipped())
		GTEST_SKIP() << "all but the lldb blocks passed; " << child::lldb_missing();
}

// The same, by a learner with lldb and no gdb, as on a Mac: each block but
// those that name gdb, in page order, the experiments and the exercises
// watched in lldb, which the tools take where gdb is missing.
TEST(Lesson, LldbRouteEnteredWithoutGdb)
{
	if (auto why = lesson_skipped(child::lldb_missing()); !why.empty())
		GTEST_SKIP() << why;
	fresh_tree tree;
	const child::folder bin;
	learner l(tree.path(), path_without(bin, "gdb"));
	for (std::size_t i = 0; i < l.page().size(); i++)
		EXPECT_TRUE(l.follow(i));
}

// A lesson changed by a maintainer in the source and its listing alike, and
// nowhere else on the page: the first block that then shows another screen
// than the page's fails as soon as it has ended, naming its line and showing
// what the terminal showed; a debugger's session, at the prompt after the
// line whose answer is another. No wait runs to its own limit: each is held
// to a minute, which a block that only fails never needs.
struct changed_case {
	const char *name;
	std::vector<std::pair<std::string, std::string>> edits;  // in the source and the listing
	const char *kind;                                        // the block that fails first
	const char *line;  // in a session, the line whose answer is another; or ""
	const char *says;  // what its failure shows
};

// Each edit made once in `text`; false where its text is not there.
bool
edited(std::string &text, const changed_case &c)
{
	for (const auto &[was, now] : c.edits) {
		auto at = text.find(was);
		if (at == std::string::npos)
			return false;
		text.replace(at, was.size(), now);
	}
	return true;
}

// The copy's src/callback.cpp and its README's listing of it, changed alike.
::testing::AssertionResult
changed_alike(const std::string &dir, const changed_case &c)
{
	auto source = readme::slurp(dir + "/src/callback.cpp");
	auto page = readme::slurp(dir + "/README.md");
	auto listing = readme::find("listing", "src/callback.cpp");
	// The listing's text starts after its marker's line and the fence's.
	std::size_t from = 0;
	for (int l = 1; l < listing.line + 2 && from != std::string::npos; l++)
		from = page.find('\n', from) + 1;
	auto shown = page.substr(from, listing.text.size());
	if (shown != listing.text || !edited(source, c) || !edited(shown, c))
		return ::testing::AssertionFailure()
		       << c.name << ": an edit's text is not in the source or its listing";
	page.replace(from, listing.text.size(), shown);
	std::ofstream(dir + "/src/callback.cpp", std::ios::binary) << source;
	std::ofstream(dir + "/README.md", std::ios::binary) << page;
	auto departs = lesson_source::departure(readme::lines_of(shown), readme::lines_of(source));
	if (!departs.empty())
		return ::testing::AssertionFailure()
		       << c.name << ": the copy's source departs from its listing at " << departs;
	return ::testing::AssertionSuccess();
}

// A time as a number a failure prints: milliseconds.
long long
ms(clock::duration d)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What a learner following `page` in `dir` failed at first ("" where
// nothing failed), each wait held to `most`, and how long it took to it.
struct first_failure {
	std::string said;
	clock::duration took{};
};

first_failure
followed(const std::string &dir, const std::vector<readme::block> &page,
	 std::chrono::milliseconds most)
{
	learner l(dir, "", page);
	l.cap(most);
	auto from = clock::now();
	first_failure f;
	::testing::TestPartResultArray failures;
	{
		const ::testing::ScopedFakeTestPartResultReporter caught(
			::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
			&failures);
		for (std::size_t i = 0; i < l.page().size() && f.said.empty(); i++) {
			auto ok = l.follow(i);
			// What the shell reported on its own comes first.
			if (failures.size() > 0)
				f.said = failures.GetTestPartResult(0).message();
			else if (!ok)
				f.said = ok.message();
		}
	}
	f.took = clock::now() - from;
	return f;
}

// Whether a learner following `page` in `dir` fails first with a message that
// holds `at` and `says`, within `most`, and with no wait run to its limit.
::testing::AssertionResult
fails_first(const std::string &dir, const std::vector<readme::block> &page, const std::string &at,
	    const std::string &says, std::chrono::milliseconds most)
{
	auto [said, took] = followed(dir, page, most);
	if (!contains(said, at.c_str()) || !contains(said, says.c_str()))
		return ::testing::AssertionFailure()
		       << "the first failure does not name " << at << " and show " << says << ":\n"
		       << said;
	if (contains(said, " within ") || took >= most)
		return ::testing::AssertionFailure()
		       << "the first failure came after " << ms(took) << " ms, at a limit:\n"
		       << said;
	return ::testing::AssertionSuccess();
}

// Where a changed lesson should fail first: the block, or the line of a
// session.
std::string
first_at(const std::vector<readme::block> &page, const changed_case &c)
{
	auto failing = readme::find(page, c.kind);
	if (*c.line == '\0')
		return where(failing);
	auto lines = readme::lines_of(failing.text);
	auto k = std::find(lines.begin(), lines.end(), c.line) - lines.begin();
	return where(failing, static_cast<std::size_t>(k)) + ", `" + c.line + "`";
}

TEST(Lesson, ChangedLessonFailsAtItsFirstDifference)
{
	if (auto why = lesson_skipped(child::gdb_missing()); !why.empty())
		GTEST_SKIP() << why;
	const auto minute = std::chrono::milliseconds(60s) * child::factor;
	const std::vector<changed_case> cases = {
		// The run waits after lines of another shape: each Enter is still
		// pressed, and the quick start's run is held to the page's.
		{"handler's line",
		 {{"mit %d!\\n", "mit %d\\n"}},
		 "quick-start",
		 "",
		 "the terminal showed `In myfunc() mit 0` where the README shows `In myfunc() mit "
		 "0!`"},
		{"handler's parameter",
		 {{"myfunc(int value)", "myfunc(int v)"}, {"%d!\\n\", value);", "%d!\\n\", v);"}},
		 "gdb-session",
		 "run </dev/null",
		 "Breakpoint 1, myfunc (v=0)"},
	};
	// A lesson of other lines has none of these to change.
	auto source = readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp");
	for (const auto &c : cases)
		for (const auto &e : c.edits)
			if (source.find(e.first) == std::string::npos)
				GTEST_SKIP() << "the lesson's source has no `" << e.first
					     << "`, which the case \"" << c.name << "\" changes";
	for (const auto &c : cases) {
		const fresh_tree tree;
		ASSERT_TRUE(changed_alike(tree.path(), c));
		const auto page = readme::blocks_of(tree.path() + "/README.md");
		EXPECT_TRUE(fails_first(tree.path(), page, first_at(page, c), c.says, minute))
			<< c.name;
	}
}

// A terminal block's lines as a text, its command this build's program.
std::string
on_this_build(std::vector<std::string> lines)
{
	lines.front() = std::string("$ ") + CALLBACK_EXE;
	std::string text;
	for (const auto &l : lines)
		text += l + "\n";
	return text;
}

// The page's terminal block with an Enter more, one fewer, or a line of
// another text, run on this build's program.
std::vector<std::pair<std::string, std::string>>
terminal_cases(const readme::block &shown)
{
	auto lines = readme::lines_of(shown.text);
	auto more = lines;
	more.insert(more.end() - 1, "");
	auto fewer = lines;
	fewer.erase(fewer.end() - 2);
	auto other = lines;
	other[2] += " and more";
	return {
		{on_this_build(more), "the program ended where it should wait for input"},
		{on_this_build(fewer), "the program still waits for input after the last line"},
		{on_this_build(other), "the terminal showed"},
	};
}

// A terminal block whose run is not the program's fails once the program
// has ended or waits with nothing more to show, not at a limit.
TEST(Lesson, TerminalBlockFailsOnceTheRunIsOver)
{
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	auto shown = readme::find("terminal");
	auto lines = readme::lines_of(shown.text);
	ASSERT_GE(lines.size(), 4U) << where(shown);
	ASSERT_EQ(lines.back(), "$") << where(shown);
	ASSERT_EQ(lines[lines.size() - 2], "") << where(shown) << ": no Enter last";
	const auto soon = std::chrono::milliseconds(10s) * child::factor;
	// The page's own run first: each case changes a run that is the program's.
	const fresh_tree unchanged;
	auto as_is = shown;
	as_is.text = on_this_build(lines);
	auto f = followed(unchanged.path(), {as_is}, soon);
	ASSERT_EQ(f.said, "") << where(shown) << ": the README's run is not the program's";
	for (const auto &[text, said] : terminal_cases(shown)) {
		const fresh_tree tree;
		const std::vector<readme::block> page = {{"terminal", "", "console", text, 1}};
		EXPECT_TRUE(fails_first(tree.path(), page, "README.md:1", said, soon)) << text;
	}
}

// A debugger's prompt with a status line below it, drawn as lldb 21 draws
// its own after every key (save the cursor, ESC 7; the line on the
// terminal's last row; restore it, ESC 8), within a scroll region that
// leaves that row out: the prompt is where the cursor is, which is not at
// the end of the bytes. The shell's reading finds it, and the lines typed.
TEST(Lesson, PromptFoundAboveAStatusLine)
{
	shell sh(::testing::TempDir());
	sh.about("the status line fixture");
	(void)sh.done(start_limit);
	sh.paste(std::string("python3 ") + CALLBACK_SOURCE_DIR + "/tests/statusline.py");
	std::string shown;
	const std::string prompt = "(lldb) ";
	ASSERT_TRUE(sh.prompted(prompt, false, program_limit, shown, ""));
	// As bytes, what came ends with the status line and the cursor put back
	// (ESC 8), not with the prompt.
	const std::string put_back{'\x1b', '8'};
	EXPECT_FALSE(ends_with(sh.received(), prompt));
	EXPECT_TRUE(ends_with(sh.received(), put_back)) << ::testing::PrintToString(sh.received());
	ASSERT_TRUE(sh.at_prompt("breakpoint set --name myfunc", prompt, false, shown));
	ASSERT_TRUE(sh.at_prompt("process launch -i /dev/null", prompt, true, shown));
	EXPECT_FALSE(ends_with(sh.received(), prompt));
	sh.type("quit\r");
	auto end = sh.done(program_limit);
	EXPECT_EQ(end.status, 0) << end.err;
	EXPECT_EQ(shown + end.out, "(lldb) breakpoint set --name myfunc\n"
				   "Breakpoint 1: where = callback`myfunc(int) + 15 at "
				   "callback.cpp:23:34, address = 0x0000000000001189\n"
				   "(lldb) process launch -i /dev/null\n"
				   "Process 4242 launched: 'build/debug/callback' (x86_64)\n"
				   "Process 4242 stopped\n"
				   "* thread #1, name = 'callback', stop reason = breakpoint 1.1\n"
				   "(lldb) quit\n");
}

struct wait_case {
	const char *name;
	const char *prompt;
	const char *reply;  // to each line, or "exit"
	const char *err;
	const char *said;  // in the failure, or "" where the wait succeeds
};

// A fake debugger: its prompt, and the same reply to every line.
constexpr const char *fake_debugger = R"(import sys
prompt, reply, err = sys.argv[1:4]
while True:
    sys.stdout.write(prompt)
    sys.stdout.flush()
    line = sys.stdin.readline().strip()
    if line == "quit" or reply == "exit":
        break
    if reply:
        print(reply)
    if err:
        print(err, file=sys.stderr)
)";

// The wait for `continue` at the fake debugger `c`, within `soon` of its start.
::testing::AssertionResult
waited_as_meant(const wait_case &c, const std::string &fake)
{
	// Far below the limit of a line at a debugger's prompt, which the case
	// that waits on is given in place of its own.
	constexpr auto soon = std::chrono::milliseconds(10s);
	constexpr auto short_limit = std::chrono::milliseconds(1s);
	auto quoted = [](const std::string &w) { return "'" + w + "'"; };
	shell sh(::testing::TempDir());
	sh.about(c.name);
	(void)sh.done(start_limit);
	sh.paste("python3 " + fake + " " + quoted(c.prompt) + " " + quoted(c.reply) + " " +
		 quoted(c.err));
	std::string shown;
	if (auto started = sh.prompted(c.prompt, false, program_limit, shown, ""); !started)
		return started;
	sh.type("continue\r");
	auto from = clock::now();
	auto r = sh.prompted(c.prompt, true,
			     contains(c.said, "within") ? short_limit : program_limit, shown,
			     "continue\n");
	auto took = clock::now() - from;
	if (took >= soon)
		return ::testing::AssertionFailure()
		       << "the wait took "
		       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
		       << " ms: " << r.message();
	if (*c.said == '\0')
		return r;
	if (r)
		return ::testing::AssertionFailure() << "the wait succeeded";
	if (!contains(r.message(), c.said) || (*c.err != '\0' && !contains(r.message(), c.err)))
		return ::testing::AssertionFailure() << "not what came: " << r.message();
	return ::testing::AssertionSuccess();
}

// A debugger's wait after a line that resumes the program ends as soon as
// the report it waits for can no longer come, and says what came: a fake
// debugger's prompt back with no report, in gdb (which gives its prompt back
// only once the program has stopped) or after an error, or the debugger
// ended. Where the report comes, it is found; where lldb's prompt alone is
// back, the report may still come, so the wait runs to its limit.
TEST(Lesson, DebuggerWaitEndsWhenNoReportCanCome)
{
	const child::scratch fake(fake_debugger);
	const std::vector<wait_case> cases = {
		{"gdb, nothing", "(gdb) ", "", "", "(gdb) prompt came back without a report"},
		{"gdb, an error", "(gdb) ", "", "The program is not being run.",
		 "prompt came back without a report"},
		{"lldb, an error", "(lldb) ", "", "error: Process must be launched.",
		 "(lldb) prompt came back without a report"},
		{"gdb, ended", "(gdb) ", "exit", "", "the debugger ended after continue"},
		{"lldb, ended", "(lldb) ", "exit", "", "the debugger ended after continue"},
		{"gdb, a stop", "(gdb) ", "Breakpoint 1, myfunc (value=1)", "", ""},
		{"lldb, nothing yet", "(lldb) ", "", "", "within 1 s after continue"},
	};
	for (const auto &c : cases)
		EXPECT_TRUE(waited_as_meant(c, fake.path())) << c.name;
}

// The commands the page names, each typed at bash on a terminal of its own,
// in a copy of the tree, with a virtual environment's Python first on PATH:
// each ends within its limit with what the page says it shows. A command
// that touches the terminal from outside its foreground (a debugger run under
// timeout(1), which puts it in a process group of its own) is stopped there,
// and fails here at once.
struct command_case {
	std::string name;
	std::string line;      // typed at the prompt
	std::string solution;  // a teacher's solution (from the top) applied first, or ""
	bool lldb;
	int status;
	std::string shown;  // all it shows, or "" where its lines are judged instead
	std::string one;    // what one line starts with
	std::string none;   // what no line starts with
	std::chrono::milliseconds limit;
};

void
PrintTo(const command_case &c, std::ostream *os)
{
	*os << c.line;
}

// "try store-first lldb" as "TryStoreFirstLldb".
std::string
camel(const std::string &words)
{
	std::string name;
	bool up = true;
	for (char c : words) {
		if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
			up = true;
			continue;
		}
		name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
		up = false;
	}
	return name;
}

// "experiments/try NAME" as "experiments/try -d lldb NAME", as the page says.
std::string
with_lldb(const std::string &line)
{
	auto space = line.find(' ');
	return line.substr(0, space + 1) + "-d lldb " + line.substr(space + 1);
}

// The commands of the page's one-line shell blocks that run the walkthrough,
// an experiment or an exercise's check, each also as the page says to run it
// in lldb.
std::vector<command_case>
page_commands()
{
	std::vector<command_case> all;
	auto both = [&](const std::string &line, const std::string &name, auto make) {
		all.push_back(make(line, camel(name + " gdb"), false));
		all.push_back(make(with_lldb(line), camel(name + " lldb"), true));
	};
	const auto &blocks = readme::blocks();
	for (std::size_t i = 0; i < blocks.size(); i++) {
		const auto &b = blocks[i];
		auto lines = readme::lines_of(b.text);
		// A debugger started for a session, or a session run whole, is not the walkthrough.
		bool session = starts_with(b.name, "by-hand-") ||
			       (i + 1 < blocks.size() && ends_with(blocks[i + 1].kind, "-session"));
		if (b.kind != "shell" || lines.size() != 1 || session)
			continue;
		const auto &line = lines.front();
		// Its lldb case is made from the gdb line's, but for the walkthrough's.
		if (runs_file(line) || (is_lldb(line) && !is_walkthrough(line)))
			continue;
		if (is_walkthrough(line)) {
			auto lldb = is_lldb(line);
			all.push_back({camel(std::string("walkthrough ") + (lldb ? "lldb" : "gdb")),
				       line, "", lldb, 0, readme::find("walkthrough").text, "", "",
				       debugger_limit});
		} else if (has_block("try", b.name)) {
			auto shown = readme::find("try", b.name).text;
			shown = shown.substr(shown.find('\n') + 1);
			both(line, "try " + b.name,
			     [&](const std::string &l, const std::string &n, bool lldb) {
				     return command_case{n,    l,  "",
							 lldb, 0,  as_tried(shown, lldb),
							 "",   "", watched_build_limit};
			     });
		} else if (starts_with(line, "exercises/check ")) {
			auto exercise = line.substr(line.rfind(' ') + 1);
			auto solution = "teacher/solutions/" + exercise + ".patch";
			both(line, "check " + exercise + " solved",
			     [&](const std::string &l, const std::string &n, bool lldb) {
				     return command_case{n,       l,           solution,
							 lldb,    0,           "",
							 "met: ", "not met: ", watched_build_limit};
			     });
			both(line, "check " + exercise + " unchanged",
			     [&](const std::string &l, const std::string &n, bool lldb) {
				     return command_case{n,           l,  "",
							 lldb,        1,  "",
							 "not met: ", "", watched_build_limit};
			     });
		}
	}
	return all;
}

// The README's line with the block that names the command, or the block that
// names it with gdb, which the page says -d lldb may replace.
std::string
page_line(const std::string &command)
{
	auto gdb = command;
	auto lldb = gdb.find("-d lldb ");
	if (lldb != std::string::npos)
		gdb.erase(lldb, std::strlen("-d lldb "));
	for (const auto &name : {command, gdb})
		for (const auto &b : readme::of_kind("shell")) {
			auto lines = readme::lines_of(b.text);
			if (std::find(lines.begin(), lines.end(), name) != lines.end())
				return where(b);
		}
	return "README.md";
}

class AtATerminal : public ::testing::TestWithParam<command_case> {};

// A copy of the tree as the learner has it when the command is typed.
::testing::AssertionResult
prepared(const fresh_tree &tree, const command_case &c)
{
	// The debug preset's build, as the page has it made before.
	fs::create_directories(tree.path() + "/build/debug");
	fs::copy_file(CALLBACK_WATCHED, tree.path() + "/build/debug/callback");
	if (c.solution.empty())
		return ::testing::AssertionSuccess();
	child::setup s;
	s.program = CALLBACK_PATCH;
	auto patch = std::string(CALLBACK_SOURCE_DIR) + "/" + c.solution;
	s.args = {"--quiet", "-d", tree.path(), "-p1", "-i", patch};
	auto r = child::run(s);
	if (child::describe(r.status) == "exit 0")
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << c.solution << ": " << r.out << r.err;
}

::testing::AssertionResult
shows_as_told(const command_case &c, const answer &a)
{
	child::screen s;
	if (!c.shown.empty() && a.out != shown_as_errors(s, c.shown))
		return ::testing::AssertionFailure() << "the terminal showed\n"
						     << a.out << "where the README shows\n"
						     << c.shown;
	auto lines = readme::lines_of(a.out);
	auto starts = [&](const std::string &start) {
		return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
			return starts_with(l, start.c_str());
		});
	};
	if (lines.empty() || !starts(c.one))
		return ::testing::AssertionFailure() << "no line starts " << c.one << ":\n"
						     << a.out;
	if (!c.none.empty() && starts(c.none))
		return ::testing::AssertionFailure() << "a line starts " << c.none << ":\n"
						     << a.out;
	return ::testing::AssertionSuccess();
}

TEST_P(AtATerminal, EndsWithWhatThePageShows)
{
#ifndef CALLBACK_LESSON
	GTEST_SKIP() << "the lesson is checked in the test preset's build";
#endif
	if (auto bound = lesson_source::bound(); !bound.empty())
		GTEST_SKIP() << bound;
	const auto &c = GetParam();
	auto missing = c.lldb ? child::lldb_missing() : child::gdb_missing();
	if (!missing.empty())
		GTEST_SKIP() << missing;
	if (auto gone = child::solution_missing(c.solution); !gone.empty())
		GTEST_SKIP() << gone;
	fresh_tree tree;
	ASSERT_TRUE(prepared(tree, c));
	shell sh(tree.path(), fake_venv(tree.path()));
	auto here = page_line(c.line) + ": " + c.line;
	sh.about(here);
	(void)sh.done(start_limit);
	sh.type(c.line + "\r");
	auto a = sh.done(c.limit);
	EXPECT_EQ(a.status, c.status) << here << "\n" << a.out << a.err;
	EXPECT_EQ(a.err, "") << here;
	EXPECT_TRUE(shows_as_told(c, a)) << here;
}

INSTANTIATE_TEST_SUITE_P(Lesson, AtATerminal, ::testing::ValuesIn(page_commands()),
			 [](const ::testing::TestParamInfo<command_case> &p) {
				 return p.param.name;
			 });

}  // namespace
