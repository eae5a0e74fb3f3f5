# story.py - the walkthrough's rules, for gdb and lldb alike: what callback did, event by event
#
# The two adapters, in_gdb.py and in_lldb.py, are the only code that talks to
# a debugger: each gives the run's one loop, the Driver here, its debugger's
# primitives (start, break, watch, resume, read, name), with plain values
# (names, numbers, instruction text). All that is decided about a run is
# decided here: what each stop was, which events there are and in what words
# they are told, whether an access read or wrote savedfunc, who made it,
# whether a build may be watched at all, and how a crash is told.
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
# What the walkthrough watches is a build unoptimised and with debug
# information (cli.DEBUGGABLE), so that every call and access of savedfunc
# stays where the source puts it.

# How each event is told; "end" (the exit status, or the signal that ended
# the program) is data only.
SENTENCES = {
    "start": "{name} at start: {slot}",
    "write": "{name} written by {by}: {old} -> {new}",
    "read": "{name} read by {by}: {slot}",
    "signal": "{signal} in {where}{holds}",
    "exit": "{name} at exit: {slot}",
    "unwatched": "not watched: {names} ({why})",
}

# Where every way out of the process ends, while its memory can still be read.
END = "_exit"
# The caller of a function the C library called back.
LIBRARY = "the C library"


def shown(value):
    """A value as a sentence shows it: a string as its text in quotes."""
    return str(value)


def holds(event):
    """What each slot holds, as a call's sentence ends: ", savedfunc holds myfunc"."""
    return "".join(", %s holds %s" % held for held in (event.get("slots") or {}).items())


def how(event):
    """How a call was made: " through func", " by name", or nothing where the
    C library made it or the way is not known."""
    if event.get("via") not in (None, "?"):
        return " through %s" % event["via"]
    if event.get("via") is None and not event["caller"].startswith(LIBRARY):
        return " by name"
    return ""


def referred(pointed):
    """A reference, told by the variable it refers to (`ok` where the adapter
    tells a pointer to it `&ok`), or "a reference" where it refers to none of
    the program's: the same words in gdb and lldb, and never an address."""
    return pointed[1:] if pointed.startswith("&") else "a reference"


def sentence(event):
    """The transcript's lines for an event, or None for one told as data only."""
    kind = event["kind"]
    if kind == "call":
        args = ", ".join(shown(v) for v in event["args"].values())
        return "%s(%s) called by %s%s%s" % (event["function"], args, event["caller"], how(event),
                                            holds(event))
    form = SENTENCES.get(kind)
    if form is None:
        return None
    if kind in ("start", "exit"):
        lines = [form.format(name=name, slot=held) for name, held in event["slots"].items()]
        return "\n".join(lines) if lines else None
    fields = dict(event)
    if kind == "signal":
        # Nothing of the program's at pc: the call went through a bad pointer.
        fields["where"] = (event["function"] if event["function"] is not None
                           else "a call made by %s" % event["caller"])
        fields["holds"] = holds(event)
    if kind == "unwatched":
        fields["names"] = ", ".join(event["slots"])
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
    if os.environ.get("WALKTHROUGH_DEBUG"):
        os.write(ERR, "".join(traceback.format_exception(error)).encode())
    os.write(ERR, ("walkthrough: %s\n" % " ".join(line.split("\n"))).encode())


# The failures both adapters meet, in the same words.
def stopped_early():
    return Failed("the program stopped before it ended")


def cannot_watch(name, why):
    return Failed("cannot watch %s: %s" % (name, why))


def refused(why):
    return Failed("the program was built with optimisation (%s), so its calls are not where "
                  "the source puts them (%s)" % (why, DEBUG_BUILD))


# The lesson's functions, judged first and in this order where the program
# has them, so that a refusal names the same function whatever the build.
WATCHED = ("main", "init", "myfunc")

# Functions the compiler writes for itself, which no line of the source
# calls: static initialisers, and the conversion of a lambda to a pointer.
COMPILERS = re.compile(r"^(_GLOBAL__|__static_initialization_and_destruction|__cxx_global_var_init)"
                       r"|::operator\s+[A-Za-z_]")
