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
// README.md; one that hangs is ended within seconds and the rest still run.
// The quick start's test command is this test's own; CI runs it.

#include "child.hpp"
#include "readme.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A block that builds (cmake) on a loaded machine, and any other: a run, a
// compile of one file, a walkthrough, one debugger command.
constexpr auto build_limit = std::chrono::milliseconds(300s);
constexpr auto quick_limit = std::chrono::milliseconds(20s);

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

std::string
terminal_text(const std::string &raw)
{
	std::string t;
	for (std::size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\r')
			continue;
		// Escape sequences (a terminal's modes, colours) are not text.
		if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
			i += 2;
			while (i < raw.size() && (raw[i] < '@' || raw[i] > '~'))
				i++;
			continue;
		}
		t += raw[i];
	}
	return t;
}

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

// Whether a callback in the terminal's foreground waits for input.
bool
callback_waits(int master)
{
	pid_t fg = ::tcgetpgrp(master);
	if (fg <= 0)
		return false;
	fs::directory_iterator procs("/proc");
	return std::any_of(begin(procs), end(procs), [&](const fs::directory_entry &e) {
		std::ifstream stat(e.path() / "stat");
		std::string pid;
		std::string comm;
		std::string state;
		pid_t ppid = 0;
		pid_t pgrp = 0;
		return stat >> pid >> comm >> state >> ppid >> pgrp && pgrp == fg &&
		       comm == "(callback)" && state == "S";
	});
}

// What a block did: what the terminal showed, what came on standard error,
// and the status of its last command.
struct answer {
	std::string out;
	std::string err;
	int status = -1;
};

class shell {
public:
	explicit shell(const std::string &dir);
	~shell();
	shell(const shell &) = delete;
	shell &operator=(const shell &) = delete;

	// Pastes a block at the shell's prompt, as a terminal does, and presses Enter.
	void paste(const std::string &text);
	// Waits for the next prompt, pressing Enter whenever a callback waits at
	// the terminal after a line of its own. At `limit` it fails, ends what
	// runs in the terminal's foreground, and waits for the prompt after it.
	answer done(std::chrono::milliseconds limit);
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

private:
	void fill(clock::time_point deadline);
	void end_foreground();
	pid_t pid_ = -1;
	int master_ = -1;
	int err_ = -1;
	std::string screen_;
	std::size_t seen_ = 0;
	std::string errors_;
	std::size_t errors_seen_ = 0;
	bool at_prompt_ = false;
};

