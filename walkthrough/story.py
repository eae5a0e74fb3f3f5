# story.py - the walkthrough's rules, for gdb and lldb alike: what callback did, event by event
#
# The two adapters, in_gdb.py and in_lldb.py, are the only code that talks to
# a debugger: they run the program, and turn each stop into a call of a
# Story's methods with plain values (names, numbers, instruction text). All
# that is decided about a run is decided here: which events there are and in
# what words they are told, whether an access read or wrote savedfunc, who
# made it, whether a build may be watched at all, and how a crash is told.
#
# Events are written one JSON object a line on standard output, for the
# launcher, walkthrough/run, which tells them in the transcript's sentences
# or passes them on as they are (to a test, the exercises' check). Names
# stand for functions, "0" for the null pointer, and "?" for an address that
# names nothing; never an address, so the story is the same on every run.

import json
import os
import re
import traceback

DEBUG_BUILD = "cmake --workflow --preset debug builds build/debug/callback"
# What the walkthrough watches: a build unoptimised and with debug
# information, so that every call and access of savedfunc stays where the
# source puts it (the tests' CMake build has CALLBACK_DEBUGGABLE, and
# experiments/try, in shell, the same).
DEBUGGABLE = ("-x", "c++", "-std=c++17", "-O0", "-g")


def debuggable(cxx, source, program, *flags):
    """The command that builds source into program for the walkthrough."""
    return [cxx, *DEBUGGABLE, *flags, "-o", program, source]

# How each event is told; "end" (the exit status, or the signal that ended
# the program) is data only.
SENTENCES = {
    "start": "savedfunc at start: {slot}",
    "call": "{function}({value}) called by {caller}, savedfunc holds {slot}",
    "write": "savedfunc written by {by}: {old} -> {new}",
    "read": "savedfunc read by {by}: {slot}",
    "signal": "{signal} in {where}, savedfunc holds {slot}",
    "exit": "savedfunc at exit: {slot}",
}

# The handler main gives init; any function stored in savedfunc is watched
# as one from then on.
FIRST_HANDLER = "myfunc"
# Where every way out of the process ends, while its memory can still be read.
END = "_exit"


def sentence(event):
    """The transcript's line for an event, or None for one told as data only."""
    form = SENTENCES.get(event["kind"])
    if form is None:
        return None
    fields = dict(event)
    if event["kind"] == "signal":
        # Nothing of the program's at pc: the call went through a bad pointer.
        fields["where"] = (event["function"] if event["function"] is not None
                           else "a call made by %s" % event["caller"])
    return form.format(**fields)


class Failed(Exception):
    """What ends the walkthrough without the program's whole story, in one line."""


# Where the story and its errors go while the debugger's own messages, which
# name processes, threads and addresses, go nowhere.
OUT, ERR = 1, 2


def quiet():
    """Sends the debugger's standard output and error nowhere, until loud()."""
    global OUT, ERR
    OUT, ERR = os.dup(1), os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.close(null)


def loud():
    """Gives the debugger its standard error back, for what it says on the
    way out; its standard output, where only events go, stays nowhere (lldb
    tells of a process it has killed there, after the story)."""
    global ERR
    if ERR != 2:
        os.dup2(ERR, 2)
        os.close(ERR)
    ERR = 2


def fail(error):
    """Says on standard error why the walkthrough stopped, in one line.

    The core's own refusals are told as they are; anything else is a fault
    of the walkthrough's, told as one, with where it happened.
    """
    if isinstance(error, Failed):
        line = str(error)
    else:
        where = traceback.extract_tb(error.__traceback__)
        at = " (%s:%d)" % (os.path.basename(where[-1].filename), where[-1].lineno) if where else ""
        line = "internal error: %s: %s%s" % (type(error).__name__, error, at)
    os.write(ERR, ("walkthrough: %s\n" % " ".join(line.split("\n"))).encode())


# The failures both adapters meet, in the same words.
def no_slot():
    return Failed("the program has no savedfunc")


def stopped_early():
    return Failed("the program stopped before it ended")


