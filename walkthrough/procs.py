# procs - what the tools ask of running processes, from /proc where there is
# one and from ps(1) and POSIX calls where there is not (macOS, the BSDs)
#
# The launcher ends a debugger's session with it, and its guard ends the
# session when the launcher is gone; the exercises' check asks whether the
# program waits for input. Run as a program, `procs.py guard` is that guard:
# it waits on its standard input, a pipe whose write end only the launcher
# holds, and once the pipe ends, the launcher being gone however it went,
# ends every other process of its own session.

import os
import signal
import subprocess
import sys

PROC = "/proc"
# Linux's, from Python 3.9; None elsewhere.
pidfd_open = getattr(os, "pidfd_open", None)


def has_proc():
    return os.path.isdir(os.path.join(PROC, "self"))


def ps(*args):
    """ps(1)'s lines for `args`, or [] where it fails."""
    try:
        p = subprocess.run(["ps"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return []
    return p.stdout.splitlines()


def stat(pid):
    """The fields of /proc/PID/stat after the command's name: state first."""
    try:
        with open(os.path.join(PROC, str(pid), "stat")) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def session(sid):
    """The live processes of session `sid` (a zombie is dead already)."""
    found = []
    if has_proc():
        for pid in os.listdir(PROC):
            fields = stat(pid) if pid.isdigit() else None
            if fields is not None and len(fields) > 3 and int(fields[3]) == sid and fields[0] != "Z":
                found.append(int(pid))
        return found
    for line in ps("-A", "-o", "pid=", "-o", "stat="):
        try:
            pid, s = line.split()
            if not s.startswith("Z") and os.getsid(int(pid)) == sid:
                found.append(int(pid))
        except (ValueError, OSError):
            continue
    return found


def end_session(sid, spare=()):
    """Kills every process of session `sid` but those in `spare`: the
    debugger, the program it runs in a process group of its own, and
    whatever either started. A process forked while the list was read is
    found by the next look."""
    for _ in range(10):
        left = [pid for pid in session(sid) if pid not in spare]
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not left:
            break
    if not spare:
        try:
            os.killpg(sid, signal.SIGKILL)
        except OSError:
            pass


def state(pid):
    """A process's state, "S" asleep, "R" running and so on, or None."""
    if has_proc():
        fields = stat(pid)
        return fields[0] if fields else None
    lines = ps("-o", "stat=", "-p", str(pid))
    if not lines or not lines[0].strip():
        return None
    # ps's I is a sleep of more than 20 seconds on the BSDs and macOS.
    s = lines[0].strip()[0]
    return "S" if s == "I" else s


# The calls that read, by architecture, as /proc/PID/syscall numbers them:
# read(2) and readv(2).
READS = {"x86_64": {0, 19}, "aarch64": {63, 65}}


def syscall(pid):
    """The call a process is blocked in and its first argument, or None
    where the system does not say (Linux's /proc/PID/syscall)."""
    try:
        with open(os.path.join(PROC, str(pid), "syscall")) as f:
            fields = f.read().split()
        return int(fields[0]), int(fields[1], 16)
    except (OSError, ValueError, IndexError):
        return None


def fd_target(pid, fd):
    """What a process's descriptor is ("pipe:[1234]" for a pipe), or None."""
    try:
        return os.readlink(os.path.join(PROC, str(pid), "fd", str(fd)))
    except OSError:
        return None


def wchan(pid):
    """Where in the kernel a process sleeps ("pipe_read"), "" when it is not
    asleep (it may have woken since its state was read), or None where the
    system does not say."""
    if has_proc():
        try:
            with open(os.path.join(PROC, str(pid), "wchan")) as f:
                w = f.read().strip()
        except OSError:
            return None
    else:
        # A header as wide as the longest name keeps ps from cutting it to 6.
        lines = ps("-o", "wchan=" + "W" * 40, "-p", str(pid))
        if len(lines) < 2:
            return None
        w = lines[1].strip()
    return "" if w in ("0", "-") else w


def in_pipe_read(where):
    """Whether a wchan is a pipe's read: Linux's pipe_read, or pipe_wait in
    older kernels (Linux 7.3 shows anon_pipe_read); piperd, the name
    FreeBSD's kernel gives a pipe read's sleep."""
    return "pipe_read" in where or "pipe_wait" in where or "piperd" in where


class Ends:
    """A descriptor that polls readable once process `p` (a Popen) has ended:
    a pidfd where there is one, or else the read end of a pipe that only
    the process holds, started with pass_fds=(Ends.held(),)."""

    def __init__(self):
        self.pidfd = None
        self.r, self.w = os.pipe()

    def held(self):
        return self.w

    def started(self, p):
        os.close(self.w)
        self.w = None
        if pidfd_open is not None:
            try:
                self.pidfd = pidfd_open(p.pid)
            except OSError:
                pass  # a kernel before Linux 5.3

    def fileno(self):
        return self.pidfd if self.pidfd is not None else self.r

    def close(self):
        for fd in (self.pidfd, self.r, self.w):
            if fd is not None:
                os.close(fd)
        self.pidfd = self.r = self.w = None


def guard():
    """Waits until standard input ends, then ends the rest of this session."""
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        while os.read(0, 512):
            pass
    except OSError:
        pass
    end_session(os.getsid(0), spare=(os.getpid(),))


if __name__ == "__main__":
    if sys.argv[1:] != ["guard"]:
        sys.exit("usage: walkthrough/procs.py guard")
    guard()