# A lambda, as the demanglers spell one: g++'s {lambda(int)#1}, clang's
# $_0, lldb's 'lambda'(int) and 'lambda0'(int).
LAMBDA = re.compile(r"\{lambda\(.*?\)#\d+\}|\$_\d+|'lambda\d*'\([^)]*\)")
# The two functions of a lambda a pointer to it reaches: its static
# invoker (g++'s _FUN, clang's __invoke), which calls its operator().
INVOKERS = ("_FUN", "__invoke")


def unlisted(name):
    """A name without its parameter lists and qualifiers: init(void (*)(int)) is init."""
    out, depth = [], 0
    for c in name:
        if c == "(" and not (out and "".join(out).endswith("operator")):
            depth += 1
        elif c == ")" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    text = "".join(out).strip()
    for tail in (" const", " volatile", " &&", " &"):
        if text.endswith(tail):
            text = text[:-len(tail)].strip()
    return text.replace("(anonymous namespace)::", "").lstrip(":")


def readable(name, line=None):
    """A function's name as a learner reads it, from a debugger's demangled name.

    A lambda is named by the function it is written in and its line:
    "lambda in init (line 12)", for its operator() and its invoker alike.
    """
    if name is None:
        return "?"
    found = LAMBDA.search(name)
    if found is None:
        return unlisted(name)
    around = unlisted(name[:found.start()].rstrip(":"))
    where = " (line %d)" % line if line else ""
    return ("lambda in %s%s" % (around, where)) if around else ("lambda%s" % where)


def compilers(name):
    """Whether a function is one the compiler wrote, not the source."""
    return bool(COMPILERS.search(unlisted(name) if "::operator " not in name else name))


def invoker(name):
    """Whether a function is a lambda's static invoker, told as its operator()."""
    return LAMBDA.search(name) is not None and unlisted(name).rsplit("::", 1)[-1] in INVOKERS


def call_stop(start, line_starts, parameters):
    """Where a call of a function is told: past its prologue, at the start of
    its second line entry, where its parameters have been stored and can be
    read; at its first instruction where it has none to read. A function
    with no parameters may have no prologue at all (arm64's leaf functions
    at -O0), and its second line entry may then lie past its first
    statement, a store that would be told before the call that made it."""
    after = [pc for pc in line_starts if pc > start]
    return min(after) if after and parameters else start


def library(names):
    """The caller of a function the C library called back: "the C library (qsort)".

    names are the C library's frames between the call and the program's own
    frame, newest first, or the name of the function the program's own
    frame called there first; the first that is public (no leading
    underscore once glibc's __GI_ is gone) is the one a learner called.
    """
    for name in names:
        name = unlisted(name or "")
        if name.startswith("__GI_"):
            name = name[len("__GI_"):]
        name = name.split("@")[0]
        if name and not name.startswith("_"):
            return "%s (%s)" % (LIBRARY, name)
    return LIBRARY


# The called part of each call on a line of source: a name, perhaps with
# members and subscripts, before an opening parenthesis.
CALLEE = re.compile(r"(?<![\w.>\]])((?:::)?[A-Za-z_]\w*(?:\s*(?:::|\.|->)\s*[A-Za-z_]\w*|\s*\[[^\[\]]*\])*)\s*\(")
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "catch",
            "static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "noexcept", "typeid"}
# String and character literals, and comments, where no call is.
UNCODE = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//.*$|/\*.*?\*/')


# A called expression in parentheses, as (*fp)(...), which C programs often
# write, or (fp ? fp : fallback)(...): not an argument list, since no name or
# closing bracket comes before it. Each variable in it may be the pointer.
PARENTHESIZED = re.compile(r"(?<![\w)\]])\(([^()]*)\)\s*\(")
# A variable, with its members and elements, not itself called.
VARIABLE = re.compile(r"(?<![\w.>\]])([A-Za-z_]\w*(?:\s*(?:\.|->)\s*[A-Za-z_]\w*|\s*\[[^\[\]]*\])*)(?!\s*[\w(])")