def cannot_watch(why):
    return Failed("cannot watch savedfunc: %s" % why)


def refused(why):
    return Failed("the program was built with optimisation (%s), so its calls are not where "
                  "the source puts them (%s)" % (why, DEBUG_BUILD))


# The functions whose calls the story follows, in the order they are judged.
WATCHED = ("main", "init", "myfunc")


class Function:
    """What a debugger knows of one function of the program.

    code: whether it has machine code of its own; inside: the innermost
    function at each of its instructions, in address order (another name
    there is a function the compiler put inside it); places: for each of
    its parameters, where the debugger says it is kept, in its own words.
    """

    def __init__(self, code, inside=(), places=None):
        self.code = code
        self.inside = list(inside)
        self.places = dict(places or {})

    def unfixed(self):
        """Its parameters that have no fixed place in its frame."""
        return sorted(name for name, place in self.places.items() if not in_frame(place))


# A fixed place in the frame, as gdb and lldb describe it: from the frame
# base, or from the stack pointer (where clang's unoptimised code keeps them
# on arm64; gdb says "[$sp]", lldb "WSP+8"). Anything else is a register,
# several places over the function's life, or nowhere.
IN_FRAME = re.compile(r"DW_OP_fbreg|frame base|DW_OP_breg\d+ (?:-?\d+ \[\$r?sp\]|[RW]?SP[+-])")


def in_frame(place):
    return bool(IN_FRAME.search(place)) and "multi-location" not in place


def compiler_level(program):
    """The last -O option GCC recorded in the program's debug information, if any.

    GCC writes its options into the producer string of each compilation
    unit; clang writes none, and is judged by what it did instead.
    """
    try:
        with open(program, "rb") as f:
            data = f.read()
    except OSError:
        return None
    level = None
    for producer in re.findall(rb"GNU C[^\0]*", data):
        levels = [w for w in producer.decode(errors="replace").split() if w.startswith("-O")]
        if levels:
            level = levels[-1]
    return level


def judge(program, functions):
    """Refuses a program whose calls are not where the source puts them.

    functions maps each of WATCHED to its Function, or to None where the
    debugger knows no such function with debug information. Every debugger
    is given the same facts and so refuses with the same line.
    """
    if functions["main"] is None:
        raise Failed("savedfunc is not known: the program needs debug information (%s)"
                     % DEBUG_BUILD)
    for name in WATCHED:
        f = functions[name]
        if f is None or not f.code:
            raise refused("%s has no code of its own" % name)
        inner = next((n for n in f.inside if n != name), None)
        if inner is not None:
            raise refused("%s was put inside %s" % (inner, name))
    level = compiler_level(program)
    if level is not None and level != "-O0":
        raise refused("the compiler was given %s" % level)
    for name in WATCHED:
        unfixed = functions[name].unfixed()
        if unfixed:
            raise refused("%s's %s is not kept in its frame" % (name, unfixed[0]))


def instruction(text):
    """(mnemonic, operands) of an instruction as a debugger disassembles it.

    Comments (gdb's "# 0x4010 <savedfunc>", lldb's "; savedfunc") and the
    prefixes that change nothing about the access are left out.
    """
    text = re.split(r"\s[#;]|^[#;]", text, maxsplit=1)[0]
    words = [w for w in text.split() if w.lower() not in ("notrack", "bnd", "lock", "rep")]
    if not words:
        return None
    return words[0], " ".join(words[1:])


# Instructions whose first operand is read, not written, when it is memory
# (Intel syntax).
X86_READING_FIRST = {"call", "jmp", "push", "cmp", "test"}


def x86_writes(mnemonic, operands):
    """In Intel syntax a store has its memory operand first."""
    first = operands.split(",")[0]
    return "[" in first and mnemonic not in X86_READING_FIRST


def arm_writes(mnemonic, operands):
    """Loads and stores are instructions of their own on ARM."""
    if mnemonic.startswith("st"):
        return True
    if mnemonic.startswith("ld"):
        return False
    return None


