// The README's lesson as a learner meets it: every command block pasted as it
// stands, in page order, into one shell on a pseudo-terminal, in a copy of the
// source tree, the debugger sessions typed at the debuggers' prompts
//
// The shell is bash, its state carried from block to block as a learner's is.
// What each command prints is held to the blocks that show it: the
// transcripts, the runs, the examples' output and the sessions' facts. After
// an experiment is taken out again, the walkthrough must tell the unchanged
// program's story once more. The quick start's test command is this test's
// own; CI runs it.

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

// A build, a debugger or a compiler, on a loaded machine.
constexpr auto limit = 300s;

// bash writes its prompt on standard error; this one says the last status.
constexpr char prompt_open = '\x1e';
constexpr char prompt_close = '\x1f';

std::string
terminal_text(const std::string &raw)
{
	std::string t;
	for (std::size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\r')
			continue;
		// Escape sequences (a terminal's modes) are not text.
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

// What a command did: what the terminal showed after its echo, what came
// on standard error, and its status.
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

	// Types a line at the shell's prompt and waits for the next prompt,
	// pressing Enter whenever a callback waits at the terminal.
	answer command(const std::string &line);
	// Types a line at a debugger's prompt and waits until the prompt is back
	// and the terminal quiet.
	std::string at_prompt(const std::string &line, const std::string &prompt);
	// Types the line that ends the debugger, and waits for the shell.
	answer leave(const std::string &line) { return command(line); }

	// For a session at the terminal, step by step.
	void type(const std::string &keys);
	::testing::AssertionResult shows(const std::string &text);
	::testing::AssertionResult waits();
	// The next prompt: the command's status, and its standard error.
	answer done();

private:
	bool fill(std::chrono::milliseconds quiet, clock::time_point deadline);
	pid_t pid_ = -1;
	int master_ = -1;
	int err_ = -1;
	std::string screen_;
	std::size_t seen_ = 0;
	std::string errors_;
	std::size_t errors_seen_ = 0;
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
			"PYTHONPATH=", "PROMPT_COMMAND=", "BASH_ENV=", "ENV=", "PS1=",
			"PS2=",        "TERM=",           "HISTFILE="};
		return std::any_of(names.begin(), names.end(),
				   [&](const std::string &d) { return v.rfind(d, 0) == 0; });
	};
	auto inherited = child::inherited_env();
	std::vector<std::string> env;
	std::remove_copy_if(inherited.begin(), inherited.end(), std::back_inserter(env), dropped);
	env.push_back(std::string("PS1=") + prompt_open + "$?" + prompt_close);
	env.emplace_back("PS2=");
	env.emplace_back("TERM=dumb");
	env.emplace_back("HISTFILE=");
	std::vector<std::string> argv{"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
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
		int status = 0;
		(void)::kill(pid_, SIGKILL);
		while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
	}
	for (int n : {master_, err_})
		if (n >= 0)
			(void)::close(n);
}

// Reads what comes until the terminal and standard error have been quiet for
// `quiet`; false at the deadline.
bool
shell::fill(std::chrono::milliseconds quiet, clock::time_point deadline)
{
	auto last = clock::now();
	while (clock::now() < deadline) {
		std::array<pollfd, 2> p{{{master_, POLLIN, 0}, {err_, POLLIN, 0}}};
		constexpr int tick = 20;
		int rc = ::poll(p.data(), p.size(), tick);
		if (rc < 0 && errno != EINTR)
			throw std::system_error(errno, std::generic_category(), "poll");
		bool got = false;
		if (p[0].revents != 0) {
			auto before = screen_.size();
			if (!child::drain(master_, screen_))
				return true;
			got = screen_.size() > before;
		}
		if (p[1].revents != 0) {
			auto before = errors_.size();
			(void)child::drain(err_, errors_);
			got = got || errors_.size() > before;
		}
		if (got)
			last = clock::now();
		else if (clock::now() - last >= quiet)
			return true;
	}
	return false;
}

// Not const, though it changes no member: typing changes the terminal.
void
shell::type(const std::string &keys)  // NOLINT(readability-make-member-function-const)
{
	child::write_all(master_, keys);
}

