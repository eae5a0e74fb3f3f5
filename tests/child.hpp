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

// Longest wait on the child for anything it should do at once.
constexpr std::chrono::milliseconds patience = 5s;
// Longest wait for a debugger or a compiler, which start slowly on a loaded machine.
constexpr std::chrono::milliseconds slow = 60s;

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
// `s.limit` is killed and reported as a failure of the current test.
result run(const setup &s);

// Why the tests that need gdb cannot run here, or "" when they can.
std::string gdb_missing();

// gdb, input from /dev/null and with a debugger's patience; the arguments
// are the caller's.
setup gdb();

// Why the tests that need lldb and its Python cannot run here, or "" when they can.
std::string lldb_missing();

// lldb as gdb() gives gdb, with the module path its Python needs where its
// package leaves that out.
setup lldb();

// The two debuggers the walkthrough runs in, for tests that take either.
enum class debugger : std::uint8_t { gdb, lldb };
constexpr std::array<debugger, 2> debuggers{debugger::gdb, debugger::lldb};
const char *name(debugger d);
std::string missing(debugger d);
setup under(debugger d);

// The arguments for the walkthrough of `program` in `d`, as the README gives them.
std::vector<std::string> walkthrough_args(debugger d, const std::string &program);

// The walkthrough run in `d` on `program`, which must be an unoptimised
// build with debug information: its transcript, or with `as_events` its
// events, one JSON object a line.
result walkthrough(debugger d, const std::string &program, bool as_events = false);

// One event of the walkthrough's, its fields as text ("null" for null):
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

// A callback running on the slave side of a fresh pseudo-terminal, as at a
// console; its standard error can be moved to a pipe instead.
class terminal {
public:
	explicit terminal(bool stderr_to_pipe = false, bool sighup_ignored = false,
			  std::string program = CALLBACK_EXE);
	~terminal();
	terminal(const terminal &) = delete;
	terminal &operator=(const terminal &) = delete;

	// Waits until the terminal has shown `text` after what it showed before,
	// then says whether it showed exactly that.
	::testing::AssertionResult shows(const std::string &text);
	// Succeeds if the child is still running and writes nothing for a while.
	::testing::AssertionResult waits();
	void type(const std::string &keys);
	// Closes the master side, as when the console goes away.
	void hang_up();
	// Waits for the child to end and returns its wait status; whatever it
	// wrote on the way is kept for rest().
	int status();
	// All that the terminal showed after the last shows().
	[[nodiscard]] std::string rest() const { return screen_.substr(seen_); }
	std::string stderr_text();

private:
	bool fill(std::size_t size, std::chrono::milliseconds limit);
	pid_t pid_ = -1;
	int master_ = -1;
	int err_ = -1;
	std::string screen_;
	std::size_t seen_ = 0;
	int status_ = -1;
};

}  // namespace child

#endif