# 32-bit ARM's (ARM and Thumb-2 alike) also moves registers to and from the
# stack by push and pop, and the floating-point unit's by vpush and vpop.
ARM32_WRITING = ("st", "vst", "push", "vpush")
ARM32_READING = ("ld", "vld", "pop", "vpop")


def arm32_writes(mnemonic, operands):
    """As on arm64, whatever the condition or width (ldrne, str.w) appended."""
    if mnemonic.startswith(ARM32_WRITING):
        return True
    if mnemonic.startswith(ARM32_READING):
        return False
    return None


RULES = {"x86-64": x86_writes, "aarch64": arm_writes, "arm": arm32_writes}
# The architectures whose rule reads Intel syntax, which the debugger is asked for.
INTEL = {"x86-64"}


def flavor(arch):
    """The disassembly flavour the rule for arch reads, or None for the debugger's own."""
    return "intel" if arch in INTEL else None


def architecture(name):
    """The rules' name for a debugger's name of the architecture, or None."""
    name = name.lower()
    if name.startswith(("i386:x86-64", "x86_64", "x86-64")):
        return "x86-64"
    if name.startswith(("aarch64", "arm64")):
        return "aarch64"
    # gdb's "arm" or "armv7", lldb's triple's "armv7" (or "thumbv7" for
    # Thumb code).
    if name.startswith(("arm", "thumb")):
        return "arm"
    return None


# How many records a trace holds before it stops recording: a learner's loop
# would otherwise be stepped through until the time limit.
MAX_STEPS = 500


class Terminal:
    """The program's standard output, a terminal of the walkthrough's own.

    Its output is line-buffered there, as at a learner's terminal, so each
    line has come out by the step after its printf. A read of the master
    side that finds nothing first pushes through what the program wrote,
    so what read() returns is all that was written before it.
    """

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.shown = b""

    def read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.shown += chunk
        # The terminal's own line ends, as the program wrote them.
        return self.shown.replace(b"\r\n", b"\n").decode(errors="replace")

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def tracing():
    """Whether this run records a trace (walkthrough/run --trace asks for one)."""
    return os.environ.get("WALKTHROUGH_TRACE") == "1"