answer
shell::done()
{
	answer a;
	auto deadline = clock::now() + limit;
	auto quiet_since = clock::now();
	for (;;) {
		auto open = errors_.find(prompt_open, errors_seen_);
		auto close = open == std::string::npos ? open : errors_.find(prompt_close, open);
		if (close != std::string::npos) {
			// Whatever the command wrote is on the terminal by now.
			(void)fill(100ms, clock::now() + 5s);
			a.err = errors_.substr(errors_seen_, open - errors_seen_);
			a.status = std::stoi(errors_.substr(open + 1, close - open - 1));
			errors_seen_ = close + 1;
			a.out = terminal_text(screen_.substr(seen_));
			seen_ = screen_.size();
			return a;
		}
		if (clock::now() >= deadline) {
			ADD_FAILURE() << "no prompt within " << limit.count()
				      << " s; the terminal showed:\n"
				      << terminal_text(screen_.substr(seen_));
			return a;
		}
		auto before = screen_.size() + errors_.size();
		(void)fill(50ms, std::min(deadline, clock::now() + 100ms));
		constexpr auto pause = std::chrono::milliseconds(500);
		if (screen_.size() + errors_.size() > before) {
			quiet_since = clock::now();
		} else if (clock::now() - quiet_since >= pause && callback_waits(master_)) {
			type("\r");
			quiet_since = clock::now();
		}
	}
}

answer
shell::command(const std::string &line)
{
	type(line + "\r");
	answer a = done();
	// The terminal echoes the line as it is typed.
	if (a.out.rfind(line + "\n", 0) == 0)
		a.out.erase(0, line.size() + 1);
	return a;
}

std::string
shell::at_prompt(const std::string &line, const std::string &prompt)
{
	type(line + "\r");
	auto deadline = clock::now() + limit;
	auto back = [&](const std::string &text) {
		return text.size() >= prompt.size() &&
		       text.compare(text.size() - prompt.size(), prompt.size(), prompt) == 0;
	};
	for (;;) {
		bool quiet = fill(300ms, deadline);
		auto text = terminal_text(screen_.substr(seen_));
		// lldb may report a stop after its prompt: then wait for quiet.
		if (quiet && (back(text) ||
			      (text.find(prompt) != std::string::npos && fill(3s, deadline)))) {
			text = terminal_text(screen_.substr(seen_));
			seen_ = screen_.size();
			return text;
		}
		if (clock::now() >= deadline) {
			ADD_FAILURE() << "no " << prompt << "prompt after " << line
				      << "; the terminal showed:\n"
				      << text;
			return text;
		}
	}
}