def callees(text):
    """The expressions called on a line of source, in order."""
    code = UNCODE.sub(" ", text)
    called = [(m.start(), m.group(1)) for m in CALLEE.finditer(code)]
    for m in PARENTHESIZED.finditer(code):
        called += [(m.start(1) + v.start(), v.group(1)) for v in VARIABLE.finditer(m.group(1))]
    found = []
    for _, expr in sorted(called):
        expr = re.sub(r"\s+", "", expr)
        if expr not in KEYWORDS and expr not in found:
            found.append(expr)
    return found


def calls_near(line, source_line):
    """What the caller's line calls, or, where a call's arguments run on over
    lines and the debugger names a later one, what the nearest line above
    it calls (up to three lines up)."""
    for n in range(line, max(line - 4, 0), -1):
        found = callees(source_line(n))
        if found:
            return found
    return []


def closure(type_name, called):
    """Whether a variable of a class named type_name (gdb gives none, lldb
    "(unnamed struct)") is the closure of the lambda called, called by its
    variable's name."""
    name = type_name or ""
    return called.startswith("lambda") and (not name or name.startswith("(unnamed")
                                            or "lambda" in name or LAMBDA.search(name) is not None)


def through(called, exprs, evaluate):
    """The way a call was made, from what its caller's line calls.

    evaluate(expr) gives what expr is in the caller's frame: ("function",
    name) for a function, ("pointer", name) for a function pointer and the
    function it points to, ("std::function", None), or None. Returns the
    variable the pointer came from, None for a call by name, or "?" where
    no expression of the line made it.
    """
    for expr in exprs:
        what = evaluate(expr)
        if what is None:
            continue
        kind, target = what
        if kind == "function" and target == called:
            return None
        if kind == "pointer" and target == called:
            return expr
        if kind == "std::function":
            return expr
    return "?"


def made(name, frames, source_line):
    """(caller, via, the caller's line) of a call of the function name.

    frames is what an adapter tells of the frames older than the call's:
    frames.frames() gives each, newest first, as (its function's readable
    name where it is the program's own, else None; the debugger's whole
    name; whether it is the C library's; the debugger's name for it), and
    of the i-th, frames.line(i) gives its line, frames.called_there(i) the
    function its call instruction names, frames.evaluate(i) a function
    that tells what an expression is there (see through()). The caller is
    the newest of the program's own, past a lambda's invoker and the
    headers' code (std::function's); source_line(n) is the source's line n.
    """
    libraries = []
    for i, (own, raw, in_library, debugger_name) in enumerate(frames.frames()):
        if own is not None and not invoker(raw or ""):
            break
        if own is None and in_library:
            libraries.append(debugger_name or "")
    else:
        return (library(libraries), None, None) if libraries else ("?", "?", None)
    line = frames.line(i)
    if libraries:
        return library([frames.called_there(i)] + libraries), None, line
    return own, through(name, calls_near(line, source_line) if line else [], frames.evaluate(i)), line


def planned(arch, statics):
    """Which slots are watched: ([(slot, address)], [slots unwatched], why).

    statics maps each variable of static storage of the source to its
    (address, kind, size), kinds as slots_of() reads them.
    """
    places, not_pointers = [], []
    for name, (address, kind, size) in statics.items():
        watched, unwatchable = slots_of(name, kind, size)
        places += [(slot, address + offset) for slot, offset in watched]
        not_pointers += unwatchable
    places = sorted(places, key=lambda p: p[1])
    room = WATCH_PLACES[arch]
    too_many = [name for name, _ in places[room:]]
    why = "; ".join(w for w in (NOT_A_POINTER if not_pointers else None,
                                MORE_THAN_WATCHED % room if too_many else None) if w)
    return places[:room], not_pointers + too_many, why


