// child - run the built callback as a child process, every wait on it bounded

#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace child {

namespace {

using clock = std::chrono::steady_clock;

class fd {
public:
	fd() = default;
	explicit fd(int n) : n_(n) {}
	~fd() { reset(); }
	fd(const fd &) = delete;
	fd &operator=(const fd &) = delete;
	fd(fd &&o) noexcept : n_(std::exchange(o.n_, -1)) {}
	fd &operator=(fd &&o) noexcept
	{
		if (this != &o) {
			reset();
			n_ = std::exchange(o.n_, -1);
		}
		return *this;
	}
	[[nodiscard]] int get() const { return n_; }
	explicit operator bool() const { return n_ >= 0; }
	int release() { return std::exchange(n_, -1); }
	void reset()
	{
		if (n_ >= 0)
			(void)::close(n_);
		n_ = -1;
	}

private:
	int n_ = -1;
};

[[noreturn]] void
fail(const char *what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

// The test runner may have been started with 0, 1 or 2 closed; a descriptor
// meant for the child must never land on one of those numbers here.
fd
high(int n, const char *what)
{
	if (n < 0)
		fail(what);
	if (n > STDERR_FILENO)
		return fd(n);
	fd old(n);
	int moved = ::fcntl(n, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	if (moved < 0)
		fail("fcntl");
	return fd(moved);
}

struct pipe_ends {
	fd r;
	fd w;
};

pipe_ends
make_pipe()
{
	std::array<int, 2> p{};
	if (::pipe2(p.data(), O_CLOEXEC) != 0)
		fail("pipe2");
	return {high(p[0], "pipe2"), high(p[1], "pipe2")};
}

fd
open_path(const std::string &path, int flags)
{
	constexpr mode_t mode = 0644;
	return high(::open(path.c_str(), flags | O_CLOEXEC, mode), path.c_str());
}

void
ignore_sigpipe()
{
	// Feeding a child that has stopped reading must fail the write, not the test run.
	(void)::signal(SIGPIPE, SIG_IGN);
}

int
ms_left(clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
	return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reaps `pid` if it ends before `deadline`.
bool
reap(pid_t pid, clock::time_point deadline, int &status)
{
	for (;;) {
		pid_t r = ::waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return true;
		if (r < 0 && errno != EINTR)
			fail("waitpid");
		if (clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(2ms);
	}
}

// SIGTERM first, so that a launcher ends the debugger's session, and SIGKILL
// should it not be gone within the grace period.
void
kill_and_reap(pid_t pid) noexcept
{
	int status = 0;
	(void)::kill(pid, SIGTERM);
	for (auto deadline = clock::now() + grace; clock::now() < deadline;) {
		pid_t r = ::waitpid(pid, &status, WNOHANG);
		if (r == pid || (r < 0 && errno != EINTR))
			return;
		std::this_thread::sleep_for(2ms);
	}
	(void)::kill(pid, SIGKILL);
	while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

std::string
visible(const std::string &s)
{
	std::string v;
	for (char c : s) {
		switch (c) {
		case '\n': v += "\\n"; break;
		case '\r': v += "\\r"; break;
		case '\x04': v += "^D"; break;
		default: v += c;
		}
	}
	return '"' + v + '"';
}

pid_t
spawn(const setup &s, const std::array<int, 3> &fds)
{
	std::vector<std::string> argv{s.program};
	argv.insert(argv.end(), s.args.begin(), s.args.end());
	std::vector<std::string> env = s.env;
	auto argp = c_strings(argv);
	auto envp = c_strings(env);

	posix_spawn_file_actions_t fa;
	posix_spawnattr_t attr;
	(void)posix_spawn_file_actions_init(&fa);
	(void)posix_spawnattr_init(&attr);
	for (int target = 0; target < 3; target++) {
		int from = fds[static_cast<std::size_t>(target)];
		if (from >= 0)
			(void)posix_spawn_file_actions_adddup2(&fa, from, target);
		else
			(void)posix_spawn_file_actions_addclose(&fa, target);
	}
	sigset_t none;
	sigset_t def;
	(void)sigemptyset(&none);
	(void)sigemptyset(&def);
	if (!s.sigpipe_ignored)
		(void)sigaddset(&def, SIGPIPE);
	(void)posix_spawnattr_setsigmask(&attr, &none);
	(void)posix_spawnattr_setsigdefault(&attr, &def);
	(void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	pid_t pid = -1;
	int rc = posix_spawn(&pid, s.program.c_str(), &fa, &attr, argp.data(), envp.data());
	(void)posix_spawn_file_actions_destroy(&fa);
	(void)posix_spawnattr_destroy(&attr);
	if (rc != 0) {
		errno = rc;
		fail(("posix_spawn " + s.program).c_str());
	}
	return pid;
}

// The test's ends of a running child's standard streams.
struct ends {
	fd feed;  // its standard input, while there is input to give
	fd out;   // its standard output, when that is a pipe
	fd err;   // its standard error
};

// Opens the child's side of each stream as `s` asks and starts the child; its
// side closes here once the child holds it.
pid_t
start(const setup &s, ends &e)
{
	pipe_ends input;
	switch (s.stdin_kind) {
	case in::pipe:
	case in::pipe_held_open: input = make_pipe(); break;
	case in::closed: break;
	case in::file: input.r = open_path(s.stdin_path, O_RDONLY); break;
	}
	pipe_ends output;
	switch (s.stdout_kind) {
	case out::pipe: output = make_pipe(); break;
	case out::closed: break;
	case out::file: output.w = open_path(s.stdout_path, O_WRONLY | O_CREAT | O_TRUNC); break;
	case out::broken_pipe:
		output = make_pipe();
		output.r.reset();
		break;
	}
	pipe_ends errors = make_pipe();
	pid_t pid = spawn(s, {input.r.get(), output.w.get(), errors.w.get()});

	e = {std::move(input.w), std::move(output.r), std::move(errors.r)};
	for (const fd *n : {&e.feed, &e.out, &e.err})
		if (*n)
			set_nonblocking(n->get());
	if (s.stdin_kind == in::pipe && s.input.empty())
		e.feed.reset();
	return pid;
}

// Writes as much of the input as the pipe takes now. The pipe is closed when
// all is written, unless it is to be held open, or when the child is gone.
void
feed(const setup &s, fd &to, std::size_t &sent)
{
	ssize_t w = ::write(to.get(), s.input.data() + sent, s.input.size() - sent);
	if (w > 0)
		sent += static_cast<std::size_t>(w);
	else if (errno != EAGAIN && errno != EINTR)
		to.reset();  // the rest stays unread
	if (sent == s.input.size() && s.stdin_kind == in::pipe)
		to.reset();
}

// Feeds the child and reads what it writes until it has closed its standard
// output and error; false if the deadline comes first.
bool
pump(const setup &s, ends &e, result &r, clock::time_point deadline)
{
	std::size_t sent = 0;
	while (e.out || e.err) {
		bool feeding = e.feed && sent < s.input.size();
		// poll(2) passes over a negative descriptor.
		std::array<pollfd, 3> p{{{feeding ? e.feed.get() : -1, POLLOUT, 0},
					 {e.out.get(), POLLIN, 0},
					 {e.err.get(), POLLIN, 0}}};
		int left = ms_left(deadline);
		if (left == 0)
			return false;
		if (::poll(p.data(), p.size(), left) < 0) {
			if (errno == EINTR)
				continue;
			fail("poll");
		}
		if (p[0].revents != 0)
			feed(s, e.feed, sent);
		if (p[1].revents != 0 && !drain(e.out.get(), r.out))
			e.out.reset();
		if (p[2].revents != 0 && !drain(e.err.get(), r.err))
			e.err.reset();
	}
	return true;
}

}  // namespace

void
set_nonblocking(int n)
{
	if (::fcntl(n, F_SETFL, ::fcntl(n, F_GETFL) | O_NONBLOCK) != 0)
		fail("fcntl");
}

bool
drain(int n, std::string &to)
{
	constexpr std::size_t chunk = 4096;
	std::array<char, chunk> buf{};
	for (;;) {
		ssize_t got = ::read(n, buf.data(), buf.size());
		if (got > 0) {
			to.append(buf.data(), static_cast<std::size_t>(got));
			continue;
		}
		if (got < 0 && errno == EINTR)
			continue;
		return got < 0 && errno == EAGAIN;
	}
}

void
write_all(int n, const std::string &keys)
{
	for (std::size_t done = 0; done < keys.size();) {
		ssize_t w = ::write(n, keys.data() + done, keys.size() - done);
		if (w < 0 && errno != EINTR && errno != EAGAIN)
			fail("write to terminal");
		if (w > 0)
			done += static_cast<std::size_t>(w);
	}
}

std::vector<char *>
c_strings(std::vector<std::string> &v)
{
	std::vector<char *> p(v.size() + 1, nullptr);
	// Not const: execve(2) takes char *const[], which only the non-const data() gives.
	// cppcheck-suppress constParameterReference
	std::transform(v.begin(), v.end(), p.begin(), [](std::string &s) { return s.data(); });
	return p;
}

std::string
describe(int status)
{
	if (status == -1)
		return "killed for taking too long";
	if (WIFEXITED(status))
		return "exit " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
	return "wait status " + std::to_string(status);
}

std::vector<std::string>
inherited_env()
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	return env;
}

result
run(const setup &s)
{
	ignore_sigpipe();
	ends e;
	pid_t pid = start(s, e);
	result r;
	auto deadline = clock::now() + s.limit;
	if (!pump(s, e, r, deadline) || !reap(pid, deadline, r.status)) {
		kill_and_reap(pid);
		r.status = -1;
		ADD_FAILURE() << s.program << " did not end within " << s.limit.count()
			      << " ms; it was killed (input " << visible(s.input) << ")"
			      << (r.err.empty() ? "" : "; it said: " + r.err);
	}
	return r;
}

std::string
gdb_missing()
{
	return CALLBACK_GDB_MISSING;
}

setup
gdb()
{
	setup s;
	s.program = CALLBACK_GDB;
	s.stdin_kind = in::file;
	s.stdin_path = "/dev/null";
	s.limit = slow;
	return s;
}

std::string
lldb_missing()
{
	return CALLBACK_LLDB_MISSING;
}

setup
lldb()
{
	setup s = gdb();
	s.program = CALLBACK_LLDB;
	return s;
}

std::string
solution_missing(const std::string &path)
{
	if (std::filesystem::exists(std::string(CALLBACK_SOURCE_DIR) + "/" + path))
		return "";
	return path + " is not in this tree: a students' copy (teacher/students-copy) leaves the "
		      "teacher's kit out";
}

const char *
name(debugger d)
{
	return d == debugger::gdb ? "gdb" : "lldb";
}

void
PrintTo(debugger d, std::ostream *os)
{
	*os << name(d);
}

std::string
missing(debugger d)
{
	return d == debugger::gdb ? gdb_missing() : lldb_missing();
}

setup
under(debugger d)
{
	return d == debugger::gdb ? gdb() : lldb();
}

std::vector<std::string>
walkthrough_args(debugger d, const std::string &program)
{
	return {"-t", std::to_string(launcher_limit.count()), "-d", name(d), program};
}

result
walkthrough(debugger d, const std::string &program, bool as_events)
{
	setup s = under(d);
	s.program = CALLBACK_WALKTHROUGH;
	s.args = walkthrough_args(d, program);
	if (as_events)
		s.args.insert(s.args.begin(), "--json");
	return run(s);
}

std::vector<event>
events_of(const std::string &out)
{
	std::vector<event> all;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);) {
		auto parsed = nlohmann::json::parse(line, nullptr, false);
		event e;
		if (parsed.is_object())
			for (auto f = parsed.begin(); f != parsed.end(); ++f)
				e[f.key()] = f->is_string() ? f->get<std::string>() : f->dump();
		if (e.count("kind") == 0)
			ADD_FAILURE() << "not an event: " << line;
		else
			all.push_back(e);
	}
	return all;
}

scratch::scratch(const std::string &content)
{
	std::string tmpl = ::testing::TempDir() + "callback-XXXXXX";
	int n = ::mkstemp(tmpl.data());
	if (n < 0)
		fail(("mkstemp in " + ::testing::TempDir()).c_str());
	(void)::close(n);
	path_ = tmpl;
	std::ofstream(path_, std::ios::binary) << content;
}

scratch::~scratch()
{
	(void)::unlink(path_.c_str());
}

std::string
scratch::content() const
{
	std::ifstream f(path_, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

folder::folder(const std::string &name)
{
	std::string tmpl = ::testing::TempDir() + "callback-XXXXXX";
	if (::mkdtemp(tmpl.data()) == nullptr)
		fail(("mkdtemp in " + ::testing::TempDir()).c_str());
	top_ = tmpl;
	path_ = name.empty() ? tmpl : tmpl + "/" + name;
	std::error_code ec;
	std::filesystem::create_directories(path_, ec);
	if (ec) {
		// No destructor runs for what a constructor did not finish.
		std::filesystem::remove_all(top_, ec);
		throw std::system_error(ec, "cannot make " + path_);
	}
}

folder::~folder()
{
	std::error_code ec;
	std::filesystem::remove_all(top_, ec);
}

result
compiled(const std::string &compiler, const std::vector<std::string> &flags,
	 const std::string &source, const std::string &program)
{
	setup cc;
	cc.program = "/usr/bin/env";
	cc.args = {compiler, "-x", "c++", "-std=c++17"};
	cc.args.insert(cc.args.end(), flags.begin(), flags.end());
	cc.args.insert(cc.args.end(), {"-o", program, source});
	cc.limit = slow;
	return run(cc);
}

result
compiled_for_debugger(const std::string &source, const std::string &program)
{
	std::istringstream given(CALLBACK_DEBUGGABLE);
	return compiled(
		CALLBACK_CXX,
		{std::istream_iterator<std::string>(given), std::istream_iterator<std::string>()},
		source, program);
}

std::string
version_of(const std::string &tool)
{
	setup s;
	s.program = "/usr/bin/env";
	s.args = {tool, "--version"};
	s.stdin_kind = in::file;
	s.stdin_path = "/dev/null";
	s.limit = slow;
	auto r = run(s);
	if (describe(r.status) != "exit 0")
		return "";
	auto first = r.out.substr(0, r.out.find('\n'));
	std::smatch m;
	return std::regex_search(first, m, std::regex(R"(\d+\.\d+)")) ? m.str() : "";
}

// Read with read(2): libstdc++'s stream buffer (g++ 12's) throws at the
// error of a process that ends while its file is read (ESRCH).
std::string
proc_file(pid_t pid, const std::string &name)
{
	std::string text;
	fd f(::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
	constexpr std::size_t chunk = 4096;
	std::array<char, chunk> buf{};
	for (;;) {
		ssize_t got = f ? ::read(f.get(), buf.data(), buf.size()) : 0;
		if (got > 0)
			text.append(buf.data(), static_cast<std::size_t>(got));
		else if (got == 0 || errno != EINTR)
			return text;
	}
}

std::vector<process>
processes()
{
	std::vector<process> all;
	for (const auto &e : std::filesystem::directory_iterator("/proc")) {
		auto pid = e.path().filename().string();
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		auto stat = proc_file(std::stoi(pid), "stat");
		// "PID (COMM) STATE PPID PGRP SESSION ...", where COMM may hold anything.
		auto open = stat.find(" (");
		auto close = stat.rfind(") ");
		if (open == std::string::npos || close == std::string::npos || close < open)
			continue;
		process p;
		p.pid = std::stoi(stat.substr(0, open));
		p.comm = stat.substr(open + 2, close - open - 2);
		std::istringstream rest(stat.substr(close + 2));
		if (rest >> p.state >> p.ppid >> p.pgrp >> p.session)
			all.push_back(p);
	}
	return all;
}

namespace {

// Debian's python3-pyte is a package of Debian's own Python, which is not the
// first on PATH where a virtual environment or pyenv is.
constexpr const char *pyte_python = "/usr/bin/python3";
constexpr const char *screen_reader = CALLBACK_SOURCE_DIR "/tests/screen.py";

// How often a wait looks again at what has no event of its own: whether a
// program has gone to sleep in a read.
constexpr auto tick = 10ms;

int
open_pidfd(pid_t pid)
{
	int n = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
	if (n < 0)
		fail("pidfd_open");
	(void)::fcntl(n, F_SETFD, FD_CLOEXEC);
	return n;
}

// Reaps `pid` if it ends before `deadline`, woken by its end.
bool
ends_by(pid_t pid, clock::time_point deadline, int &status) noexcept
{
	fd exit(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
	pollfd p{exit.get(), POLLIN, 0};
	int rc = 0;
	while (exit && (rc = ::poll(&p, 1, ms_left(deadline))) < 0 && errno == EINTR) {}
	if (rc <= 0)
		return false;
	while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
	return true;
}

// Writes all of `bytes` to a pipe before `deadline`.
bool
send(int n, const std::string &bytes, clock::time_point deadline)
{
	for (std::size_t done = 0; done < bytes.size();) {
		ssize_t w = ::write(n, bytes.data() + done, bytes.size() - done);
		if (w > 0) {
			done += static_cast<std::size_t>(w);
			continue;
		}
		if (w < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		pollfd p{n, POLLOUT, 0};
		int left = ms_left(deadline);
		if (left == 0 || (::poll(&p, 1, left) < 0 && errno != EINTR))
			return false;
	}
	return true;
}

// Reads `size` bytes from a pipe into `to` before `deadline`.
bool
receive(int n, std::size_t size, std::string &to, clock::time_point deadline)
{
	constexpr std::size_t chunk = 4096;
	std::array<char, chunk> buf{};
	while (to.size() < size) {
		ssize_t got = ::read(n, buf.data(), std::min(buf.size(), size - to.size()));
		if (got > 0) {
			to.append(buf.data(), static_cast<std::size_t>(got));
			continue;
		}
		if (got == 0 || (errno != EAGAIN && errno != EINTR))
			return false;
		pollfd p{n, POLLIN, 0};
		int left = ms_left(deadline);
		if (left == 0 || (::poll(&p, 1, left) < 0 && errno != EINTR))
			return false;
	}
	return true;
}

}  // namespace

screen::screen()
{
	ignore_sigpipe();
	pipe_ends in = make_pipe();
	pipe_ends out = make_pipe();
	pipe_ends errors = make_pipe();
	setup s;
	s.program = pyte_python;
	s.args = {screen_reader, std::to_string(columns), std::to_string(lines)};
	pid_ = spawn(s, {in.r.get(), out.w.get(), errors.w.get()});
	to_ = in.w.release();
	from_ = out.r.release();
	err_ = errors.r.release();
	for (int n : {to_, from_, err_})
		set_nonblocking(n);
}

screen::~screen()
{
	for (int n : {to_, from_, err_})
		if (n >= 0)
			(void)::close(n);
	// Its input closed, it ends; it is killed should it not.
	int status = 0;
	if (pid_ > 0 && !ends_by(pid_, clock::now() + patience, status))
		kill_and_reap(pid_);
}

void
screen::ask(const std::string &request, std::size_t words, std::vector<long> &head,
	    std::string &body) const
{
	// The reader is Python: on an emulated, loaded machine it is slow to start.
	auto deadline = clock::now() + slow;
	std::string line;
	bool ok = send(to_, request, deadline);
	while (ok && (line.empty() || line.back() != '\n'))
		ok = receive(from_, line.size() + 1, line, deadline);
	std::istringstream said(line);
	head.assign(words, 0);
	for (auto &w : head)
		ok = ok && static_cast<bool>(said >> w);
	std::size_t size = 0;
	for (std::size_t i = words >= 2 ? 2 : 0; i < words; i++)
		size += static_cast<std::size_t>(head[i]);
	body.clear();
	if (ok && receive(from_, size, body, deadline))
		return;
	std::string why;
	(void)drain(err_, why);
	throw std::runtime_error("the tests' screen reader (" + std::string(pyte_python) + " " +
				 screen_reader + ") did not answer" +
				 (why.empty() ? std::string() : ": " + why));
}

void
screen::feed(const std::string &bytes)
{
	if (bytes.empty())
		return;
	fed_ = true;
	if (!send(to_, "feed " + std::to_string(bytes.size()) + "\n" + bytes,
		  clock::now() + slow)) {
		std::string why;
		(void)drain(err_, why);
		throw std::runtime_error("the tests' screen reader took no more" +
					 (why.empty() ? std::string() : ": " + why));
	}
}

std::string
screen::since(place from)
{
	if (fed_ || from.row != asked_.row || from.column != asked_.column) {
		std::vector<long> head;
		std::string body;
		ask("text " + std::to_string(from.row) + " " + std::to_string(from.column) + "\n",
		    4, head, body);
		cursor_ = {head[0], head[1]};
		text_ = body.substr(0, static_cast<std::size_t>(head[2]));
		below_ = body.substr(text_.size());
		asked_ = from;
		fed_ = false;
	}
	return text_;
}

screen::place
screen::cursor()
{
	(void)since(asked_);
	return cursor_;
}

std::string
screen::render(const std::string &bytes)
{
	std::vector<long> head;
	std::string body;
	ask("render " + std::to_string(bytes.size()) + "\n" + bytes, 1, head, body);
	body.resize(static_cast<std::size_t>(head[0]));
	return body;
}

screen::place
screen::past(place from, const std::string &text)
{
	auto ends = std::count(text.begin(), text.end(), '\n');
	auto last = text.rfind('\n');
	std::string tail = last == std::string::npos ? text : text.substr(last + 1);
	// A column is a cell: one a character, as long as no character is wide;
	// a byte 10xxxxxx goes on a character of UTF-8.
	constexpr unsigned top_two = 0xc0U;
	constexpr unsigned going_on = 0x80U;
	auto cells = std::count_if(tail.begin(), tail.end(), [](char c) {
		return (static_cast<unsigned char>(c) & top_two) != going_on;
	});
	return {from.row + ends, (ends == 0 ? from.column : 0) + cells};
}

pty
start_on_terminal(std::vector<std::string> argv, std::vector<std::string> env,
		  const std::string &dir, int err, bool sighup_ignored)
{
	ignore_sigpipe();
	auto argp = c_strings(argv);
	auto envp = c_strings(env);
	winsize ws{};
	ws.ws_row = screen::lines;
	ws.ws_col = screen::columns;
	int m = -1;
	int s = -1;
	if (::openpty(&m, &s, nullptr, nullptr, &ws) != 0)
		fail("openpty");
	fd master = high(m, "openpty");
	fd slave = high(s, "openpty");
	for (int n : {master.get(), slave.get()})
		(void)::fcntl(n, F_SETFD, FD_CLOEXEC);
	const char *where = dir.empty() ? nullptr : dir.c_str();
	pid_t pid = ::fork();
	if (pid < 0)
		fail("fork");
	if (pid == 0) {
		// Only async-signal-safe calls between fork and exec; the exit
		// statuses are the shell's for a command that could not be run.
		constexpr int cannot_run = 126;
		constexpr int not_found = 127;
		if (::setsid() < 0 || ::ioctl(slave.get(), TIOCSCTTY, 0) != 0)
			::_exit(cannot_run);
		for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
			int from = target == STDERR_FILENO && err >= 0 ? err : slave.get();
			if (::dup2(from, target) < 0)
				::_exit(cannot_run);
		}
		if (where != nullptr && ::chdir(where) != 0)
			::_exit(cannot_run);
		// A terminal's programs start with the signals of its keys and of job
		// control at their defaults, however the test runner was started (in
		// the background of a script, SIGINT and SIGQUIT are ignored).
		for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
			(void)::signal(sig, SIG_DFL);
		(void)::signal(SIGHUP, sighup_ignored ? SIG_IGN : SIG_DFL);
		sigset_t none;
		(void)sigemptyset(&none);
		(void)::sigprocmask(SIG_SETMASK, &none, nullptr);
		::execve(argp[0], argp.data(), envp.data());
		::_exit(not_found);
	}
	set_nonblocking(master.get());
	return {pid, master.release(), slave.release()};
}

void
settle(int slave)
{
	// n_tty_poll() delivers what is on its way to the line discipline before
	// it answers; the keys are not read here.
	pollfd p{slave, POLLIN, 0};
	(void)::poll(&p, 1, 0);
}

// Whether keys typed at the terminal are there for the program to read: it
// may still show as asleep in read(2) once they have woken it.
bool
keys_pending(int slave)
{
	int n = 0;
	return ::ioctl(slave, FIONREAD, &n) == 0 && n > 0;
}

bool
reads_input(pid_t pid)
{
	// "NR FD ..." while it sleeps in a system call, "running" otherwise.
	std::istringstream f(proc_file(pid, "syscall"));
	long nr = -1;
	std::string fd;
	return f >> nr >> fd && nr == SYS_read && fd == "0x0";
}

bool
drain(int master, screen &s)
{
	std::string got;
	bool open = drain(master, got);
	s.feed(got);
	return open;
}

terminal::terminal(bool stderr_to_pipe, bool sighup_ignored, std::string program)
{
	pipe_ends errors;
	if (stderr_to_pipe)
		errors = make_pipe();
	auto p = start_on_terminal({std::move(program)}, inherited_env(), "",
				   errors.w ? errors.w.get() : -1, sighup_ignored);
	pid_ = p.pid;
	master_ = p.master;
	slave_ = p.slave;
	pidfd_ = open_pidfd(pid_);
	if (errors.r) {
		set_nonblocking(errors.r.get());
		err_ = errors.r.release();
	}
}

terminal::~terminal()
{
	if (pid_ > 0)
		kill_and_reap(pid_);
	for (int n : {master_, slave_, err_, pidfd_})
		if (n >= 0)
			(void)::close(n);
}

void
terminal::step(clock::time_point deadline)
{
	// Woken by what it writes, or by its end; poll(2) passes over a negative descriptor.
	std::array<pollfd, 2> p{{{master_, POLLIN, 0}, {pid_ > 0 ? pidfd_ : -1, POLLIN, 0}}};
	int wait = std::min(ms_left(deadline), static_cast<int>(tick.count()));
	if (::poll(p.data(), p.size(), wait) < 0 && errno != EINTR)
		fail("poll");
	if (master_ >= 0 && !drain(master_, screen_)) {
		(void)::close(master_);
		master_ = -1;
	}
}

bool
terminal::ended()
{
	if (pid_ <= 0)
		return true;
	pollfd p{pidfd_, POLLIN, 0};
	return ::poll(&p, 1, 0) > 0;
}

bool
terminal::idle()
{
	settle(slave_);
	bool still = ended() || (reads_input(pid_) && !keys_pending(slave_));
	// All it wrote before it went still, echoes of the keys included.
	if (master_ >= 0 && !drain(master_, screen_)) {
		(void)::close(master_);
		master_ = -1;
	}
	return still;
}

::testing::AssertionResult
terminal::shows(const std::string &text)
{
	auto want = screen_.render(text);
	auto deadline = clock::now() + patience;
	for (;;) {
		bool all = idle();
		auto got = screen_.since(seen_);
		if (got.compare(0, want.size(), want) == 0) {
			seen_ = screen::past(seen_, want);
			return ::testing::AssertionSuccess();
		}
		const auto &below = screen_.below();
		if (all || clock::now() >= deadline)
			return ::testing::AssertionFailure()
			       << "the terminal showed " << visible(got)
			       << (below.empty() ? ""
						 : " (and below the cursor " + visible(below) + ")")
			       << " where " << visible(want) << " was expected"
			       << (all ? "" : " (gave up waiting for the rest)");
		step(deadline);
	}
}

::testing::AssertionResult
terminal::waits()
{
	auto deadline = clock::now() + patience;
	while (!idle()) {
		if (clock::now() >= deadline)
			return ::testing::AssertionFailure()
			       << "it did not go on to read the terminal within "
			       << patience.count() << " ms";
		step(deadline);
	}
	auto more = screen_.since(seen_);
	if (!more.empty())
		return ::testing::AssertionFailure()
		       << "it wrote " << visible(more) << " while it should wait for input";
	if (ended())
		return ::testing::AssertionFailure() << "it ended while it should wait for input";
	return ::testing::AssertionSuccess();
}

// Not const, though it changes no member: typing changes the terminal.
void
terminal::type(const std::string &keys)  // NOLINT(readability-make-member-function-const)
{
	write_all(master_, keys);
}

void
terminal::hang_up()
{
	(void)::close(master_);
	master_ = -1;
}

void
terminal::reap(clock::time_point deadline)
{
	while (pid_ > 0) {
		if (ended()) {
			while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
			pid_ = -1;
			return;
		}
		if (clock::now() >= deadline) {
			kill_and_reap(pid_);
			pid_ = -1;
			status_ = -1;
			ADD_FAILURE() << "callback did not end within " << patience.count()
				      << " ms; it was killed";
			return;
		}
		// Read on while it runs: a terminal that nobody reads holds up its writer.
		step(deadline);
	}
}

// The program is gone: what it wrote is all in the master, or on its way
// there, and a read that finds nothing has waited for what is on its way.
// Then the test's own slave descriptor, the last, is closed; the master then
// ends (EIO).
void
terminal::finish(clock::time_point deadline)
{
	if (master_ >= 0 && !drain(master_, screen_)) {
		(void)::close(master_);
		master_ = -1;
	}
	if (slave_ >= 0)
		(void)::close(slave_);
	slave_ = -1;
	while (master_ >= 0 && clock::now() < deadline)
		step(deadline);
	if (master_ >= 0)
		ADD_FAILURE() << "the terminal did not end within " << patience.count()
			      << " ms of the program";
}

int
terminal::status()
{
	reap(clock::now() + patience);
	finish(clock::now() + patience);
	return status_;
}

std::string
terminal::rest()
{
	return screen_.since(seen_);
}

std::string
terminal::stderr_text()
{
	std::string text;
	if (err_ < 0)
		return text;
	auto deadline = clock::now() + patience;
	for (;;) {
		pollfd p{err_, POLLIN, 0};
		int left = ms_left(deadline);
		if (left == 0 || (::poll(&p, 1, left) > 0 && !drain(err_, text)))
			break;
	}
	return text;
}

}  // namespace child

namespace child {

started::started(const setup &s) : deadline_(clock::now() + s.limit)
{
	ignore_sigpipe();
	ends e;
	pid_ = start(s, e);
	e.feed.reset();
	from_ = e.out.release();
	errors_ = e.err.release();
}

started::~started()
{
	if (pid_ > 0)
		kill_and_reap(pid_);
	for (int n : {from_, errors_})
		if (n >= 0)
			(void)::close(n);
}

::testing::AssertionResult
started::shows(const std::string &text)
{
	while (out_.find(text) == std::string::npos) {
		std::array<pollfd, 2> p{{{from_, POLLIN, 0}, {errors_, POLLIN, 0}}};
		int left = ms_left(deadline_);
		if (left == 0 || (from_ < 0 && errors_ < 0))
			return ::testing::AssertionFailure()
			       << (left == 0 ? "not shown in time: " : "its output ended without: ")
			       << visible(text) << "; it wrote " << visible(out_) << " and said "
			       << visible(err_);
		if (::poll(p.data(), p.size(), left) < 0 && errno != EINTR)
			fail("poll");
		if (p[0].revents != 0 && !drain(from_, out_)) {
			(void)::close(from_);
			from_ = -1;
		}
		if (p[1].revents != 0 && !drain(errors_, err_)) {
			(void)::close(errors_);
			errors_ = -1;
		}
	}
	return ::testing::AssertionSuccess();
}

int
started::end(int sig)
{
	int status = -1;
	if (pid_ <= 0)
		return status;
	(void)::kill(pid_, sig);
	while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
	pid_ = -1;
	return status;
}

}  // namespace child