::testing::AssertionResult
shell::shows(const std::string &text)
{
	auto deadline = clock::now() + child::patience;
	while (screen_.size() < seen_ + text.size() && clock::now() < deadline)
		(void)fill(50ms, deadline);
	auto got = screen_.substr(seen_, text.size());
	if (got == text) {
		seen_ += text.size();
		return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure()
	       << "the terminal showed " << ::testing::PrintToString(got) << " where "
	       << ::testing::PrintToString(text) << " was expected";
}

::testing::AssertionResult
shell::waits()
{
	(void)fill(300ms, clock::now() + child::patience);
	if (screen_.size() > seen_)
		return ::testing::AssertionFailure()
		       << "it wrote " << ::testing::PrintToString(screen_.substr(seen_))
		       << " while it should wait for input";
	// On a loaded machine it may take a while to reach its read.
	auto deadline = clock::now() + child::patience;
	while (!callback_waits(master_)) {
		if (clock::now() >= deadline)
			return ::testing::AssertionFailure() << "no callback waits for input";
		(void)fill(50ms, std::min(deadline, clock::now() + 100ms));
		if (screen_.size() > seen_)
			return ::testing::AssertionFailure()
			       << "it wrote " << ::testing::PrintToString(screen_.substr(seen_))
			       << " while it should wait for input";
	}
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

constexpr const char *gdb_walkthrough =
	"gdb -nx -q -batch -x walkthrough/in_gdb.py build/debug/callback";
constexpr const char *run_line = "build/debug/callback </dev/null >out.txt; echo $?; cat out.txt";

bool
contains(const std::string &s, const char *part)
{
	return s.find(part) != std::string::npos;
}

bool
is_walkthrough(const std::string &line)
{
	return line == gdb_walkthrough ||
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

// Does the experiment end with a crash? Its run says.
bool
crashes(const std::string &experiment)
{
	auto lines = readme::lines_of(readme::find("run", experiment).text);
	return lines.size() > 1 && lines[1].find_first_not_of("0123456789") != std::string::npos;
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

// A learner going through the README in a copy of the tree, with one shell.
class learner {
public:
	explicit learner(const std::string &dir) : sh_(dir) { (void)sh_.done(); }

	// Does what block `i` says (a session takes the block after it too).
	::testing::AssertionResult follow(const std::vector<readme::block> &all, std::size_t &i);
	[[nodiscard]] bool lldb_skipped() const { return lldb_skipped_; }

private:
	::testing::AssertionResult quick_start(const readme::block &b);
	::testing::AssertionResult shell_block(const std::vector<readme::block> &all,
					       std::size_t &i);
	::testing::AssertionResult line(const readme::block &b, const std::string &line, bool last);
	::testing::AssertionResult walkthrough(const answer &a, const std::string &where);
	::testing::AssertionResult run(const answer &a, const std::string &where);
	::testing::AssertionResult session(const readme::block &start, const readme::block &typed);
	::testing::AssertionResult terminal(const readme::block &b);

	shell sh_;
	std::string applied_;  // the experiment applied now, or "" for the program
	bool lldb_ = child::lldb_missing().empty();
	bool lldb_skipped_ = false;
};

::testing::AssertionResult
learner::follow(const std::vector<readme::block> &all, std::size_t &i)
{
	const auto &kind = all[i].kind;
	if (kind == "quick-start")
		return quick_start(all[i]);
	if (kind == "terminal")
		return terminal(all[i]);
	if (kind == "shell")
		return shell_block(all, i);
	return ::testing::AssertionSuccess();
}

// Its second command, the tests, is this test's own: CI runs it.
::testing::AssertionResult
learner::quick_start(const readme::block &b)
{
	auto lines = readme::lines_of(b.text);
	if (lines.size() != 2)
		return ::testing::AssertionFailure()
		       << "README.md:" << b.line << ": not two commands";
	auto where = "README.md:" + std::to_string(b.line);
	auto a = sh_.command(lines.front());
	auto ok = status_is(a, 0, where);
	if (ok && !contains(a.out, "In myfunc() mit 2!\n"))
		return ::testing::AssertionFailure() << where << ": the program did not run:\n"
						     << a.out;
	return ok;
}

::testing::AssertionResult
learner::shell_block(const std::vector<readme::block> &all, std::size_t &i)
{
	const auto &b = all[i];
	auto lines = readme::lines_of(b.text);
	bool starts_session = i + 1 < all.size() && (all[i + 1].kind == "gdb-session" ||
						     all[i + 1].kind == "lldb-session");
	if (!lldb_ && std::any_of(lines.begin(), lines.end(), is_lldb)) {
		lldb_skipped_ = true;
		i += starts_session ? 1 : 0;
		return ::testing::AssertionSuccess();
	}
	if (has_block("run", b.name))
		applied_ = b.name;
	for (std::size_t j = 0; j < lines.size(); j++) {
		bool last = j + 1 == lines.size();
		auto ok = starts_session && last ? session(b, all[++i]) : line(b, lines[j], last);
		if (!ok)
			return ok;
	}
	if (!ends_with(b.name, "-undo"))
		return ::testing::AssertionSuccess();
	// Taken out again: the unchanged program's story.
	applied_.clear();
	return line(b, gdb_walkthrough, false);
}

::testing::AssertionResult
learner::line(const readme::block &b, const std::string &line, bool last)
{
	auto a = sh_.command(line);
	auto where = "README.md:" + std::to_string(b.line) + ": " + line;
	if (is_walkthrough(line))
		return walkthrough(a, where);
	if (starts_with(line, "exercises/check ")) {
		// Before the learner has changed anything, every exercise is still to do.
		auto ok = status_is(a, 1, where);
		if (ok && !contains(a.out, "\nnot met: "))
			return ::testing::AssertionFailure() << where << ": no property not met:\n"
							     << a.out;
		return ok;
	}
	auto ok = status_is(a, 0, where);
	if (ok && line == run_line)
		return run(a, where);
	if (ok && last && has_block("output", b.name))
		return same(a.out + a.err, readme::find("output", b.name).text, where);
	return ok;
}

::testing::AssertionResult
learner::walkthrough(const answer &a, const std::string &where)
{
	bool crash = !applied_.empty() && crashes(applied_);
	auto ok = same(a.out, readme::find("walkthrough", applied_).text, where);
	if (ok)
		ok = status_is(a, crash ? 1 : 0, where);
	if (ok && a.err.empty() == crash)
		return ::testing::AssertionFailure() << where << ": on standard error: " << a.err;
	return ok;
}

// The run shows the shell's word for a signal, which comes on its standard
// error; the rest is on the terminal.
::testing::AssertionResult
learner::run(const answer &a, const std::string &where)
{
	auto shown = readme::lines_of(readme::find("run", applied_).text);
	std::string expected;
	for (std::size_t i = 1; i < shown.size(); i++) {
		if (i == 1 && crashes(applied_) && !contains(a.err, shown[i].c_str()))
			return ::testing::AssertionFailure()
			       << where << ": the shell did not say " << shown[i] << ": " << a.err;
		if (i != 1 || !crashes(applied_))
			expected += shown[i] + "\n";
	}
	return same(a.out, expected, where);
}

// A debugger started by the last line of `start`, then `typed` at its prompt.
::testing::AssertionResult
learner::session(const readme::block &start, const readme::block &typed)
{
	auto where = "README.md:" + std::to_string(typed.line);
	const auto &all = readme::sessions();
	auto facts = std::find_if(all.begin(), all.end(),
				  [&](const readme::session &s) { return s.block == typed.kind; });
	auto commands = readme::lines_of(typed.text);
	if (facts == all.end() || commands.empty() || commands.back() != "quit")
		return ::testing::AssertionFailure() << where << ": a session that ends with quit";
	std::string prompt = facts->lldb ? "(lldb) " : "(gdb) ";
	std::string screen = sh_.at_prompt(readme::lines_of(start.text).back(), prompt);
	for (std::size_t i = 0; i + 1 < commands.size(); i++)
		screen += sh_.at_prompt(commands[i], prompt);
	auto end = sh_.command(commands.back());
	screen += end.out;
	auto ok = status_is(end, 0, where);
	if (ok && !end.err.empty())
		return ::testing::AssertionFailure()
		       << where << ": an error in the session: " << end.err;
	if (ok && contains(screen, "(y or n)"))
		return ::testing::AssertionFailure() << where << ": a question in the session:\n"
						     << screen;
	return ok ? readme::shows_facts(screen, *facts) : ok;
}

// A session at the terminal: "$ COMMAND", the lines shown, an empty line for
// each Enter typed at a wait, and "$" or what the shell says of a signal.
::testing::AssertionResult
learner::terminal(const readme::block &b)
{
	auto lines = readme::lines_of(b.text);
	auto where = "README.md:" + std::to_string(b.line);
	if (lines.size() < 2 || lines.front().rfind("$ ", 0) != 0)
		return ::testing::AssertionFailure() << where << ": no command";
	auto command = lines.front().substr(2);
	sh_.type(command + "\r");
	auto ok = sh_.shows(command + "\r\n");
	for (std::size_t i = 1; ok && i + 1 < lines.size(); i++)
		ok = readme::step(sh_, lines[i]);
	if (!ok)
		return ok << " (" << where << ")";
	auto a = sh_.done();
	if (!a.out.empty())
		return ::testing::AssertionFailure()
		       << where << ": shown after the last line: " << a.out;
	if (lines.back() == "$")
		return status_is(a, 0, where);
	if (!contains(a.err, lines.back().c_str()))
		return ::testing::AssertionFailure()
		       << where << ": the shell did not say " << lines.back() << ": " << a.err;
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

TEST(Lesson, EveryBlockPastedInPageOrder)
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
		ASSERT_TRUE(l.follow(all, i));
	if (l.lldb_skipped())
		GTEST_SKIP() << "all but the lldb blocks passed; " << child::lldb_missing();
}

}  // namespace