class Story:
    """One run of the program, told as it happens."""

    def __init__(self, arch_name, pointer_size):
        self.arch = architecture(arch_name)
        if self.arch is None:
            raise Failed("reads and writes of savedfunc cannot be told apart on %s, "
                         "so the story would be a guess" % arch_name)
        # All of the slot is watched, whatever the target's pointers are.
        self.size = pointer_size
        self.flavor = flavor(self.arch)
        # Set once whoever reads the story has stopped reading (piped into
        # head, say): the run then ends quietly, since the program is not at
        # fault.
        self.cut = False
        # myfunc, and any function stored in savedfunc from then on.
        self.handlers = [FIRST_HANDLER]
        # Handlers stored but not yet watched by the adapter.
        self.new = []
        self.slot = None
        # A trace: the adapter's where(), which gives the program's own
        # frames, newest first, each {"function", "line", "params"} with a
        # function pointer given by the name of what it points to; and the
        # terminal the program writes to.
        self.where = None
        self.terminal = None
        self.steps = 0
        self.last_step = None

    def trace(self, where, terminal):
        self.where = where
        self.terminal = terminal

    def recording(self):
        return self.where is not None

    def tell(self, **event):
        if self.cut:
            return
        if self.where is not None:
            stack = self.where()[event.pop("newer", 0):]
            if stack:
                if event.get("line") is None and event["kind"] != "start":
                    event["line"] = stack[0]["line"]
                # Stopped once its access is done, the debugger may show the
                # next line already: that is kept as the line it reports.
                if event["kind"] in ("write", "read") and stack[0]["line"] != event.get("line"):
                    event["reported_line"] = stack[0]["line"]
                stack[0]["line"] = event.get("line")
                if event["kind"] == "call" and event.get("call_line") is None and len(stack) > 1:
                    event["call_line"] = stack[1]["line"]
            event["stack"] = stack
            # What the slot holds once this record's access is done.
            event["savedfunc"] = event["new"] if event["kind"] == "write" else event.get("slot", self.slot)
            event["output"] = self.terminal.read()
            self.steps += 1
            self.last_step = [(f["function"], f["line"]) for f in stack]
        try:
            os.write(OUT, (json.dumps(event) + "\n").encode())
        except BrokenPipeError:
            self.cut = True
        if self.where is not None and self.steps >= MAX_STEPS:
            self.where = None
            self.tell(kind="cut", after=self.steps)

    # The events, each from a stop of the adapter's.

    def start(self, slot, source=None):
        """The program is about to run; source is its file, for a trace."""
        self.slot = slot
        if self.where is not None:
            self.tell(kind="start", slot=slot, source=source, line=None)
        else:
            self.tell(kind="start", slot=slot)

    def step(self):
        """The program is at the start of a line of its own (a trace only).

        A line the compiler split in parts (a condition and its branch) is
        one step, and so is the line where an event was just told (the
        first line of a handler just called).
        """
        if self.where is None:
            return
        if [(f["function"], f["line"]) for f in self.where()] != self.last_step:
            self.tell(kind="step")

    def access(self, slot, frames):
        """A watchpoint stopped just after an access of savedfunc.

        frames are the newest two, each (function, instruction), where the
        instruction is the (mnemonic, operands) of the function's
        instruction that ends at the frame's pc, or None. A call through
        savedfunc stops at the entry of the function called, where no
        instruction of it has run yet: the caller's call made that access.
        The instruction may also be the debugger's text of it, which
        instruction() reads.
        """
        for made, frame in enumerate(frames):
            function, text = frame[0], frame[1]
            # In a trace, the line of that instruction: the pc is past it,
            # often on the next line already.
            line = frame[2] if len(frame) > 2 else None
            insn = instruction(text) if isinstance(text, str) else text
            if insn is None:
                continue
            told = {}
            if self.where is not None:
                # The caller's call made it: the function called has not
                # begun, so its frame is not yet on the record's stack.
                told = {"line": line, "instruction": " ".join(text.split()) if isinstance(text, str)
                        else "%s %s" % insn, "newer": made}
            writes = RULES[self.arch](insn[0].lower(), insn[1].lower())
            if writes is None:
                raise Failed("cannot tell whether %s reads or writes savedfunc (%s %s)"
                             % (function, insn[0], insn[1]))
            if writes:
                self.tell(kind="write", by=function, old=self.slot, new=slot, **told)
                if slot not in ("0", "?") and slot not in self.handlers:
                    self.handlers.append(slot)
                    self.new.append(slot)
            else:
                self.tell(kind="read", by=function, slot=slot, **told)
            self.slot = slot
            return
        raise Failed("cannot find the instruction that accessed savedfunc in %s"
                     % frames[0][0])

    def call(self, function, value, caller, slot, call_line=None):
        """A handler was called; in a trace, call_line is the caller's line
        that made the call."""
        if self.where is not None:
            self.tell(kind="call", function=function, value=value, caller=caller, slot=slot,
                      call_line=call_line)
        else:
            self.tell(kind="call", function=function, value=value, caller=caller, slot=slot)

    def exit(self, slot, by=None):
        """The process is ending; by is the newest of the program's own
        functions still running (the one that called exit), or None once
        main has returned."""
        self.tell(kind="exit", slot=slot, by=by)

    def killed(self, signal, function, caller, slot):
        """The program stopped for a signal; function is None where no code of
        the program's is at pc, as after a call through a bad pointer."""
        self.tell(kind="signal", signal=signal, function=function, caller=caller, slot=slot)
        self.exit(slot)

    def ended(self, status=None, signal=None):
        """The process is gone; a story that did not end with status 0 fails."""
        if signal is not None:
            self.tell(kind="end", signal=signal)
            raise Failed("the program was killed by %s" % signal)
        self.tell(kind="end", status=status)
        if status != 0:
            raise Failed("the program exited with status %d" % status)