# The parts of a variable of static storage that hold a callback, each a
# slot: kinds as the adapters describe a type, ("function pointer",),
# ("array", count, element), ("struct", [(member, offset, type), ...]),
# ("std::function",) or ("other",).
def slots_of(name, kind, size):
    """[(slot name, byte offset)] of a variable, and the names of its parts
    that hold a callback but cannot be watched as a pointer."""
    if kind[0] == "function pointer":
        return [(name, 0)], []
    if kind[0] == "std::function":
        return [], [name]
    if kind[0] == "array":
        count, element, step = kind[1], kind[2], kind[3]
        watched, not_watched = [], []
        for i in range(count):
            w, n = slots_of("%s[%d]" % (name, i), element, step)
            watched += [(s, off + i * step) for s, off in w]
            not_watched += n
        return watched, not_watched
    if kind[0] == "struct":
        watched, not_watched = [], []
        for member, offset, member_kind, member_size in kind[1]:
            w, n = slots_of("%s.%s" % (name, member), member_kind, member_size)
            watched += [(s, off + offset) for s, off in w]
            not_watched += n
        return watched, not_watched
    return [], []


# How many places each machine's debug registers watch at once (Linux gives
# x86-64 four, and arm64 and 32-bit ARM at least as many as the lesson needs).
WATCH_PLACES = {"x86-64": 4, "aarch64": 4, "arm": 1}
MORE_THAN_WATCHED = "the machine watches %d places at once"
NOT_A_POINTER = "a std::function holds its target in no pointer a watchpoint can read"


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

    functions maps the program's own functions, main and the others of
    WATCHED first, to each one's Function, or to None where the debugger
    knows it only as code put inside another. Every debugger is given the
    same facts and so refuses with the same line.
    """
    if functions.get("main") is None:
        raise Failed("main is not known: the program needs debug information (%s)" % DEBUG_BUILD)
    for name, f in functions.items():
        if f is None or not f.code:
            raise refused("%s has no code of its own" % name)
        inner = next((n for n in f.inside if n != name), None)
        if inner is not None:
            raise refused("%s was put inside %s" % (inner, name))
    level = compiler_level(program)
    if level is not None and level != "-O0":
        raise refused("the compiler was given %s" % level)
    for name, f in functions.items():
        unfixed = f.unfixed()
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
            raise Failed("reads and writes of a callback's slot cannot be told apart on %s, "
                         "so the story would be a guess" % arch_name)
        # All of each slot is watched, whatever the target's pointers are.
        self.size = pointer_size
        self.flavor = flavor(self.arch)
        # Set once whoever reads the story has stopped reading (piped into
        # head, say): the run then ends quietly, since the program is not at
        # fault.
        self.cut = False
        # What each watched slot holds, as the last access left it.
        self.held = {}
        # The program's source file, and its lines once read.
        self.source = None
        self.lines = None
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

    def planned(self, statics):
        """The slots watched, and those not, for the program's statics."""
        return planned(self.arch, statics)

    def source_line(self, line):
        """Line n of the program's source, or ""."""
        if self.lines is None:
            try:
                with open(self.source, errors="replace") as f:
                    self.lines = f.read().split("\n")
            except (OSError, TypeError):
                self.lines = []
        return self.lines[line - 1] if line and 0 < line <= len(self.lines) else ""

    def made(self, name, frames):
        """(caller, via, the caller's line) of a call of name; see made()."""
        return made(name, frames, self.source_line)

    def with_slots(self, event, slots):
        """An event with what the slots hold, and the lone slot's value as
        "slot", as the lesson's events have always given it."""
        event["slots"] = dict(slots)
        if len(slots) == 1:
            event["slot"] = next(iter(slots.values()))
        return event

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
            # What the slots hold once this record's access is done.
            event["held"] = dict(self.held)
            if len(self.held) == 1:
                event["savedfunc"] = next(iter(self.held.values()))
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

    def start(self, slots, source=None, unwatched=(), why=None):
        """The program is about to run, its slots holding what they hold;
        source is its file, for a trace. unwatched are the slots no
        watchpoint is left for, or that hold no pointer, told once."""
        self.held = dict(slots)
        self.source = source
        event = self.with_slots({"kind": "start"}, slots)
        if self.where is not None:
            event.update(source=source, line=None)
        self.tell(**event)
        if unwatched:
            self.tell(kind="unwatched", slots=list(unwatched), why=why)

    def step(self):
        """The program is at the start of a line of its own (a trace only).

        A line the compiler split in parts (a condition and its branch) is
        one step, and so is the line where an event was just told (the
        first line of a function just called).
        """
        if self.where is None:
            return
        if [(f["function"], f["line"]) for f in self.where()] != self.last_step:
            self.tell(kind="step")

    def access(self, name, slot, frames):
        """A watchpoint stopped just after an access of the slot name, which
        now holds slot.

        frames are the newest two, each (function, instruction), where the
        instruction is the (mnemonic, operands) of the function's
        instruction that ends at the frame's pc, or None. A call through
        the slot stops at the entry of the function called, where no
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
            # The line of the access, which a reader of the events names it by.
            told = {} if line is None else {"line": line}
            if self.where is not None:
                # The caller's call made it: the function called has not
                # begun, so its frame is not yet on the record's stack.
                told = {"line": line, "instruction": " ".join(text.split()) if isinstance(text, str)
                        else "%s %s" % insn, "newer": made}
            writes = RULES[self.arch](insn[0].lower(), insn[1].lower())
            if writes is None:
                raise Failed("cannot tell whether %s reads or writes %s (%s %s)"
                             % (function, name, insn[0], insn[1]))
            old = self.held.get(name)
            self.held[name] = slot
            # A store is told by its instruction, whatever it leaves the slot
            # holding: a store of the value it held already is a write too.
            # Both adapters watch reads and writes (gdb's access watchpoint,
            # lldb's read and write one), which stop at such a store alike
            # (gdb 13, lldb 14), where a watch of writes alone may not.
            if writes:
                self.tell(kind="write", name=name, by=function, old=old, new=slot, **told)
            else:
                self.tell(kind="read", name=name, by=function, slot=slot, **told)
            return
        raise Failed("cannot find the instruction that accessed %s in %s" % (name, frames[0][0]))

    def call(self, function, args, caller, via, slots, call_line=None):
        """A function of the program's was called: args are its parameters,
        by name, as shown; via is the variable the pointer it was called
        through came from, None for a call by name; in a trace, call_line
        is the caller's line that made the call."""
        value = next((v for v in args.values() if isinstance(v, int) and not isinstance(v, bool)), None)
        event = self.with_slots({"kind": "call", "function": function, "args": dict(args),
                                 "value": value, "caller": caller, "via": via}, slots)
        if self.where is not None:
            event["call_line"] = call_line
        self.tell(**event)

    def exit(self, slots, by=None):
        """The process is ending; by is the newest of the program's own
        functions still running (the one that called exit), or None once
        main has returned."""
        self.tell(**self.with_slots({"kind": "exit", "by": by}, slots))

    def killed(self, signal, function, caller, slots):
        """The program stopped for a signal; function is None where no code of
        the program's is at pc, as after a call through a bad pointer."""
        self.tell(**self.with_slots({"kind": "signal", "signal": signal, "function": function,
                                     "caller": caller}, slots))
        self.exit(slots)

    def ended(self, status=None, signal=None):
        """The process is gone; a story that did not end with status 0 fails."""
        if signal is not None:
            self.tell(kind="end", signal=signal)
            raise Failed("the program was killed by %s" % signal)
        self.tell(kind="end", status=status)
        if status != 0:
            raise Failed("the program exited with status %d" % status)