shell::shell(const std::string &dir)
{
	std::array<int, 2> p{};
	if (::pipe2(p.data(), O_CLOEXEC) != 0)
		throw std::system_error(errno, std::generic_category(), "pipe2");
	// Wide and tall enough that no debugger pages or wraps.
	constexpr unsigned short size = 500;
	winsize ws{};
	ws.ws_row = size;
	ws.ws_col = size;
	// The learner's environment, less what would change the shell's prompt or
	// what lldb is given: the README's commands must carry what they need.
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
	// Not in PS1: readline draws the prompt again as it takes a paste.
	env.emplace_back(std::string("PROMPT_COMMAND=printf '") + mark_open + "%s" + mark_close +
			 "' \"$?\" >&2");
	env.push_back(std::string("PS1=") + shell_prompt);
	env.emplace_back("PS2=");
	// A terminal that has bracketed paste, as a learner's has.
	env.emplace_back("TERM=xterm");
	env.emplace_back("HISTFILE=");
	std::vector<std::string> argv{"/bin/bash", "--norc", "--noprofile", "-i"};
	auto args = child::c_strings(argv);
	auto envp = child::c_strings(env);
	pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
	if (pid_ < 0)
		throw std::system_error(errno, std::generic_category(), "forkpty");
	if (pid_ == 0) {
		constexpr int cannot_run = 126;
		if (::dup2(p[1], STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0)
			::_exit(cannot_run);
		(void)::signal(SIGPIPE, SIG_DFL);
		::execve(args[0], args.data(), envp.data());
		::_exit(cannot_run);
	}
	(void)::close(p[1]);
	err_ = p[0];
	(void)::fcntl(master_, F_SETFD, FD_CLOEXEC);
	for (int n : {master_, err_})
		child::set_nonblocking(n);
}

shell::~shell()
{
	if (pid_ > 0) {
		// A debugger, or the program it runs, may hold the foreground.
		pid_t fg = ::tcgetpgrp(master_);
		if (fg > 0 && fg != pid_)
			(void)::kill(-fg, SIGKILL);
		int status = 0;
		(void)::kill(pid_, SIGKILL);
		while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
	}
	for (int n : {master_, err_})
		if (n >= 0)
			(void)::close(n);
}

// Reads what has come, waiting at most until `deadline` and a tick.
void
shell::fill(clock::time_point deadline)
{
	std::array<pollfd, 2> p{{{master_, POLLIN, 0}, {err_, POLLIN, 0}}};
	constexpr auto tick = 20ms;
	auto wait = std::min<clock::duration>(
		tick, std::max<clock::duration>(deadline - clock::now(), 0ms));
	int rc = ::poll(
		p.data(), p.size(),
		static_cast<int>(
			std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
	if (rc < 0 && errno != EINTR)
		throw std::system_error(errno, std::generic_category(), "poll");
	if (p[0].revents != 0)
		(void)child::drain(master_, screen_);
	if (p[1].revents != 0)
		(void)child::drain(err_, errors_);
}

// Kills whatever holds the terminal's foreground, a debugger and the program
// it runs alike, until the shell has it again.
void
shell::end_foreground()
{
	auto deadline = clock::now() + child::patience;
	for (pid_t fg = ::tcgetpgrp(master_); fg > 0 && fg != pid_ && clock::now() < deadline;
	     fg = ::tcgetpgrp(master_)) {
		(void)::kill(-fg, SIGKILL);
		fill(clock::now() + 50ms);
	}
}

// Not const, though it changes no member: typing changes the terminal.
void
shell::type(const std::string &keys)  // NOLINT(readability-make-member-function-const)
{
	at_prompt_ = false;
	child::write_all(master_, keys);
}

void
shell::paste(const std::string &text)
{
	std::string keys = paste_open;
	for (char c : text)
		keys += c == '\n' ? '\r' : c;
	type(keys + paste_close + "\r");
}

answer
shell::done(std::chrono::milliseconds limit)
{
	answer a;
	auto deadline = clock::now() + limit;
	auto entered = screen_.size();
	for (;;) {
		auto open = errors_.find(mark_open, errors_seen_);
		auto close = open == std::string::npos ? open : errors_.find(mark_close, open);
		if (close != std::string::npos) {
			// What came on standard error after readline handed the line over.
			auto from = errors_.rfind(editing_off, open);
			from = from == std::string::npos || from < errors_seen_
				       ? errors_seen_
				       : from + std::strlen(editing_off);
			a.err = terminal_text(errors_.substr(from, open - from));
			a.status = std::stoi(errors_.substr(open + 1, close - open - 1));
			// A learner pastes once the prompt is there, when readline takes
			// the keys; before, the terminal would echo them itself.
			auto ready = clock::now() + child::patience;
			while (errors_.find(shell_prompt, close) == std::string::npos &&
			       clock::now() < ready)
				fill(ready);
			auto shown = errors_.find(shell_prompt, close);
			if (shown == std::string::npos)
				ADD_FAILURE() << "no prompt after the status";
			errors_seen_ = shown == std::string::npos
					       ? close + 1
					       : shown + std::strlen(shell_prompt);
			a.out = terminal_text(screen_.substr(seen_));
			seen_ = screen_.size();
			at_prompt_ = true;
			return a;
		}
		if (clock::now() >= deadline) {
			ADD_FAILURE()
				<< "no prompt within "
				<< std::chrono::duration_cast<std::chrono::seconds>(limit).count()
				<< " s, so it was ended; the terminal showed:\n"
				<< terminal_text(screen_.substr(seen_));
			end_foreground();
			deadline = clock::now() + child::patience;
			limit = child::patience;
			continue;
		}
		fill(deadline);
		// The program's own line, then its wait: the Enter it waits for.
		if (screen_.find("!\r\n", entered) != std::string::npos &&
		    callback_waits(master_)) {
			child::write_all(master_, "\r");
			entered = screen_.size();
		}
	}
}

void
shell::recover()
{
	if (at_prompt_)
		return;
	end_foreground();
	(void)done(child::patience);
}

::testing::AssertionResult
shell::at_prompt(const std::string &line, const std::string &prompt, bool resumes,
		 std::string &shown)
{
	type(line + "\r");
	return prompted(prompt, resumes, quick_limit, shown, line + "\n");
}

::testing::AssertionResult
shell::prompted(const std::string &prompt, bool resumes, std::chrono::milliseconds limit,
		std::string &shown, const std::string &after)
{
	auto deadline = clock::now() + limit;
	for (;;) {
		fill(deadline);
		auto text = terminal_text(screen_.substr(seen_));
		// The line echoed (lldb draws its prompt again as the line comes),
		// the report of a stop or of the end, then the prompt again.
		auto echo = text.find(after);
		auto reply = echo == std::string::npos ? std::string()
						       : text.substr(echo + after.size());
		bool reported = !resumes || contains(reply, "stopped") ||
				contains(reply, "Breakpoint ") || contains(reply, "watchpoint") ||
				contains(reply, "exited");
		if (echo != std::string::npos && reported && ends_with(reply, prompt)) {
			seen_ = screen_.size();
			shown += text;
			return ::testing::AssertionSuccess();
		}
		if (clock::now() >= deadline) {
			shown += text;
			return ::testing::AssertionFailure()
			       << "no " << prompt << "prompt within "
			       << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
			       << " s after " << (after.empty() ? "the block\n" : after)
			       << "the terminal showed:\n"
			       << text;
		}
	}
}

::testing::AssertionResult
shell::shows(const std::string &text)
{
	auto deadline = clock::now() + child::patience;
	while (screen_.size() < seen_ + text.size() && clock::now() < deadline)
		fill(deadline);
	auto got = screen_.substr(seen_, text.size());
	if (got == text) {
		seen_ += text.size();
		return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure()
	       << "the terminal showed " << ::testing::PrintToString(got) << " where "
	       << ::testing::PrintToString(text) << " was expected";
}

// The program waits once it sleeps in its read, and has written nothing more.
::testing::AssertionResult
shell::waits()
{
	auto deadline = clock::now() + child::patience;
	while (!callback_waits(master_)) {
		if (clock::now() >= deadline)
			return ::testing::AssertionFailure() << "no callback waits for input";
		fill(std::min(deadline, clock::now() + 20ms));
	}
	fill(clock::now());
	if (screen_.size() > seen_)
		return ::testing::AssertionFailure()
		       << "it wrote " << ::testing::PrintToString(screen_.substr(seen_))
		       << " while it should wait for input";
	return ::testing::AssertionSuccess();
}

// A copy of the source tree as a fresh clone has it: no build.
std::string
fresh_copy()
{
	std::string tmpl = ::testing::TempDir() + "callback-lesson-XXXXXX";
	if (::mkdtemp(tmpl.data()) == nullptr)
		throw std::system_error(errno, std::generic_category(), "mkdtemp");
	for (const auto &e : fs::directory_iterator(CALLBACK_SOURCE_DIR)) {
		auto name = e.path().filename().string();
		if (name == "build" || name == ".git" || name == "out.txt")
			continue;
		fs::copy(e.path(), fs::path(tmpl) / name, fs::copy_options::recursive);
	}
	return tmpl;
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

// The walkthrough commands as the README gives them, in gdb and in lldb.
bool
is_walkthrough(const std::string &line)
{
	return starts_with(line, "gdb -nx -q -batch -x walkthrough/in_gdb.py ") ||
	       contains(line, "command script import walkthrough/in_lldb.py");
}

bool
is_lldb(const std::string &line)
{
	return contains(line, "lldb --no-lldbinit");
}

bool
has_block(const char *kind, const std::string &name)
{
	auto some = readme::of_kind(kind);
	return std::any_of(some.begin(), some.end(),
			   [&](const readme::block &b) { return b.name == name; });
}

::testing::AssertionResult
same(const std::string &got, const std::string &want, const std::string &where)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << where << ": the terminal showed\n"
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

// A learner going through the README in a copy of the tree, with one shell.
class learner {
public:
	explicit learner(const std::string &dir)
	    : dir_(dir), sh_(dir), source_(readme::slurp(dir + "/src/callback.cpp"))
	{
		(void)sh_.done(quick_limit);
	}

	// Does what block `i` says (a session takes the block after it too);
	// whatever fails, the shell is at its prompt again for the next.
	::testing::AssertionResult follow(const std::vector<readme::block> &all, std::size_t &i);
	[[nodiscard]] bool lldb_skipped() const { return lldb_skipped_; }

private:
	::testing::AssertionResult quick_start(const readme::block &b);
	::testing::AssertionResult shell_block(const readme::block &b);
	[[nodiscard]] ::testing::AssertionResult tried(const readme::block &b, const answer &a,
						       const std::string &here) const;
	static ::testing::AssertionResult run_by_hand(const readme::block &b, const answer &a,
						      const std::string &here);
	::testing::AssertionResult session(const readme::block &start, const readme::block &typed);
	::testing::AssertionResult terminal(const readme::block &b);

	std::string dir_;
	shell sh_;
	std::string source_;  // src/callback.cpp as the copy started
	bool lldb_ = child::lldb_missing().empty();
	bool lldb_skipped_ = false;
};

::testing::AssertionResult
learner::follow(const std::vector<readme::block> &all, std::size_t &i)
{
	const auto &b = all[i];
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
		ok = starts_session ? session(b, all[++i]) : shell_block(b);
	}
	sh_.recover();
	return ok;
}

// Its test command, the block after it, is this test's own: CI runs it.
::testing::AssertionResult
learner::quick_start(const readme::block &b)
{
	if (readme::lines_of(b.text).size() != 1)
		return ::testing::AssertionFailure() << where(b) << ": not one command";
	sh_.paste(b.text);
	auto a = sh_.done(build_limit);
	auto ok = status_is(a, 0, where(b));
	if (ok && !contains(a.out, "In myfunc() mit 2!\n"))
		return ::testing::AssertionFailure() << where(b) << ": the program did not run:\n"
						     << a.out;
	return ok;
}

// What experiments/try printed, and the source as it was.
::testing::AssertionResult
learner::tried(const readme::block &b, const answer &a, const std::string &here) const
{
	auto shown = readme::find("try", b.name).text;
	auto ok = status_is(a, 0, here);
	if (ok)
		ok = same(a.out, shown.substr(shown.find('\n') + 1), here);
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
	return ok ? readme::shows_facts(a.out, *facts) << " (" << here << ")" : ok;
}

::testing::AssertionResult
learner::shell_block(const readme::block &b)
{
	auto lines = readme::lines_of(b.text);
	sh_.paste(b.text);
	auto a = sh_.done(contains(b.text, "cmake ") ? build_limit : quick_limit);
	auto here = where(b) + ": " + lines.back();
	if (has_block("try", b.name))
		return tried(b, a, here);
	if (is_walkthrough(lines.back())) {
		auto ok = same(a.out, readme::find("walkthrough").text, here);
		if (ok)
			ok = status_is(a, 0, here);
		if (ok && !a.err.empty())
			return ::testing::AssertionFailure()
			       << here << ": on standard error: " << a.err;
		return ok;
	}
	if (starts_with(b.name, "by-hand-"))
		return run_by_hand(b, a, here);
	if (starts_with(lines.back(), "exercises/check ")) {
		// Before the learner has changed anything, every exercise is still to do.
		auto ok = status_is(a, 1, here);
		if (ok && !contains(a.out, "\nnot met: "))
			return ::testing::AssertionFailure() << here << ": no property not met:\n"
							     << a.out;
		return ok;
	}
	auto ok = status_is(a, 0, here);
	if (ok && has_block("output", b.name))
		return same(a.out + a.err, readme::find("output", b.name).text, here);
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
	std::string screen;
	// The debugger starts once the block's commands before it are done.
	sh_.paste(start.text);
	auto ok = sh_.prompted(prompt, false, build_limit, screen, "");
	for (std::size_t i = 0; ok && i + 1 < commands.size(); i++)
		ok = sh_.at_prompt(commands[i], prompt, resumes(commands[i]), screen);
	if (!ok)
		return ok << " (" << here << ")";
	sh_.type(commands.back() + "\r");
	auto end = sh_.done(quick_limit);
	screen += end.out;
	ok = status_is(end, 0, here);
	if (ok && !end.err.empty())
		return ::testing::AssertionFailure()
		       << here << ": an error in the session: " << end.err;
	if (ok && contains(screen, "(y or n)"))
		return ::testing::AssertionFailure() << here << ": a question in the session:\n"
						     << screen;
	return ok ? readme::shows_facts(screen, *facts) << " (" << here << ")" : ok;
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
	auto ok = ::testing::AssertionSuccess();
	for (std::size_t i = 1; ok && i + 1 < lines.size(); i++)
		ok = readme::step(sh_, lines[i]);
	if (!ok)
		return ok << " (" << where(b) << ")";
	auto a = sh_.done(quick_limit);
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

// The copy is gone when the test ends.
class fresh_tree {
public:
	fresh_tree() : path_(fresh_copy()) {}
	~fresh_tree() { fs::remove_all(path_); }
	fresh_tree(const fresh_tree &) = delete;
	fresh_tree &operator=(const fresh_tree &) = delete;
	[[nodiscard]] const std::string &path() const { return path_; }

private:
	std::string path_;
};

TEST(Lesson, EveryBlockEnteredInPageOrder)
{
#ifndef CALLBACK_LESSON
	GTEST_SKIP() << "the lesson is checked in the test preset's build";
#endif
	if (!child::gdb_missing().empty())
		GTEST_SKIP() << child::gdb_missing();
	constexpr int presets = 325;
	if (cmake_version() < presets)
		GTEST_SKIP() << "the README's commands use CMake presets, which need CMake 3.25";
	fresh_tree tree;
	learner l(tree.path());
	const auto &all = readme::blocks();
	for (std::size_t i = 0; i < all.size(); i++)
		EXPECT_TRUE(l.follow(all, i));
	if (l.lldb_skipped())
		GTEST_SKIP() << "all but the lldb blocks passed; " << child::lldb_missing();
}

}  // namespace
