// child - run the built callback as a child process, every wait on it bounded

#ifndef CHILD_HPP
#define CHILD_HPP

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace child {

using namespace std::chrono_literals;

// Names the cases of a parameterized test after their `name` field.
struct by_name {
	template <class Case>
	std::string operator()(const ::testing::TestParamInfo<Case> &c) const
	{
		return c.param.name;
	}
};

// Every limit is one for a native x86-64 machine times the factor the build
// took from this one (tests/limits.py), set in tests/CMakeLists.txt, each
// below whatever waits for it.
constexpr int factor = CALLBACK_TIME_FACTOR;
// Longest wait on the child for anything it should do at once.
constexpr std::chrono::milliseconds patience = std::chrono::seconds(CALLBACK_PATIENCE);
// Longest wait for a debugger or a compiler, which start slowly on a loaded machine.
constexpr std::chrono::milliseconds slow = std::chrono::seconds(CALLBACK_SLOW);
// The launcher's own time limit (its -t), below the wait for it.
constexpr std::chrono::seconds launcher_limit = std::chrono::seconds(CALLBACK_LAUNCHER_LIMIT);
// A child past its limit is sent SIGTERM, and SIGKILL this long after.
constexpr std::chrono::milliseconds grace = std::chrono::seconds(CALLBACK_GRACE);

std::vector<std::string> inherited_env();

// For the ends of pipes and terminals that a test polls.
void set_nonblocking(int n);
// Reads what is there now into `to`; false at end of file or on an error.
bool drain(int n, std::string &to);
// Writes all of `keys`, to a terminal that may take them a few at a time.
void write_all(int n, const std::string &keys);

// The null-terminated array of pointers that execve(2) takes, into `v`.
std::vector<char *> c_strings(std::vector<std::string> &v);

// "exit 0", "killed by SIGPIPE" and the like, for a wait status.
std::string describe(int status);

// Standard input: a pipe fed with `input` then closed, the same pipe left open
// after `input` (a read past it blocks), no descriptor at all, or the file
// `stdin_path`.
enum class in : std::uint8_t { pipe, pipe_held_open, closed, file };
// Standard output: a pipe, no descriptor, the file `stdout_path` opened for
// writing, or a pipe whose read end is already closed.
enum class out : std::uint8_t { pipe, closed, file, broken_pipe };

struct setup {
	std::string program = CALLBACK_EXE;
	std::vector<std::string> args;  // after argv[0]
	std::vector<std::string> env = inherited_env();
	in stdin_kind = in::pipe;
	std::string input;       // fed to a pipe
	std::string stdin_path;  // opened for in::file
	out stdout_kind = out::pipe;
	std::string stdout_path;  // opened for out::file
	bool sigpipe_ignored = false;
	std::chrono::milliseconds limit = patience;  // for the whole run
};

struct result {
	std::string out;  // what came through an out::pipe
	std::string err;
	int status = -1;  // as waitpid(2) gives it; -1 when the child was killed for a timeout
};

// Runs the program once as `s` describes. A child that is not done within
// `s.limit` is ended (SIGTERM, then SIGKILL after `grace`) and reported as a
// failure of the current test.
result run(const setup &s);

// A child left running as `s` describes while the test acts on it, its
// output read as it comes; ended as run() ends one past its limit, should the
// test not have ended it.
class started {
public:
	explicit started(const setup &s);
	~started();
	started(const started &) = delete;
	started &operator=(const started &) = delete;
	[[nodiscard]] pid_t pid() const { return pid_; }
	// Waits, at most until the limit of `s`, until its standard output holds `text`.
	::testing::AssertionResult shows(const std::string &text);
	// Sends `sig` and reaps it; its wait status.
	int end(int sig);
	[[nodiscard]] const std::string &out() const { return out_; }
	[[nodiscard]] const std::string &err() const { return err_; }

private:
	pid_t pid_ = -1;
	int from_ = -1;
	int errors_ = -1;
	std::chrono::steady_clock::time_point deadline_;
	std::string out_;
	std::string err_;
};

// Why the tests that need gdb cannot run here, or "" when they can.
std::string gdb_missing();

// gdb, input from /dev/null and with a debugger's patience; the arguments
// are the caller's.
setup gdb();

// Why the tests that need lldb and its Python cannot run here, or "" when they can.
std::string lldb_missing();

// lldb as gdb() gives gdb; for the walkthrough, the launcher finds its
// Python.
setup lldb();

// Why a teacher's solution, a path from the top of the tree, is not there to
// be used, or "" where it is: a students' copy of the tree leaves the
// teacher's kit out.
std::string solution_missing(const std::string &path);

// The two debuggers the walkthrough runs in, for tests that take either.
enum class debugger : std::uint8_t { gdb, lldb };
constexpr std::array<debugger, 2> debuggers{debugger::gdb, debugger::lldb};
const char *name(debugger d);
void PrintTo(debugger d, std::ostream *os);
std::string missing(debugger d);

// A fixture of tests each run in the debugger of its parameter: skipped,
// with the reason, where that debugger is missing.
class in_debugger : public ::testing::TestWithParam<debugger> {
protected:
	void SetUp() override
	{
		if (auto why = missing(GetParam()); !why.empty())
			GTEST_SKIP() << why;
	}
};
setup under(debugger d);

// The launcher's arguments for the walkthrough of `program` in `d`.
std::vector<std::string> walkthrough_args(debugger d, const std::string &program);

// The walkthrough run in `d` on `program`, which must be an unoptimised
// build with debug information: its transcript, or with `as_events` its
// events, one JSON object a line.
result walkthrough(debugger d, const std::string &program, bool as_events = false);

// One event of the walkthrough's, its fields as text: a string's own, with
// its escapes read, and any other value as JSON writes it ("null", "2"):
// {"kind": "call", "function": "myfunc", "value": "0", ...}.
using event = std::map<std::string, std::string>;
// The events of a walkthrough's output, one a line; a line that is not one
// fails the current test.
std::vector<event> events_of(const std::string &out);

// A scratch file that is gone when the test ends.
class scratch {
public:
	explicit scratch(const std::string &content = "");
	~scratch();
	scratch(const scratch &) = delete;
	scratch &operator=(const scratch &) = delete;
	[[nodiscard]] const std::string &path() const { return path_; }
	[[nodiscard]] std::string content() const;

private:
	std::string path_;
};

// A folder of the test's own, `name` in a fresh one (or the fresh one
// itself), gone with all in it when the test ends, however it ends.
class folder {
public:
	explicit folder(const std::string &name = "");
	~folder();
	folder(const folder &) = delete;
	folder &operator=(const folder &) = delete;
	[[nodiscard]] const std::string &path() const { return path_; }

private:
	std::string top_;
	std::string path_;
};

// `source` compiled as C++17 into `program` by `compiler`, as PATH finds
// it, with `flags`.
result compiled(const std::string &compiler, const std::vector<std::string> &flags,
		const std::string &source, const std::string &program);
// `source` compiled by this build's compiler as a debugger needs it,
// unoptimised and with debug information: as callback_watched is built.
result compiled_for_debugger(const std::string &source, const std::string &program);
// The first "N.N" of the first line that `tool --version` prints, as PATH
// finds the tool (gdb 13.1, clang++ 14.0, cmake 3.25), or "" where the tool
// is missing or does not answer.
std::string version_of(const std::string &tool);

// A process as /proc/PID/stat tells it.
struct process {
	pid_t pid = 0;
	std::string comm;
	char state = '?';
	pid_t ppid = 0;
	pid_t pgrp = 0;
	pid_t session = 0;
};
// The processes there are now; one that ends while they are read is left out.
std::vector<process> processes();
// The file /proc/PID/NAME whole, or "" where it cannot be read (the process
// has ended).
std::string proc_file(pid_t pid, const std::string &name);

// What a terminal shows, as tests/screen.py tells it with Debian's pyte: the
// bytes read from a pseudo-terminal applied as a terminal applies them
// (cursor moves, carriage returns, erases, a status line drawn below the
// cursor and the cursor put back), its history and display, wide enough that
// no line of the page wraps.
class screen {
public:
	static constexpr unsigned short columns = 500;
	static constexpr unsigned short lines = 500;
	// A place on it; rows count from the first line that scrolled away.
	struct place {
		long row = 0;
		long column = 0;
	};

	screen();
	~screen();
	screen(const screen &) = delete;
	screen &operator=(const screen &) = delete;

	// Bytes as the terminal received them.
	void feed(const std::string &bytes);
	// What it shows from `from` to the cursor, each line ended by "\n" and
	// shown without the blanks at its end, the cursor's own up to the cursor.
	std::string since(place from);
	// What it shows after the cursor, as the last since() found it.
	[[nodiscard]] const std::string &below() const { return below_; }
	place cursor();
	// What `bytes` show on a fresh terminal, up to its cursor: how a test
	// writes what it expects ("a\r\nb\r\n" shows "a\nb\n").
	std::string render(const std::string &bytes);
	// Where `text`, as since() gives it from `from`, ends.
	static place past(place from, const std::string &text);

private:
	void ask(const std::string &request, std::size_t words, std::vector<long> &head,
		 std::string &body) const;
	pid_t pid_ = -1;
	int to_ = -1;
	int from_ = -1;
	int err_ = -1;
	bool fed_ = true;  // since the last text asked for
	place asked_;
	place cursor_;
	std::string text_;
	std::string below_;
};

// A program started on the slave side of a fresh pseudo-terminal the
// screen's size, as a terminal emulator starts a shell: the leader of a
// session of its own, the terminal its controlling terminal and its standard
// input, output and error (or error to `err`, a descriptor of the test's).
// The test keeps a descriptor of the slave side: see terminal.
struct pty {
	pid_t pid = -1;
	int master = -1;
	int slave = -1;
};
pty start_on_terminal(std::vector<std::string> argv, std::vector<std::string> env,
		      const std::string &dir = "", int err = -1, bool sighup_ignored = false);

// Has the terminal take the keys typed at its master so far, echoing them
// and waking a reader whose line they complete: after it, a program still
// asleep in its read has been given all there is.
void settle(int slave);
// Whether `pid` is asleep in a read of its standard input.
bool reads_input(pid_t pid);
// Whether keys typed at a terminal are there for its program to read, given
// the terminal's slave side.
bool keys_pending(int slave);
// Reads all that has come on a terminal's master into `s`; false at its end
// (EIO). What a program wrote to the terminal before this call is all read
// by it: Linux's pty finishes the delivery of what is in flight before it
// says there is nothing more (n_tty_read() and n_tty_poll() call
// tty_buffer_flush_work()).
bool drain(int master, screen &s);

// A callback running on the slave side of a fresh pseudo-terminal, as at a
// console; its standard error can be moved to a pipe instead. What it shows
// is read as a terminal shows it (screen).
//
// The end of what it wrote is never lost. The master is closed by hang_up(),
// or at EIO, which it gives only once no slave descriptor is open; the test
// holds one itself until the program has been reaped and the master read
// until empty, and only then closes it and reads the master to EIO. By the
// reaping, every write of the program has returned, its bytes handed to the
// pty; drain() then reads them all. (Closing the master at the first EIO, as
// the program's side closed with its end, a terminal once lost a program's
// last line in CI on 2 cores; on 2 busy cores of Linux 6.18 neither way lost
// one, 1,200 runs of each Keys case the old way and 1,800 runs of the
// terminal cases this way.)
class terminal {
public:
	explicit terminal(bool stderr_to_pipe = false, bool sighup_ignored = false,
			  std::string program = CALLBACK_EXE);
	~terminal();
	terminal(const terminal &) = delete;
	terminal &operator=(const terminal &) = delete;

	// Waits until the terminal shows `text` (as screen::render() has it)
	// after what it showed before, or until nothing more can come: the
	// program has ended, or waits for input with all it wrote shown.
	::testing::AssertionResult shows(const std::string &text);
	// Waits until the program is asleep in a read of the terminal with the
	// keys typed so far taken, and succeeds if it has shown nothing more.
	::testing::AssertionResult waits();
	void type(const std::string &keys);
	// Closes the master side, as when the console goes away.
	void hang_up();
	// Waits for the child to end and returns its wait status; whatever it
	// wrote on the way is kept for rest().
	int status();
	// All that the terminal showed after the last shows().
	std::string rest();
	std::string stderr_text();

private:
	// Reads what comes until `deadline` or the next check of the program.
	void step(std::chrono::steady_clock::time_point deadline);
	// Whether it has ended or waits for input, with all it wrote read.
	bool idle();
	bool ended();
	void reap(std::chrono::steady_clock::time_point deadline);
	void finish(std::chrono::steady_clock::time_point deadline);
	pid_t pid_ = -1;
	int pidfd_ = -1;
	int master_ = -1;
	int slave_ = -1;
	int err_ = -1;
	screen screen_;
	screen::place seen_;
	int status_ = -1;
};

}  // namespace child

#endif