class Stop:
    """What stopped the program, as an adapter's resume() tells it.

    breakpoints: the ids of the breakpoints it stopped at; counts: each
    watch's id and its hits so far; signal: the name of the signal it
    stopped for; status: its exit status, once it has exited; pc: where it
    stopped; foreign: it stopped for a reason of the debugger's own, none
    of the walkthrough's.
    """

    def __init__(self, breakpoints=(), counts=None, signal=None, status=None, pc=None, foreign=False):
        self.breakpoints = list(breakpoints)
        self.counts = dict(counts or {})
        self.signal = signal
        self.status = status
        self.pc = pc
        self.foreign = foreign


class Driver:
    """The run, from the program's start to its end, the same in every debugger.

    The adapter gives the program's facts (path(), facts(), machine(),
    statics(), source(), followed(), line_starts()) and these primitives:
    disassembly(flavor); start(output), output being the path the program
    writes to; watch(name, address, size), break_at(address) and
    break_on(function), each giving an id; delete(id); resume(), which
    gives a Stop; let_signal_end(), which resumes so that the signal just
    stopped for ends the program; read_pointer(address); name_at(pc), and
    in_function(pc), whether debug information has a function there;
    pcs(), the newest two frames' pcs; arguments() of the newest frame;
    older(name), the frames older than a call's, as made() asks after them;
    frames_now(), as Story.access() takes them; where(), for a trace;
    exit_by(), the newest of the program's own functions running; kill().
    """

    def __init__(self, adapter):
        self.adapter = adapter
        self.tale = None
        # The watched slots: name -> address; and what was set for the run.
        self.slots = {}
        self.watches = {}
        self.counts = {}
        self.calls = {}
        self.end = None
        self.starts = set()
        self.lines = set()

    def held(self, name):
        pc = self.adapter.read_pointer(self.slots[name])
        return "0" if pc == 0 else self.adapter.name_at(pc)

    def all_held(self):
        return {name: self.held(name) for name in self.slots}

    def run(self):
        a = self.adapter
        # Judged before it runs: a program refused never starts.
        judge(a.path(), a.facts())
        tale = self.tale = Story(*a.machine())
        a.disassembly(tale.flavor)
        output = "/dev/null"
        if tracing():
            terminal = Terminal()
            tale.trace(a.where, terminal)
            output = terminal.path
        a.start(output)
        watched, unwatched, why = tale.planned(a.statics())
        self.slots = dict(watched)
        tale.start(self.all_held(), a.source(), unwatched, why)
        for name, address in self.slots.items():
            self.watches[a.watch(name, address, tale.size)] = name
        self.counts = dict.fromkeys(self.watches, 0)
        for name, pc in a.followed():
            self.calls[a.break_at(pc)] = name
        self.end = a.break_on(END)
        if tale.recording():
            self.starts = a.line_starts()
            self.lines = {a.break_at(pc) for pc in self.starts}
        while not self.told(a.resume()):
            pass
        if tale.cut:
            a.kill()

    def told(self, stop):
        """Tells what a stop was; True once the run is over."""
        a, tale = self.adapter, self.tale
        if stop.status is not None:
            tale.ended(status=stop.status)
            return True
        # A watch's hits are counted, not taken from the stop's reason: lldb
        # 19 on arm64, stepping over an access onto a breakpoint, tells only
        # of the breakpoint, though the watch's count has grown.
        for watch, name in self.watches.items():
            count = stop.counts.get(watch, self.counts[watch])
            if count > self.counts[watch]:
                tale.access(name, self.held(name), a.frames_now())
            self.counts[watch] = count
        if stop.foreign:
            raise stopped_early()
        # A call's breakpoint is also a line's, in a trace: the call is told,
        # and the line's step with it.
        bp = next((b for b in stop.breakpoints if b not in self.lines), None)
        if bp in self.calls:
            self.call(self.calls[bp])
        elif bp is not None and bp == self.end:
            tale.exit(self.all_held(), a.exit_by())
        elif bp is not None:
            raise stopped_early()
        if stop.signal is not None:
            pcs = a.pcs()
            tale.killed(stop.signal, a.name_at(pcs[0]) if a.in_function(pcs[0]) else None,
                        a.name_at(pcs[1]) if len(pcs) > 1 else "?", self.all_held())
            if tale.cut:
                return True
            # Let the signal end it, as it would without a debugger.
            a.let_signal_end()
            tale.ended(signal=stop.signal)
        if tale.cut:
            return True
        if tale.recording() and stop.pc in self.starts:
            tale.step()
        elif not tale.recording() and self.lines:
            for b in self.lines:
                a.delete(b)
            self.lines = set()
        return False

    def call(self, name):
        args = self.adapter.arguments()
        caller, via, call_line = self.tale.made(name, self.adapter.older(name))
        self.tale.call(name, args, caller, via, self.all_held(), call_line)


def drive(adapter):
    """One run of the program under a debugger, told: see Driver."""
    Driver(adapter).run()
