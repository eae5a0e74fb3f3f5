# story.py - the walkthrough's rules, for gdb and lldb alike: what callback did, event by event
#
# The two adapters, in_gdb.py and in_lldb.py, are the only code that talks to
# a debugger: each gives the run's one loop, the Driver here, its debugger's
# primitives (start, break, watch, resume, read, name), with plain values
# (names, numbers, instruction text). All that is decided about a run is
# decided here: what each stop was, which events there are and in what words
# they are told, how each call was made (read from its call instruction),
# how each value is put in words, whether an access read or wrote
# savedfunc, who made it, whether a build may be watched at all, and how a
# crash is told.
#
# Events are written one JSON object a line on standard output, for the
# launcher, walkthrough/run, which tells them in the transcript's sentences
# or passes them on as they are (to a test, the exercises' check). Names
# stand for functions, "0" for the null pointer, and "?" for an address that
# names nothing; never an address, so the story is the same on every run.

import functools
import json
import math
import os
import re
import struct
import traceback
import zlib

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
    "fork": "{by} starts a child process with {call}: it is not followed, so its calls are not told",
    "stale": "the program is older than {names}, edited since it was built: rebuild it ({rebuild})",
}

# Where every way out of the process ends, while its memory can still be read.
END = "_exit"
# An ELF file's type of a position-independent executable, and the program
# header that names its loader.
ET_DYN = 3
PT_INTERP = 3
# Where a static PIE's own code begins, once it is relocated: its .init
# code, which the C library's start-up calls before the static
# initialisers, or main.
INIT = ("_init", "main")
# The caller of a function the C library called back, and of one the C++
# library's code, instantiated in the program from its headers, called back.
LIBRARY = "the C library"
# The C library's calls that start a child process, each watched at its
# entry, those a learner calls before those they are made of (system and
# popen spawn, fork is _Fork and more). The child is not followed: lldb
# follows one process of the two at most, and a child of its own would make
# the run's events no longer one story. Each is told once, in the parent,
# which is told on truly; the child runs on untold.
FORKS = ("system", "popen", "posix_spawn", "posix_spawnp", "fork", "vfork", "_Fork")
CXX_LIBRARY = "the C++ library"
LIBRARIES = (LIBRARY, CXX_LIBRARY)
# The caller of a signal's handler: "the signal SIGUSR1".
SIGNALLED = "the signal"
# The code a signal's handler returns to, which has the kernel end the
# signal's handling: the C library's restorer on x86-64 (__restore_rt) and
# 32-bit ARM (__default_sa_restorer, Thumb-2 code, and its rt_ twin for
# SA_SIGINFO), the vDSO's on arm64 (__kernel_rt_sigreturn), as glibc 2.36
# and 2.41 and Linux 6.1 and 6.12 have them.
SIGRETURNS = {
    "x86-64": (bytes.fromhex("48c7c00f0000000f05"),),  # mov rax, 15; syscall
    "aarch64": (bytes.fromhex("681180d2010000d4"),),  # mov x8, #139; svc #0
    "arm": (bytes.fromhex("4ff0770700df"), bytes.fromhex("4ff0ad0700df")),  # mov.w r7, #119 (#173); svc 0
}
# The signals each debugger stops the program for and then passes to it,
# alike in both: those whose default action ends the process, which a
# program that handles them survives. The others (SIGCHLD, job control's)
# are left to each debugger's own handling.
SIGNALS = ("SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV",
           "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF",
           "SIGSYS")


def shown(value):
    """A value as a sentence shows it: a string as its text in quotes."""
    return str(value)


def holds(event):
    """What each slot holds, as a call's sentence ends: ", savedfunc holds myfunc"."""
    return "".join(", %s holds %s" % held for held in (event.get("slots") or {}).items())


def how(event):
    """How a call was made: " through func", " through *p, that is
    savedfunc", " by name", or nothing where a library made it or the
    way is not known."""
    if event.get("via") not in (None, "?"):
        reached = ", that is %s" % event["via_slot"] if event.get("via_slot") else ""
        return " through %s%s" % (event["via"], reached)
    if event.get("via") is None and not event["caller"].startswith(LIBRARIES + (SIGNALLED,)):
        return " by name"
    return ""


def cause(event):
    """A call made while a signal's handler runs: ", in the handler of
    SIGUSR1"; nothing for the handler's own call, whose caller says it."""
    if event.get("signal") and not event["caller"].startswith(SIGNALLED):
        return ", in the handler of %s" % event["signal"]
    return ""


def referred(pointed):
    """A reference, told by the variable it refers to (`ok` where the adapter
    tells a pointer to it `&ok`), or "a reference" where it refers to none of
    the program's: the same words in gdb and lldb, and never an address."""
    return pointed[1:] if pointed.startswith("&") else "a reference"


# A value as the adapters read it, typed, for the core to put in words, the
# same in every debugger:
#   ("int", n)                 an integer, a bool, an enumerator
#   ("char", n)                a char, told as its character: 'x', '\n'
#   ("float", data)            a float or a double, its bytes in memory
#   ("string", address)        a char *, told by its text
#   ("function", address)      a function pointer, by the function it points to
#   ("pointer", address)       any other pointer, by the variable it points to
#   ("reference", address)     a reference, by the variable it refers to
#   ("struct", [(member, value)]), ("array", [value]): by value
#   ("unknown",)               what the debugger could not read
# The adapter gives what the words need: read(address, size), the bytes
# there or None; name_at(address); function_at(address), the function that
# starts there or None; variables(), the program's statics and its own
# frames' variables as [(name, address)].
TEXT_LIMIT = 200
PARTS_LIMIT = 10


def character(code):
    """A character as C writes it in a literal, escaped so that it stays on its line."""
    named = {0x0a: "\\n", 0x09: "\\t", 0x0d: "\\r", 0x00: "\\0", 0x5c: "\\\\"}
    if code in named:
        return named[code]
    if 0x20 <= code < 0x7f:
        return chr(code)
    return "\\x%02x" % (code & 0xff)


def text(data):
    """A string's bytes, as a literal: quotes and escapes, one line however it runs."""
    decoded = data.decode("utf-8", errors="replace")
    out = []
    for c in decoded:
        if c == '"':
            out.append('\\"')
        elif ord(c) < 0x80:
            out.append(character(ord(c)))
        elif c.isprintable():
            out.append(c)
        else:
            out.append("\\u%04x" % ord(c))
    return '"%s"' % "".join(out)


def c_string(adapter, address):
    """The bytes of the string at address, to its end or TEXT_LIMIT, read a
    page's part at a time (the next page may not be mapped)."""
    data = b""
    while len(data) < TEXT_LIMIT:
        at = address + len(data)
        chunk = adapter.read(at, min(TEXT_LIMIT - len(data), 4096 - at % 4096))
        if not chunk:
            return data if data else None
        end = chunk.find(b"\0")
        if end >= 0:
            return data + chunk[:end]
        data += chunk
    return data


def real(data):
    """A float or double's value, shortest as it reads back alike; inf and
    nan as words, which JSON has no numbers for."""
    form = {4: "<f", 8: "<d"}.get(len(data))
    if form is None:
        return None
    number = struct.unpack(form, data)[0]
    if not math.isfinite(number):
        return "nan" if math.isnan(number) else ("inf" if number > 0 else "-inf")
    if len(data) == 4:
        for digits in range(1, 10):
            said = float("%.*g" % (digits, number))
            if struct.pack(form, said) == data:
                return said
    return number


def pointer_named(address, adapter):
    """&name where address is where a function or a variable of the
    program's starts, else "a pointer"."""
    function = adapter.function_at(address)
    if function is None and address & 1:
        at = code_at(architecture(adapter.machine()[0]), address)
        function = adapter.function_at(at) if at != address else None
    if function is not None:
        return "&" + function
    for name, at in adapter.variables():
        if at == address:
            return "&" + name
    return "a pointer"


def formatted(value, adapter, depth=0):
    """A value's words, from an adapter's typed reading: an integer as a
    number, a double as one, everything else as the text a sentence shows."""
    kind = value[0]
    if kind == "int":
        return value[1]
    if kind == "char":
        return "'%s'" % ("\\'" if value[1] == 0x27 else character(value[1]))
    if kind == "float":
        said = real(value[1])
        return "unknown" if said is None else said
    if kind in ("string", "function", "pointer") and value[1] == 0:
        return "0"
    if kind == "string":
        data = c_string(adapter, value[1])
        return "unknown" if data is None else text(data)
    if kind == "function":
        return adapter.name_at(value[1])
    if kind == "pointer":
        return pointer_named(value[1], adapter)
    if kind == "reference":
        return referred(pointer_named(value[1], adapter))
    if kind in ("struct", "array") and depth < KIND_DEPTH:
        parts = value[1][:PARTS_LIMIT]
        if kind == "array":
            said = [shown(formatted(v, adapter, depth + 1)) for v in parts]
        else:
            said = ["%s = %s" % (member, shown(formatted(v, adapter, depth + 1))) for member, v in parts]
        more = ", ..." if len(value[1]) > PARTS_LIMIT else ""
        return "{%s%s}" % (", ".join(said), more)
    return "unknown"


def sentence(event):
    """The transcript's lines for an event, or None for one told as data only."""
    kind = event["kind"]
    if kind == "call":
        args = ", ".join(shown(v) for v in event["args"].values())
        return "%s(%s) called by %s%s%s%s" % (event["function"], args, event["caller"], how(event),
                                              cause(event), holds(event))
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
    if kind == "stale":
        fields["names"] = ", ".join(event["sources"])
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


def call_stop(start, line_starts, parameters):
    """Where a call of a function is told: past its prologue, at the start of
    its second line entry, where its parameters have been stored and can be
    read; at its first instruction where it has none to read. A function
    with no parameters may have no prologue at all (arm64's leaf functions
    at -O0), and its second line entry may then lie past its first
    statement, a store that would be told before the call that made it."""
    after = [pc for pc in line_starts if pc > start]
    return min(after) if after and parameters else start


def function_table(entries, named):
    """Each function of the program's own source, by its first address:
    (the debugger's name, the readable name, the debugger's handle on it,
    the addresses of its line entries in order), in address order.

    entries are the line table's: (address, line, the first address of the
    program's own function whose code holds it or None, the debugger's
    handle on that function); a line 0 is code of the compiler's own.
    named(start, handle) gives the debugger's name of the function and the
    line it starts at."""
    found = {}
    for pc, line, start, handle in entries:
        if start is None or line <= 0:
            continue
        found.setdefault(start, (handle, set()))[1].add(pc)
    table = {}
    for start, (handle, pcs) in sorted(found.items()):
        raw, line = named(start, handle)
        table[start] = (raw, readable(raw, line), handle, sorted(pcs))
    return table


def followed(functions, parameters, invokers):
    """(readable name, where its calls are told: call_stop()) of each function
    of the function table (function_table()) whose calls are told: all but
    main, the compiler's own, and a lambda's invoker (invokers(), by its
    first address), which is told as the lambda. parameters(handle) says
    whether the function has any, as its debug information lists them."""
    for start, (raw, name, handle, pcs) in functions.items():
        if name == "main" or compilers(raw) or start in invokers:
            continue
        yield name, call_stop(start, pcs, parameters(handle))


def where(frames, source):
    """The program's own frames, newest first, for a trace.

    frames are the debugger's, newest first, each (the readable name of the
    program's own function it runs or None, as for a lambda's invoker, told
    as the lambda; its line, its file, arguments), arguments() giving the
    parameters' values, read only for a frame told. A line 0 is code of the
    compiler's own, such as what calls the static initialisers. A frame of
    another of the program's files than source, the trace's, says which.
    """
    stack = []
    for name, line, file, arguments in frames:
        if name is None or line <= 0:
            continue
        stack.append({"function": name, "line": line, "params": arguments()})
        if file and file != source:
            stack[-1]["file"] = file
    return stack


def exit_by(pcs, own):
    """The newest of the program's own functions running: pcs are the
    frames', newest first; own(pc) the readable name of the program's own
    function whose code holds pc, or None. An older frame's pc is its
    call's return address, past its function's end where the call, of
    _exit say, never returns: the call's last byte is the function's."""
    for n, pc in enumerate(pcs):
        name = own(pc - 1 if n else pc)
        if name is not None:
            return name
    return None


def line_starts(functions):
    """Where each line of the program's own code starts, but where a
    function does (its prologue's line, which a debugger's step passes
    over), from the function table (function_table()).

    A trace stops at each, rather than stepping, so that the program runs
    between them as it does untraced: on arm64 a watchpoint is not reported
    while lldb steps over the access itself.
    """
    return {pc for start, (raw, name, handle, pcs) in functions.items() for pc in pcs if pc != start}


def in_order(facts, declared):
    """The program's functions' facts as judge() takes them: those of
    WATCHED first, in its order, then the others as the debugger found
    them. facts maps each function with code to its Function; a function of
    WATCHED with no code of its own (put inside others wherever it was
    called) that declared(name) says the source has is None."""
    found = dict(facts)
    for name in WATCHED:
        if name not in found and declared(name):
            found[name] = None
    ordered = {name: found.pop(name) for name in WATCHED if name in found}
    ordered.update(found)
    return ordered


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


def templateless(name):
    """A name without its template arguments: std::sort<int*, bool (*)(int, int)> is std::sort."""
    out, depth = [], 0
    for c in name:
        if c == "<" and not "".join(out).endswith("operator"):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def function_named(name):
    """The qualified name in a function's demangled name, its return type and
    parameters left out: "void (*std::for_each<int*, void (*)(int)>(int*,
    int*, void (*)(int)))(int)", as lldb spells it, is std::for_each<int*,
    void (*)(int)>, as gdb does. The name is what comes before the first
    parameter list, a "(" outside template arguments that follows a name."""
    depth = 0
    for at, c in enumerate(name):
        if c == "<" and not name[:at].endswith("operator"):
            depth += 1
        elif c == ">" and depth and not name[:at].endswith("operator-"):
            depth -= 1
        elif c == "(" and depth == 0 and at and (name[:at].endswith("operator()") or (
                (name[at - 1].isalnum() or name[at - 1] in "_>") and not name[:at].endswith("operator"))):
            begin, inner = at, 0
            while begin > 0:
                d = name[begin - 1]
                if inner == 0 and name[:begin].endswith("operator()"):
                    begin -= 2
                    continue
                if d == ">":
                    inner += 1
                elif d == "<":
                    inner -= 1
                elif inner == 0 and not (d.isalnum() or d in "_:~"):
                    break
                begin -= 1
            return name[begin:at].strip()
    return name.strip()


def cxx_library(name):
    """The caller of a function the C++ library's code called back: "the C++
    library (std::sort)", name being that code's oldest frame, the function
    the program's own frame called (libc++'s inline std::__1:: left out)."""
    said = templateless(function_named(name or "")).replace("std::__1::", "std::").lstrip(":")
    return "%s (%s)" % (CXX_LIBRARY, said) if said else CXX_LIBRARY


def own_file(path, units):
    """Whether a source file is the program's own: a file of one of its
    compilation units with debug information, or one in a unit's folder or
    below it (a header the learner keeps beside the source). The system's
    headers (the C++ library's, the C library's) lie elsewhere: their code,
    instantiated in the program, is the library's, not the learner's."""
    if path is None:
        return False
    path = os.path.normpath(path)
    for unit in units:
        if unit is None:
            continue
        unit = os.path.normpath(unit)
        folder = os.path.dirname(unit)
        if path == unit or (folder not in ("", os.sep) and path.startswith(folder + os.sep)):
            return True
    return False


class Elf:
    """An ELF file's headers, read once: wide (64-bit), order (struct's
    byte order), kind (e_type), segments (each program header's p_type) and
    sections, each (name, type, flags, offset, size, link, entsize); data,
    its bytes. Raises ValueError for a file that is no ELF file, or whose
    headers lie past its end."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF" or len(data) < 52 or data[4] not in (1, 2) or data[5] not in (1, 2):
            raise ValueError("no ELF file")
        self.data = data
        self.wide, self.order = data[4] == 2, "<" if data[5] == 1 else ">"
        o = self.order
        try:
            self.kind, = struct.unpack_from(o + "H", data, 16)
            if self.wide:
                phoff, shoff = struct.unpack_from(o + "QQ", data, 0x20)
                phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(o + "HHHHH", data, 0x36)
                section = o + "IIQQQQIIQQ"
            else:
                phoff, shoff = struct.unpack_from(o + "II", data, 0x1c)
                phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(o + "HHHHH", data, 0x2a)
                section = o + "IIIIIIIIII"
            self.segments = [struct.unpack_from(o + "I", data, phoff + n * phentsize)[0] for n in range(phnum)]
            heads = [struct.unpack_from(section, data, shoff + n * shentsize) for n in range(shnum)]
        except (struct.error, OverflowError) as e:
            raise ValueError("an ELF file cut short") from e
        names = heads[shstrndx][4] if shstrndx < len(heads) else None
        self.sections = [(self.string(names, h[0]) if names is not None else "",) + h[1:3] + h[4:7] + h[9:]
                         for h in heads]

    def string(self, table, at):
        """The string at `at` in the string table at offset table."""
        start = table + at
        end = self.data.find(b"\0", start)
        return self.data[start:end].decode(errors="replace") if end >= 0 else ""


def elf_of(program):
    """The program's Elf, or None where it cannot be read or is no ELF file."""
    try:
        with open(program, "rb") as f:
            return Elf(f.read())
    except (OSError, ValueError):
        return None


def elf_symbols(program):
    """The symbol table of an ELF program, [(name, value, type, local)]: type
    2 a function, 4 a source file (one for each object the linker was
    given); [] where the program is no ELF file or has no symbol table."""
    e = elf_of(program)
    if e is None:
        return []
    symbols = []
    try:
        for _, kind, _, offset, size, link, entsize in e.sections:
            if kind != 2 or not entsize:
                continue
            strings = e.sections[link][3]
            for at in range(offset, offset + size, entsize):
                if e.wide:
                    name, info, _, _, value, _ = struct.unpack_from(e.order + "IBBHQQ", e.data, at)
                else:
                    name, value, _, info, _, _ = struct.unpack_from(e.order + "IIIBBH", e.data, at)
                symbols.append((e.string(strings, name), value, info & 0xf, info >> 4 == 0))
    except (struct.error, IndexError):
        return []
    return symbols


# How a call was made, read from the machine's code: the caller's return
# address names the call instruction just before it. A direct call names the
# function it calls; an indirect one calls what a register or memory holds,
# which the instructions before it, in the same function, loaded. Each
# architecture's instructions are read into the same terms, origins, which
# say where a value came from:
#   ("const", n)                      a number the code holds, or an address it computed from the pc
#   ("frame", register)               the frame's own base or stack pointer, as the debugger unwinds it
#   ("sum", [(origin, scale)], n)     an address or index computed from others
#   ("load", address, size, stored)   what memory at address held; stored, for the frame's
#                                     memory, is what the code last stored there, or None
#   ("returned", address)             what the call made at address returned (None where it was indirect)
#   ("several", [origins])            what each way of reaching the instruction gave, where they differ
#   ("unknown", text)                 anything else, by the instruction that made it
MASK = (1 << 64) - 1
# How many levels of what pointers point to a variable's kind tells.
KIND_DEPTH = 3
# How far back a value is followed through the code, in instructions' steps.
DEPTH = 24


class Insn:
    """One instruction of the caller's function, read into its parts."""

    def __init__(self, address, length, mnemonic, operands, text):
        self.address, self.length = address, length
        self.end = address + length
        self.mnemonic, self.operands, self.text = mnemonic, operands, text


def operands_of(text):
    """The operands of an instruction's text, split at the commas outside brackets."""
    parts, depth, now = [], 0, ""
    for c in text:
        if c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(now.strip())
            now = ""
        else:
            now += c
    if now.strip():
        parts.append(now.strip())
    return parts


def number(text):
    """An immediate as either debugger writes it (0x10, #0x10, #16, -0x4c), or None."""
    t = text.strip().lstrip("#").strip()
    try:
        return int(t, 0)
    except ValueError:
        return None


def flat(origin):
    """([(origin, scale)], n) of an address: its terms that are not constant, and the rest."""
    if origin[0] == "const":
        return [], origin[1]
    if origin[0] == "sum":
        return list(origin[1]), origin[2]
    return [(origin, 1)], 0


def summed(terms, n=0):
    """The origin of a sum of (origin, scale) terms and n, nested sums flattened."""
    out, total = [], n
    for origin, scale in terms:
        inner, more = flat(origin)
        out += [(o, s * scale) for o, s in inner]
        total += more * scale
    out = [(o, s) for o, s in out if s]
    return ("sum", out, total) if out else ("const", total & MASK)


def unknown(insn):
    return ("unknown", insn.text)


# x86-64, in Intel syntax (gdb's "QWORD PTR [rip+0x2ea1]", lldb's "qword ptr [rip + 0x2ea1]").
X86_REGISTERS = {}
for _r in "abcd":
    X86_REGISTERS.update({"r%sx" % _r: ("r%sx" % _r, 8), "e%sx" % _r: ("r%sx" % _r, 4),
                          "%sx" % _r: ("r%sx" % _r, 2), "%sl" % _r: ("r%sx" % _r, 1), "%sh" % _r: ("r%sx" % _r, 1)})
for _r in ("si", "di", "bp", "sp"):
    X86_REGISTERS.update({"r" + _r: ("r" + _r, 8), "e" + _r: ("r" + _r, 4), _r: ("r" + _r, 2),
                          _r + "l": ("r" + _r, 1)})
for _n in range(8, 16):
    X86_REGISTERS.update({"r%d" % _n: ("r%d" % _n, 8), "r%dd" % _n: ("r%d" % _n, 4),
                          "r%dw" % _n: ("r%d" % _n, 2), "r%db" % _n: ("r%d" % _n, 1)})
X86_SIZES = {"byte": 1, "word": 2, "dword": 4, "qword": 8}
X86_OPERAND = re.compile(r"^(?:(byte|word|dword|qword|xmmword|ymmword|zmmword|tbyte|fword)\s+ptr\s+)?"
                         r"(?:([cdefgs]s):)?(.*)$")


class X86:
    """x86-64's instructions, for the rules of a call's way."""

    frame = ("rbp", "rsp")
    returned = "rax"
    first = "rdi"
    # What a call leaves undefined (the System V ABI's caller-saved registers).
    clobbered = {"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"}

    @staticmethod
    def read(address, length, text):
        text = re.split(r"\s#|;", text, maxsplit=1)[0]
        # gdb names the symbol of an address it prints: "0x1160 <the_slot()>".
        text = re.sub(r"\s*<.*>\s*$", "", text.strip())
        words = [w for w in text.lower().split(None, 1)]
        while words and words[0] in ("notrack", "bnd", "lock", "rep", "data16"):
            words = words[1].split(None, 1) if len(words) > 1 else []
        if not words:
            return None
        return Insn(address, length, words[0], operands_of(words[1]) if len(words) > 1 else [], text)

    @staticmethod
    def operand(insn, text, before):
        """("reg", name, size), ("imm", n) or ("mem", address, size, segment) of an operand."""
        m = X86_OPERAND.match(text.strip().lower())
        size, segment, rest = X86_SIZES.get(m.group(1)), m.group(2), m.group(3).strip()
        if rest.startswith("[") and rest.endswith("]"):
            return ("mem", X86.address(insn, rest[1:-1], before), size, segment)
        if segment is not None and number(rest) is not None:
            return ("mem", ("const", number(rest)), size, segment)
        if rest in X86_REGISTERS:
            return ("reg",) + X86_REGISTERS[rest]
        if number(rest) is not None:
            return ("imm", number(rest) & MASK)
        return None

    @staticmethod
    def address(insn, text, before):
        terms, n = [], 0
        # An index and its scale, as gdb writes it (rax*8) or lldb (8*rax).
        for sign, term in re.findall(r"([+-]?)\s*([a-z0-9_]+(?:\s*\*\s*[a-z0-9_]+)?)", text):
            scale = -1 if sign == "-" else 1
            if "*" in term:
                parts = [t.strip() for t in term.split("*")]
                if parts[0] not in X86_REGISTERS:
                    parts.reverse()
                term, times = parts
                if number(times) is None:
                    return ("unknown", insn.text)
                scale *= number(times)
            if term == "rip":
                n += scale * insn.end
            elif term in X86_REGISTERS:
                terms.append((before(X86_REGISTERS[term][0]), scale))
            elif number(term) is not None:
                n += scale * number(term)
            else:
                return ("unknown", insn.text)
        return summed(terms, n)

    @staticmethod
    def call(insn, before):
        """None for no call; ("direct", address), or the origin of what an indirect one calls."""
        if insn.mnemonic not in ("call", "callq") or len(insn.operands) != 1:
            return None
        op = X86.operand(insn, insn.operands[0], before)
        if op is None:
            return ("indirect", unknown(insn))
        if op[0] == "imm":
            return ("direct", op[1])
        if op[0] == "reg":
            return ("indirect", before(op[1]))
        return ("indirect", ("load", op[1], 8, None))

    @staticmethod
    def jump(insn):
        """(target or None, whether it always jumps), or None where it is no jump;
        (None, True) where the code goes on elsewhere (a return)."""
        m = insn.mnemonic
        if m in ("ret", "retq", "ud2", "hlt"):
            return (None, True)
        if m.startswith("j"):
            target = number(insn.operands[0]) if insn.operands else None
            return (target, m in ("jmp", "jmpq"))
        return None

    @staticmethod
    def writes(insn, reg, before):
        """The origin of what insn leaves in reg, or None where it leaves reg be."""
        m, ops = insn.mnemonic, insn.operands
        if m in ("call", "callq"):
            if reg == "rax":
                target = X86.operand(insn, ops[0], before) if ops else None
                return ("returned", target[1] if target and target[0] == "imm" else None)
            return unknown(insn) if reg in X86.clobbered else None
        if m in ("cdqe", "cwde", "cbw"):
            # The same value, widened.
            return before(reg) if reg == "rax" else None
        if m in ("cqo", "cdq", "cwd"):
            return unknown(insn) if reg == "rdx" else None
        if m in ("mul", "div", "idiv") or (m == "imul" and len(ops) == 1):
            return unknown(insn) if reg in ("rax", "rdx") else None
        if m.startswith(("j", "ret", "nop", "cmp", "test", "push", "leave", "endbr")) or not ops:
            return None
        dest = X86.operand(insn, ops[0], before=lambda r: ("unknown", r))
        if m == "xchg":
            src = X86.operand(insn, ops[1], before=lambda r: ("unknown", r)) if len(ops) > 1 else None
            return unknown(insn) if reg in (dest[1:2] if dest and dest[0] == "reg" else ()) + \
                (src[1:2] if src and src[0] == "reg" else ()) else None
        if dest is None or dest[0] != "reg" or dest[1] != reg:
            return None
        if dest[2] < 4:
            # A part of the register: what it held is only partly kept.
            return unknown(insn)
        src = X86.operand(insn, ops[1], before) if len(ops) > 1 else None
        if m in ("mov", "movabs", "movzx", "movsx", "movsxd") and src is not None:
            if src[0] == "reg":
                return before(src[1])
            if src[0] == "imm":
                return ("const", src[1])
            if src[3] in ("fs", "gs"):
                return unknown(insn)
            return ("load", src[1], src[2] or dest[2], None)
        if m == "lea" and src is not None and src[0] == "mem":
            return src[1]
        if m in ("add", "sub") and src is not None and src[0] in ("imm", "reg"):
            sign = -1 if m == "sub" else 1
            if src[0] == "imm":
                return summed([(before(reg), 1)], sign * src[1])
            return summed([(before(reg), 1), (before(src[1]), sign)])
        if m == "xor" and src is not None and src[0] == "reg" and src[1] == reg:
            return ("const", 0)
        if m == "shl" and src is not None and src[0] == "imm":
            return summed([(before(reg), 1 << src[1])])
        return unknown(insn)

    @staticmethod
    def stores(insn, before):
        """(address, size, origin of the value) of a store, or None."""
        if insn.mnemonic != "mov" or len(insn.operands) != 2:
            return None
        dest = X86.operand(insn, insn.operands[0], before)
        if dest is None or dest[0] != "mem" or dest[3] in ("fs", "gs"):
            return None
        src = X86.operand(insn, insn.operands[1], before)
        if src is None or src[0] == "mem":
            return None
        value = before(src[1]) if src[0] == "reg" else ("const", src[1])
        return dest[1], dest[2] or (src[2] if src[0] == "reg" else 8), value

    @staticmethod
    def source(insn):
        """The register a store stores, or None."""
        if insn.mnemonic != "mov" or len(insn.operands) != 2 or "[" not in insn.operands[0]:
            return None
        src = X86_REGISTERS.get(insn.operands[1].strip())
        return src[0] if src else None


# 64-bit ARM, as gdb ("ldr\tx0, [sp, #24]", "adrp\tx0, 0x20000 <...>") and
# lldb ("ldr", "x0, [sp, #0x18]"; "adrp", "x0, 32", in pages from the pc's) write it.
ARM64_SIZES = {"ldrb": 1, "ldrsb": 1, "ldrh": 2, "ldrsh": 2, "ldrsw": 4, "strb": 1, "strh": 2,
               "ldurb": 1, "ldursb": 1, "ldurh": 2, "ldursh": 2, "ldursw": 4, "sturb": 1, "sturh": 2}


def bracketed(insn, ops, at, before, register, first, post):
    """(address, writeback register) of an ARM memory operand ops[at], in
    either width: [base], [base, #n], [base, index], [base, -index],
    [base, index, lsl #n] (or an extend's shift), pre-indexed with "!" or
    post-indexed as post(ops, at) tells (its address is the base's).
    register reads a register's name, first gives the base's origin."""
    text = ops[at].strip()
    pre = text.endswith("!")
    inner = text.rstrip("!").strip()
    if not (inner.startswith("[") and inner.endswith("]")):
        return None, None
    parts = [p.strip() for p in inner[1:-1].split(",")]
    base = register(parts[0])
    if base is None:
        return None, None
    terms, n = [(first(base), 1)], 0
    if len(parts) > 1:
        index = register(parts[1].lstrip("-"))
        if index is not None and index != "pc":
            sign = -1 if parts[1].startswith("-") else 1
            shift = re.match(r"(\w+)\s*(?:#\s*(\d+))?$", parts[2]) if len(parts) > 2 else None
            if len(parts) > 2 and not (shift and re.match(r"(lsl|[su]xt[bhwx])$", shift.group(1))):
                return ("unknown", insn.text), None
            terms.append((before(index), sign << int(shift.group(2) or 0) if shift else sign))
        elif number(parts[1]) is not None:
            n = number(parts[1])
        else:
            return ("unknown", insn.text), None
    if post(ops, at):
        return summed(terms[:1]), base
    return summed(terms, n), base if pre else None


def written_back(ops, at, register, post):
    """The base register that the memory operand ops[at] changes, read from
    its text alone, or None."""
    text = ops[at].strip() if at < len(ops) else ""
    if not text.startswith("["):
        return None
    base = register(text.rstrip("!").strip()[1:].split(",")[0].rstrip("]"))
    if base is None:
        return None
    return base if text.endswith("!") or post(ops, at) else None


def arm64_register(text):
    """(name, size) of a register (w0 is x0's low half; wzr and xzr read 0), or None."""
    t = text.strip().lower()
    named = {"sp": ("sp", 8), "wsp": ("sp", 4), "fp": ("x29", 8), "lr": ("x30", 8),
             "xzr": ("zero", 8), "wzr": ("zero", 4)}
    if t in named:
        return named[t]
    m = re.match(r"^([xw])(\d+)$", t)
    if m and int(m.group(2)) <= 30:
        return ("x" + m.group(2), 8 if m.group(1) == "x" else 4)
    return None


class Arm64:
    """64-bit ARM's instructions, for the rules of a call's way."""

    frame = ("x29", "sp")
    returned = "x0"
    first = "x0"
    # What a call leaves undefined (AAPCS64's caller-saved registers).
    clobbered = {"x%d" % n for n in range(0, 19)} | {"x30"}

    @staticmethod
    def read(address, length, text):
        text = re.split(r"//|;", text, maxsplit=1)[0]
        text = re.sub(r"\s*<.*>\s*$", "", text.strip())
        words = text.lower().split(None, 1)
        if not words:
            return None
        return Insn(address, length, words[0], operands_of(words[1]) if len(words) > 1 else [], text)

    @staticmethod
    def value(insn, text, before):
        """The origin of a register or immediate operand, or None."""
        reg = arm64_register(text)
        if reg is not None:
            return ("const", 0) if reg[0] == "zero" else before(reg[0])
        n = number(text)
        return ("const", n & MASK) if n is not None and text.strip().startswith("#") else None

    @staticmethod
    def memory(insn, ops, at, before):
        """(address, writeback register) of the memory operand ops[at]: [x1],
        [x1, #8], [x1, #8]! and [x1], #8 (the address changed before or
        after), [x1, x2, lsl #3]."""
        return bracketed(insn, ops, at, before, Arm64.register, before, Arm64.post)

    @staticmethod
    def writeback(ops, at):
        """The base register the memory operand ops[at] changes ([x1, #8]! and
        [x1], #8), read from its text alone, or None."""
        return written_back(ops, at, Arm64.register, Arm64.post)

    @staticmethod
    def register(text):
        reg = arm64_register(text)
        return reg[0] if reg is not None and reg[0] != "zero" else None

    @staticmethod
    def post(ops, at):
        # Post-indexed by an immediate: [x1], #8.
        return len(ops) > at + 1 and number(ops[at + 1]) is not None

    @staticmethod
    def call(insn, before):
        if insn.mnemonic == "bl" and insn.operands:
            target = number(insn.operands[0])
            return ("direct", target) if target is not None else ("indirect", unknown(insn))
        if insn.mnemonic == "blr" and insn.operands:
            return ("indirect", Arm64.value(insn, insn.operands[0], before) or unknown(insn))
        return None

    @staticmethod
    def jump(insn):
        m, ops = insn.mnemonic, insn.operands
        if m in ("ret", "br", "brk", "udf"):
            return (None, True)
        if m == "b" or m.startswith("b.") or re.match(r"^b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)$", m):
            return (number(ops[-1]) if ops else None, m == "b")
        if m in ("cbz", "cbnz", "tbz", "tbnz"):
            return (number(ops[-1]) if ops else None, False)
        return None

    @staticmethod
    def page(insn, text):
        """The page an adrp names: gdb writes its address, lldb its count of
        pages from the pc's."""
        t = text.strip().lstrip("#")
        n = number(t)
        if n is None:
            return None
        if t.lower().startswith(("0x", "-0x")):
            return n & MASK
        return ((insn.address & ~0xfff) + n * 4096) & MASK

    @staticmethod
    def writes(insn, reg, before):
        m, ops = insn.mnemonic, insn.operands
        if m in ("bl", "blr"):
            if reg == "x0":
                return ("returned", number(ops[0]) if m == "bl" and ops else None)
            return unknown(insn) if reg in Arm64.clobbered else None
        if not ops or m.startswith(("st", "cmp", "cmn", "tst", "b", "cb", "tb", "nop", "ret")):
            # A store's base register, changed before or after it, is a write.
            if m.startswith("st") and Arm64.writeback(ops, 2 if m.startswith("stp") else 1) == reg:
                return unknown(insn)
            return None
        dest = arm64_register(ops[0])
        # Only what writes reg is read further: each address read asks
        # after the registers it is computed from.
        if m.startswith("ldp") and len(ops) > 2:
            if Arm64.writeback(ops, 2) == reg:
                return unknown(insn)
            second = arm64_register(ops[1])
            size = dest[1] if dest else 8
            for n, r in enumerate((dest, second)):
                if r is not None and r[0] == reg:
                    address = Arm64.memory(insn, ops, 2, before)[0]
                    return ("load", summed([(address, 1)], n * size), size, None) if address else unknown(insn)
            return None
        if m.startswith("ld") and len(ops) > 1:
            if Arm64.writeback(ops, 1) == reg:
                return unknown(insn)
            if dest is None or dest[0] != reg:
                return None
            address = Arm64.memory(insn, ops, 1, before)[0]
            return ("load", address, ARM64_SIZES.get(m, dest[1]), None) if address else unknown(insn)
        if dest is None or dest[0] != reg:
            return None
        if m == "mov" and len(ops) == 2:
            return Arm64.value(insn, ops[1], before) or unknown(insn)
        if m == "movz" and len(ops) >= 2 and number(ops[1]) is not None:
            shift = re.search(r"lsl\s*#\s*(\d+)", ops[2]) if len(ops) > 2 else None
            return ("const", (number(ops[1]) << (int(shift.group(1)) if shift else 0)) & MASK)
        if m == "adrp" and len(ops) == 2:
            page = Arm64.page(insn, ops[1])
            return ("const", page) if page is not None else unknown(insn)
        if m == "adr" and len(ops) == 2 and number(ops[1]) is not None:
            return ("const", number(ops[1]) & MASK)
        if m in ("add", "sub") and len(ops) >= 3:
            sign = -1 if m == "sub" else 1
            first = Arm64.value(insn, ops[1], before)
            shift = re.search(r"lsl\s*#\s*(\d+)", ops[3]) if len(ops) > 3 else None
            second = arm64_register(ops[2])
            if first is None:
                return unknown(insn)
            if second is not None:
                other = ("const", 0) if second[0] == "zero" else before(second[0])
                return summed([(first, 1), (other, sign << (int(shift.group(1)) if shift else 0))])
            n = number(ops[2])
            if n is None or not ops[2].strip().startswith("#"):
                return unknown(insn)
            return summed([(first, 1)], sign * (n << (int(shift.group(1)) if shift else 0)))
        if m in ("sxtw", "uxtw") and len(ops) == 2:
            return Arm64.value(insn, ops[1], before) or unknown(insn)
        if m == "lsl" and len(ops) == 3 and number(ops[2]) is not None:
            first = Arm64.value(insn, ops[1], before)
            return summed([(first, 1 << number(ops[2]))]) if first else unknown(insn)
        return unknown(insn)

    @staticmethod
    def stores(insn, before):
        m, ops = insn.mnemonic, insn.operands
        if m not in ("str", "stur") or len(ops) != 2:
            return None
        address, back = Arm64.memory(insn, ops, 1, before)
        src = arm64_register(ops[0])
        if address is None or back is not None or src is None:
            return None
        value = ("const", 0) if src[0] == "zero" else before(src[0])
        return address, ARM64_SIZES.get(m, src[1]), value

    @staticmethod
    def source(insn):
        if insn.mnemonic not in ("str", "stur", "strb", "strh", "sturb", "sturh") or not insn.operands:
            return None
        src = arm64_register(insn.operands[0])
        return src[0] if src else None


# 32-bit ARM, as gdb ("ldr\tr3, [r7, #4]", "add\tr3, pc" with "@ (0x754 ...)")
# and lldb ("ldr", "r3, [r7, #0x4]" with "; ...") write it, in Thumb-2 (gcc's
# default on armhf: r7 the frame's base) or ARM (clang's: r11, or sp alone).
ARM32_CONDITIONS = "eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al"
ARM32_BRANCH = re.compile(r"^(blx|bl|bx|b)(%s)?$" % ARM32_CONDITIONS)
ARM32_OTHER = re.compile(r"^(ldrsb|ldrsh|ldrb|ldrh|ldrd|ldr|strb|strh|strd|str|movw|movt|mov|mvn|add|sub|rsb|"
                         r"lsl|lsr|asr|pop|push|ldm|stm|cmp|cmn|tst|teq|cbz|cbnz|[a-z]+?)(s?)(%s)?$"
                         % ARM32_CONDITIONS)
ARM32_SIZES = {"ldrb": 1, "ldrsb": 1, "ldrh": 2, "ldrsh": 2, "strb": 1, "strh": 2}
ARM32_NAMED = {"sp": "sp", "r13": "sp", "lr": "lr", "r14": "lr", "pc": "pc", "r15": "pc",
               "fp": "r11", "ip": "r12", "sb": "r9", "sl": "r10"}
WORD32 = (1 << 32) - 1


def arm32_register(text):
    """A register's name as the rules know it (r0 to r12, sp, lr, pc), or None."""
    t = text.strip().lower()
    if t in ARM32_NAMED:
        return ARM32_NAMED[t]
    m = re.match(r"^r(\d+)$", t)
    return "r" + m.group(1) if m and int(m.group(1)) <= 12 else None


def arm32_mnemonic(m):
    """(base, condition or None) of a mnemonic: "ldr.w" ("ldr", None), "moveq" ("mov", "eq"), "bls" ("b", "ls")."""
    m = re.sub(r"\.[nw]$", "", m)
    found = ARM32_BRANCH.match(m) or ARM32_OTHER.match(m)
    if found is None:
        return m, None
    cond = found.group(found.lastindex) if found.lastindex > 1 and found.group(found.lastindex) in \
        ARM32_CONDITIONS.split("|") else None
    return found.group(1), None if cond == "al" else cond


def arm32_list(text):
    """The registers of a register list, {r4, r7, lr}."""
    return {arm32_register(r) for r in text.strip().strip("{}").split(",")} - {None}


class Arm32:
    """32-bit ARM's instructions, for the rules of a call's way; mode() gives
    the reader of a function's code, Thumb-2 or ARM."""

    frame = ("r11", "sp")
    # What pc reads as, past the instruction's address.
    ahead = 8
    returned = "r0"
    first = "r0"
    # What a call leaves undefined (the AAPCS's caller-saved registers).
    clobbered = {"r0", "r1", "r2", "r3", "r12", "lr"}
    mask = WORD32

    @staticmethod
    def mode(instructions):
        """Thumb-2's reader where the code has an instruction of 2 bytes or one
        off a word's boundary (ARM's are 4 bytes, each on a word), else ARM's."""
        if any(length == 2 or address % 4 for address, length, _ in instructions):
            return Thumb
        return Arm32

    @classmethod
    def pool(cls, insns):
        """insns but the words the code reads from the pc (its literal pool),
        which each debugger decodes as instructions of its own choosing."""
        words = set()
        for insn in insns:
            base, _ = arm32_mnemonic(insn.mnemonic)
            at = next((n for n, o in enumerate(insn.operands) if o.strip().startswith("[")), None)
            if not base.startswith("ld") or at is None:
                continue
            address = cls.memory(insn, insn.operands, at, lambda r: ("unknown", r))[0]
            if address is not None and address[0] == "const":
                words.update(range(address[1], address[1] + (8 if base == "ldrd" else 4)))
        return [insn for insn in insns if insn.address not in words]

    @staticmethod
    def returning(pc):
        # An address of Thumb code (a return address, a function's own) has
        # its lowest bit set.
        return pc & ~1

    @staticmethod
    def read(address, length, text):
        # gdb's comment follows a space ("\t@ (0x750 <init+60>)"), unlike
        # a symbol's version ("<puts@plt>").
        text = re.split(r"\s@|;", text, maxsplit=1)[0]
        text = re.sub(r"\s*<.*>\s*$", "", text.strip())
        words = text.lower().split(None, 1)
        if not words or words[0].startswith("."):
            return None
        return Insn(address, length, words[0], operands_of(words[1]) if len(words) > 1 else [], text)

    @classmethod
    def value(cls, insn, text, before):
        """The origin of a register or immediate operand, or None."""
        reg = arm32_register(text)
        if reg == "pc":
            return ("const", insn.address + cls.ahead)
        if reg is not None:
            return before(reg)
        n = number(text)
        return ("const", n & WORD32) if n is not None and text.strip().startswith("#") else None

    @classmethod
    def memory(cls, insn, ops, at, before):
        """(address, writeback register) of the memory operand ops[at]: [r3],
        [r7, #4], [fp, #-8], [pc, #48] (from pc's word), [r2, r3, lsl #2],
        [r2, -r3], [sp, #-4]! and [sp], #4."""
        def first(base):
            return ("const", (insn.address + cls.ahead) & ~3) if base == "pc" else before(base)
        return bracketed(insn, ops, at, before, arm32_register, first, Arm32.post)

    @staticmethod
    def writeback(ops, at):
        return written_back(ops, at, arm32_register, Arm32.post)

    @staticmethod
    def post(ops, at):
        # Post-indexed, by an immediate or a register: [sp], #4.
        return len(ops) > at + 1

    @classmethod
    def call(cls, insn, before):
        base, _ = arm32_mnemonic(insn.mnemonic)
        ops = insn.operands
        if base in ("bl", "blx") and len(ops) == 1:
            target = number(ops[0])
            if target is not None and not ops[0].strip().startswith("#"):
                return ("direct", target)
            reg = arm32_register(ops[0])
            return ("indirect", before(reg) if reg not in (None, "pc") else unknown(insn))
        # Older code calls by "mov lr, pc" and a jump: the return address
        # then names the jump itself.
        if base == "bx" and len(ops) == 1 and arm32_register(ops[0]) not in (None, "lr", "pc"):
            return ("indirect", before(arm32_register(ops[0])))
        if base == "mov" and len(ops) == 2 and arm32_register(ops[0]) == "pc":
            return ("indirect", cls.value(insn, ops[1], before) or unknown(insn))
        if base == "ldr" and len(ops) >= 2 and arm32_register(ops[0]) == "pc":
            address = cls.memory(insn, ops, 1, before)[0]
            return ("indirect", ("load", address, 4, None) if address else unknown(insn))
        return None

    @staticmethod
    def jump(insn):
        base, cond = arm32_mnemonic(insn.mnemonic)
        ops = insn.operands
        if base == "b":
            return (number(ops[0]) if ops else None, cond is None)
        if base in ("cbz", "cbnz"):
            return (number(ops[-1]) if ops else None, False)
        if base in ("udf", "bkpt"):
            return (None, True)
        to_pc = (base == "bx" or (base == "pop" and ops and "pc" in arm32_list(ops[0]))
                 or (base.startswith("ldm") and len(ops) > 1 and "pc" in arm32_list(ops[1]))
                 or (base in ("mov", "ldr") and ops and arm32_register(ops[0]) == "pc"))
        return (None, cond is None) if to_pc else None

    @classmethod
    def computed(cls, insn, base, reg, before):
        """The origin of what an unconditional insn leaves in reg, or None where it leaves reg be."""
        ops = insn.operands
        if base in ("bl", "blx"):
            if reg == "r0":
                target = number(ops[0]) if ops else None
                return ("returned", target if ops and not ops[0].strip().startswith("#") else None)
            return unknown(insn) if reg in cls.clobbered else None
        if base in ("push", "cmp", "cmn", "tst", "teq", "b", "bx", "cbz", "cbnz", "nop", "udf", "bkpt") \
                or base.startswith("it") or not ops:
            return None
        if base in ("pop", "ldm", "ldmia", "ldmfd") or base.startswith("ldm"):
            listed = arm32_list(ops[-1])
            written = {arm32_register(ops[0].rstrip("!"))} if ops[0].strip().endswith("!") else set()
            return unknown(insn) if reg in listed | written else None
        if base.startswith("st"):
            at = next((n for n, o in enumerate(ops) if o.strip().startswith("[")), None)
            if at is not None and cls.writeback(ops, at) == reg:
                return unknown(insn)
            return unknown(insn) if base.startswith("stm") and ops[0].strip().endswith("!") and \
                arm32_register(ops[0].rstrip("!")) == reg else None
        if base.startswith("ld") and base in ("ldr", "ldrb", "ldrh", "ldrsb", "ldrsh", "ldrd"):
            at = next((n for n, o in enumerate(ops) if o.strip().startswith("[")), None)
            if at is None:
                return unknown(insn) if arm32_register(ops[0]) == reg else None
            if cls.writeback(ops, at) == reg:
                return unknown(insn)
            for n, r in enumerate(ops[:at]):
                if arm32_register(r) == reg:
                    address = cls.memory(insn, ops, at, before)[0]
                    if address is None:
                        return unknown(insn)
                    return ("load", summed([(address, 1)], 4 * n), ARM32_SIZES.get(base, 4), None)
            return None
        if arm32_register(ops[0]) != reg:
            return None
        if base == "mov" and len(ops) == 2:
            return cls.value(insn, ops[1], before) or unknown(insn)
        if base == "movw" and len(ops) == 2 and number(ops[1]) is not None:
            return ("const", number(ops[1]) & 0xffff)
        if base == "movt" and len(ops) == 2 and number(ops[1]) is not None:
            low = before(reg)
            if low[0] != "const":
                return unknown(insn)
            return ("const", (low[1] & 0xffff) | ((number(ops[1]) & 0xffff) << 16))
        if base in ("add", "sub") and len(ops) in (2, 3, 4):
            # Thumb's two operands (add r3, pc) are the destination's and another.
            first = cls.value(insn, ops[0 if len(ops) == 2 else 1], before)
            other = ops[1 if len(ops) == 2 else 2]
            second = cls.value(insn, other, before)
            shift = re.search(r"lsl\s*#\s*(\d+)", ops[3]) if len(ops) > 3 else None
            if first is None or second is None or (len(ops) > 3 and shift is None):
                return unknown(insn)
            sign = -1 if base == "sub" else 1
            return summed([(first, 1), (second, sign << (int(shift.group(1)) if shift else 0))])
        if base == "lsl" and len(ops) in (2, 3) and number(ops[-1]) is not None:
            first = cls.value(insn, ops[-2], before)
            return summed([(first, 1 << number(ops[-1]))]) if first else unknown(insn)
        return unknown(insn)

    @classmethod
    def writes(cls, insn, reg, before):
        base, cond = arm32_mnemonic(insn.mnemonic)
        written = cls.computed(insn, base, reg, before)
        if written is None or cond is None or base in ("bl", "blx"):
            return written
        # Done only where its condition holds: either value may be left.
        return one([written, before(reg)])

    @classmethod
    def stores(cls, insn, before):
        base, cond = arm32_mnemonic(insn.mnemonic)
        ops = insn.operands
        if base not in ("str", "strb", "strh") or cond is not None or len(ops) != 2:
            return None
        address, back = cls.memory(insn, ops, 1, before)
        src = arm32_register(ops[0])
        if address is None or back is not None or src in (None, "pc"):
            return None
        return address, ARM32_SIZES.get(base, 4), before(src)

    @staticmethod
    def source(insn):
        base, _ = arm32_mnemonic(insn.mnemonic)
        if base not in ("str", "strb", "strh") or not insn.operands:
            return None
        return arm32_register(insn.operands[0])


class Thumb(Arm32):
    """Thumb-2's: pc reads 4 past the instruction, and gcc's frame is r7."""

    frame = ("r7", "sp")
    ahead = 4


DECODERS = {"x86-64": X86, "aarch64": Arm64, "arm": Arm32}


def code_at(arch, address):
    """Where the code that an address of it leads to starts: the address
    itself but on 32-bit ARM, whose Thumb code's addresses are odd."""
    isa = DECODERS.get(arch)
    return isa.returning(address) if hasattr(isa, "returning") else address
# Where a call's arguments come, in order (the System V ABI's and AAPCS64's
# registers for integers and pointers).
ARGUMENT_REGISTERS = {"x86-64": ("rdi", "rsi", "rdx", "rcx", "r8", "r9"),
                      "aarch64": tuple("x%d" % n for n in range(8)),
                      "arm": ("r0", "r1", "r2", "r3")}


class Code:
    """The caller's function's instructions, up to the return address, and
    where each value its call used came from."""

    def __init__(self, arch, instructions):
        instructions = list(instructions)
        self.isa = DECODERS[arch]
        if hasattr(self.isa, "mode"):
            self.isa = self.isa.mode(instructions)
        self.insns = [i for i in (self.isa.read(*one) for one in instructions) if i is not None]
        if hasattr(self.isa, "pool"):
            self.insns = self.isa.pool(self.insns)
        at = {insn.address: k for k, insn in enumerate(self.insns)}
        # Where each instruction may be reached from: the one before it, but
        # after a jump that always goes elsewhere, and each jump to it.
        self.preds = {k: [] for k in range(len(self.insns))}
        # Each register's origin before each instruction, once found.
        self.found = {}
        for k, insn in enumerate(self.insns):
            jump = self.isa.jump(insn)
            if k + 1 < len(self.insns) and not (jump and jump[1]):
                self.preds[k + 1].append(k)
            if jump and jump[0] is not None and jump[0] in at:
                self.preds[at[jump[0]]].append(k)

    def index(self, pc):
        """The instruction that ends at pc (the call a return address names), or None."""
        pc = self.isa.returning(pc) if hasattr(self.isa, "returning") else pc
        return next((k for k, insn in enumerate(self.insns) if insn.end == pc), None)

    def reaching(self, k, found):
        """What each way to instruction k gives, going back until found(p) is not None."""
        results, seen, todo = [], set(), list(self.preds[k])
        if not todo:
            return [("unknown", "the start of the function")]
        while todo:
            p = todo.pop()
            if p in seen:
                continue
            seen.add(p)
            said = found(p)
            if said is not None:
                results.append(said)
            elif not self.preds[p]:
                results.append(("unknown", "the start of the function"))
            else:
                todo += self.preds[p]
        return results

    def before(self, k, depth=0):
        """before(reg): the origin of reg's value just before instruction k."""
        def origin(reg):
            if reg in self.isa.frame:
                return ("frame", reg)
            if depth > DEPTH:
                return ("unknown", "too far back")
            if (k, reg) not in self.found:
                self.found[k, reg] = one(self.reaching(
                    k, lambda p: self.isa.writes(self.insns[p], reg, self.before(p, depth + 1))))
            return self.found[k, reg]
        return origin

    def stored(self, k, address, depth=0):
        """What the code last stored at address (an origin of the frame's), on every way to k."""
        key = repr(address)
        frame = self.isa.frame

        def found(p):
            # Where it stores, from the frame's registers alone, as address is;
            # what, only where that is address.
            said = self.isa.stores(self.insns[p], lambda r: ("frame", r) if r in frame else ("unknown", r))
            if said is None or repr(said[0]) != key:
                return None
            return self.isa.stores(self.insns[p], self.before(p, depth + 1))[2]
        results = self.reaching(k, found)
        if any(r[0] == "unknown" and r[1] == "the start of the function" for r in results):
            return None
        return one(results)

    def with_stores(self, origin, k, depth=0):
        """origin, each load of the frame's memory given what was stored there."""
        if depth > DEPTH:
            return origin
        kind = origin[0]
        if kind == "load":
            address = self.with_stores(origin[1], k, depth + 1)
            terms, _ = flat(address)
            stored = None
            if terms and all(o[0] == "frame" for o, _ in terms):
                stored = self.stored(k, address)
                if stored is not None:
                    stored = self.with_stores(stored, k, depth + 1)
            return ("load", address, origin[2], stored)
        if kind == "sum":
            return ("sum", [(self.with_stores(o, k, depth + 1), s) for o, s in origin[1]], origin[2])
        if kind == "several":
            return ("several", [self.with_stores(o, k, depth + 1) for o in origin[1]])
        return origin

    def call(self, pc):
        """What the call that returns to pc did: ("direct", address, the
        origin of its first argument), ("indirect", the origin of what it
        called), or None where no call ends at pc."""
        k = self.index(pc)
        if k is None:
            return None
        made = self.isa.call(self.insns[k], self.before(k))
        if made is None:
            return None
        if made[0] == "direct":
            return ("direct", made[1], self.with_stores(self.before(k)(self.isa.first), k))
        return ("indirect", self.with_stores(made[1], k))


def one(origins):
    """The origin all the ways gave, or ("several", them) where they differ."""
    distinct = []
    for o in origins:
        if o not in distinct:
            distinct.append(o)
    return distinct[0] if len(distinct) == 1 else ("several", distinct)


# What a call's way is named by, from the origins of what it called.
CONDITIONAL = "a conditional's result"
RETURNED = "a returned value"


class Place:
    """The caller's frame as the rules read it: its registers, the memory,
    its variables and the program's statics, each (address, kind, size) by
    name, kinds as slots_of() reads them, and ("pointer", kind, size) or
    ("reference", kind, size) for what a pointer or reference points to."""

    def __init__(self, frames, i, statics, mask=MASK):
        self.frames, self.i = frames, i
        # What an address computed from others wraps at: the machine's word.
        self.mask = mask
        self.statics = statics or {}
        self.registers = {}
        self.variables = None

    def register(self, name):
        if name not in self.registers:
            self.registers[name] = self.frames.register(self.i, name)
        return self.registers[name]

    def read(self, address, size):
        return self.frames.read(address, size)

    def name_at(self, address):
        return self.frames.name_at(address)

    def everything(self):
        """The program's statics, then the frame's variables, read only once
        asked for: no static lies in a frame, so a static is found without
        them, as a loop's call through a slot is, call after call."""
        yield from ((n, a, k, s) for n, (a, k, s) in self.statics.items())
        if self.variables is None:
            self.variables = [(n, a, k, s) for n, a, k, s in self.frames.variables(self.i)]
        yield from self.variables


def value(origin, place, depth=0):
    """What origin was, read from the frame now, or None."""
    kind = origin[0]
    if depth > DEPTH:
        return None
    if kind == "const":
        return origin[1] & MASK
    if kind == "frame":
        return place.register(origin[1])
    if kind == "sum":
        total = origin[2]
        for o, scale in origin[1]:
            v = value(o, place, depth + 1)
            if v is None:
                return None
            total += v * scale
        return total & getattr(place, "mask", MASK)
    if kind == "load":
        address = value(origin[1], place, depth + 1)
        return place.read(address, origin[2]) if address is not None else None
    return None


def part(name, kind, offset):
    """(name, kind) of the part of a variable at offset: table[1], hook.fn; None
    where offset is within a part but not at its start."""
    if kind[0] == "array" and kind[3]:
        i = offset // kind[3]
        if 0 <= i < kind[1]:
            return part("%s[%d]" % (name, i), kind[2], offset - i * kind[3])
        return None
    if kind[0] == "struct":
        for member, at, member_kind, size in kind[1]:
            if at <= offset < at + max(size, 1):
                return part("%s.%s" % (name, member), member_kind, offset - at)
        return None
    return (name, kind) if offset == 0 else None


def variable_at(address, place):
    """(name, kind) of the variable, or its part, that starts at address, or None."""
    if address is None:
        return None
    for name, start, kind, size in place.everything():
        if start is not None and start <= address < start + max(size, 1):
            found = part(name, kind, address - start)
            if found is not None:
                return found
    return None


def resolved(origin, place):
    """origin, or, where it is a load of the frame's memory that is no
    variable (the compiler's own place for a value), what was stored there."""
    if origin[0] == "load" and origin[3] is not None and variable_at(value(origin[1], place), place) is None:
        return resolved(origin[3], place)
    return origin


def pointed(origin, place):
    """(the expression, its kind) of a pointer an address was computed from:
    a variable's load, or what a call returned; None where it is no pointer."""
    origin = resolved(origin, place)
    if origin[0] == "returned":
        name = place.name_at(origin[1]) if origin[1] is not None else None
        return ("%s()" % name if name else None, None)
    if origin[0] == "load":
        held = lvalue(origin[1], place)
        if held is not None and held[1] is not None and held[1][0] in ("pointer", "reference"):
            return held
    return None


def within(text, kind, offset):
    """The expression of the part at offset of what the pointer text, of kind, points to."""
    if text is None:
        return None
    if kind is not None and kind[0] == "reference":
        return part(text, kind[1], offset)
    target, size = (kind[1], kind[2]) if kind is not None else (("other",), 0)
    wrapped = "(%s)" % text if text.startswith("*") else text
    if target[0] in ("struct", "array"):
        found = part("", target, offset)
        if found is not None and found[0].startswith("."):
            return ("%s->%s" % (wrapped, found[0][1:]), found[1])
        if found is not None:
            return ("%s%s" % (wrapped, found[0]), found[1])
        return None
    if offset == 0:
        return ("*" + text, target)
    if size and offset % size == 0:
        return ("%s[%d]" % (wrapped, offset // size), target)
    return None


def lvalue(address, place, depth=0):
    """(the expression, its kind) of the memory at an address origin: a
    variable, its part, or what a pointer points to (*p, p->fn, b.on_click,
    **s, *the_slot()); None where nothing names it."""
    if depth > DEPTH:
        return None
    terms, n = flat(address)
    for k, (o, scale) in enumerate(terms):
        if scale != 1:
            continue
        base = pointed(o, place)
        if base is None:
            continue
        start, at = value(o, place), value(address, place)
        rest = [t for j, t in enumerate(terms) if j != k]
        offset = at - start if start is not None and at is not None else (n if not rest else None)
        return within(base[0], base[1], offset) if offset is not None else None
    return variable_at(value(address, place), place)


def way(origin, place):
    """(via, the slot it reached) of what an indirect call called."""
    origin = resolved(origin, place)
    kind = origin[0]
    if kind == "load":
        named = lvalue(origin[1], place)
        via = named[0] if named is not None else "?"
        held = variable_at(value(origin[1], place), place)
        return via, held[0] if held is not None and held[0] != via else None
    if kind == "returned":
        name = place.name_at(origin[1]) if origin[1] is not None else None
        return ("%s()" % name if name else RETURNED), None
    if kind == "several":
        ways = [way(o, place) for o in origin[1]]
        return ways[0] if all(w == ways[0] for w in ways) else (CONDITIONAL, None)
    if kind == "const":
        return "&%s" % place.name_at(origin[1]), None
    if pooled(origin):
        at = value(origin, place)
        return ("&%s" % place.name_at(at) if at is not None else "?"), None
    return "?", None


def pooled(origin):
    """Whether origin is an address the code holds as words of its own plus
    the pc (32-bit ARM's literal pool), known only once those are read."""
    return origin[0] == "sum" and all(o[0] == "load" and o[1][0] == "const" and o[3] is None
                                      for o, _ in origin[1])


def object_of(origin, place):
    """The std::function a call into the headers' code was made on: its
    first argument, the object's address (or a reference to it); "?" where
    that is no std::function (std::sort's first argument, say, is no way)."""
    origin = resolved(origin, place)
    named = lvalue(origin, place) if origin[0] != "load" else lvalue(summed([(origin, 1)]), place)
    return named[0] if named is not None and named[0] and named[1] == ("std::function",) else "?"


def through(called, made, place):
    """(via, the slot it reached) of a call of the function called, from what
    the caller's call instruction did (Code.call()).

    A direct call of the function is by name (via None); a direct call of
    another, the headers' code that called it (std::function's operator()),
    goes through the object it was made on; an indirect call goes through
    the variable whose memory held what it called, with the slot it reached
    where that was through a pointer ("*p" and "savedfunc"), or what held it
    where no variable did: "f()" for what f returned, a conditional's result.
    "?" where nothing tells.
    """
    if made is None:
        return "?", None
    if made[0] == "direct":
        if place.name_at(made[1]) == called:
            return None, None
        return object_of(made[2], place), None
    return way(made[1], place)


# What a call gives as its object where there is none: a null pointer, or
# the register as the function got it, never set.
NO_OBJECT = (("const", 0), ("unknown", "the start of the function"))


def invokers(arch, functions):
    """{start: the start of the lambda it calls} of each lambda's invoker
    among the program's own functions, told as the lambda it calls: one call.

    functions maps each function's start to (the debugger's whole name, its
    instructions as [(address, length, text)]). A lambda without captures
    converts to a pointer to its invoker, a function of its closure's that
    calls the lambda's operator(), which needs no closure object. So an
    invoker is known by what it does, whatever a compiler names it (g++ 12's
    _FUN, clang 14's __invoke): its one call is a direct call of a lambda's
    function, made on no object (g++ gives a null pointer, clang 14 leaves
    the register as it came), or made by a member of that lambda's closure
    (clang 19 gives an object of its frame, as a function that calls a
    lambda it holds does, but its invoker is named within the closure).
    """
    if arch not in DECODERS:
        return {}
    lambdas = {start for start, (name, _) in functions.items() if name and LAMBDA.search(name)}
    found = {}
    for start, (name, instructions) in functions.items():
        if not lambdas - {start}:
            continue
        code = Code(arch, instructions)
        calls = [insn for insn in code.insns if code.isa.call(insn, lambda reg: ("unknown", reg)) is not None]
        made = code.call(calls[0].end) if len(calls) == 1 else None
        if made is None or made[0] != "direct" or made[1] not in lambdas - {start}:
            continue
        closure = scope(functions[made[1]][0])
        if made[2] in NO_OBJECT or (closure is not None and scope(name) == closure):
            found[start] = made[1]
    return found


def lambdas_invokers(arch_name, functions, code, load=None):
    """The lambdas' invokers of the function table (function_table()), as
    invokers() knows them by their code: {first address: the lambda's}; each
    is then named in the table as the lambda it calls. code(handle) gives a
    function's instructions as [(address, length, text)], at the addresses
    load(first address) gives (the table's own where load is None)."""
    load = load or (lambda address: address)
    at = {load(start): start for start in functions}
    table = {load(start): (raw, code(handle))
             for start, (raw, name, handle, pcs) in functions.items() if not compilers(raw)}
    found = {at[start]: at[called] for start, called in invokers(architecture(arch_name), table).items()}
    for start, called in found.items():
        raw, name, handle, pcs = functions[start]
        functions[start] = (raw, functions[called][1], handle, pcs)
    return found


def scope(name):
    """What a function's name is within: main::$_0 of main::$_0::__invoke(int)."""
    parts = unlisted(name or "").rsplit("::", 1)
    return parts[0] if len(parts) == 2 else None


class Parameters:
    """A called function's parameters, as an adapter reads them where its
    call stops: named, [(name, its address in the frame, its value as
    shown)] in the debugger's order; count, how many the function declares,
    its artificial ones (this, a lambda's closure) aside; artificial, how
    many of those come first; code, its instructions as [(address, length,
    text)]; pc, where it stopped; register(name), a register's value there."""

    def __init__(self, named, count, artificial=0, code=(), pc=None, register=None):
        self.named, self.count, self.artificial = list(named), count, artificial
        self.code, self.pc, self.register = list(code), pc, register


def stores_of_arguments(arch, code, pc):
    """{argument register's index: the address origin it is stored at} of
    a function's instructions before pc."""
    registers, code = ARGUMENT_REGISTERS[arch], Code(arch, code)
    stored = {}
    for k, insn in enumerate(code.insns):
        if insn.address >= pc:
            break
        reg = code.isa.source(insn)
        said = code.isa.stores(insn, code.before(k)) if reg in registers else None
        if said is not None and registers.index(reg) not in stored:
            stored[registers.index(reg)] = said[0]
    return stored


def positions(arch, parameters, prologues=None):
    """Each named parameter's place among the declared ones, by the argument
    register its function's first instructions store at its address (at
    -O0 every argument, named or not, is stored so); None where that does
    not tell each of them (an argument of another class, a float's, or one
    passed on the stack). prologues keeps each function's reading by pc."""
    p = parameters
    if arch not in ARGUMENT_REGISTERS or p.pc is None or not p.code or p.register is None:
        return None
    prologues = {} if prologues is None else prologues
    if p.pc not in prologues:
        prologues[p.pc] = stores_of_arguments(arch, p.code, p.pc)
    stored = {n: value(address, p) for n, address in prologues[p.pc].items()}
    total = p.artificial + p.count
    if sorted(stored) != list(range(total)):
        return None
    at = {stored[n]: n - p.artificial for n in range(p.artificial, total)}
    found = [at.get(address) for _, address, _ in p.named]
    if None in found or len(set(found)) != len(found):
        return None
    return found


def arguments(arch, parameters, prologues=None):
    """A call's arguments, by name, in the order the function declares them,
    an unnamed one "unknown" in its place, by its position from 1; where
    the code does not tell the places, the named ones in the debugger's
    order and then the rest: the same in gdb and lldb."""
    p = parameters
    found = positions(arch, p, prologues)
    if found is None:
        args = {name: shown for name, _, shown in p.named}
        for n in range(len(args), p.count):
            args[str(n + 1)] = "unknown"
        return args
    by_place = {place: (name, shown) for place, (name, _, shown) in zip(found, p.named)}
    args = {}
    for n in range(p.count):
        name, shown = by_place.get(n, (str(n + 1), "unknown"))
        args[name] = shown
    return args


def made(name, frames, arch=None, statics=None, calls=None):
    """(caller, via, the caller's line, the slot via reached) of a call of
    the function name.

    frames is what an adapter tells of the frames older than the call's:
    frames.frames() gives each, newest first, as (its function's readable
    name where it is the program's own but a lambda's invoker (invokers()),
    which is told as the lambda, else None; the debugger's whole
    name; whether it is the C library's; the debugger's name for it), and
    of the i-th: frames.line(i) its line, frames.called_there(i) the
    function its call instruction names, frames.pc(i) its pc (the return
    address), frames.code(i) its function's instructions as [(address,
    length, text)], frames.register(i, name) a register's value there,
    frames.variables(i) its parameters and locals as [(name, address,
    kind, size)]; frames.read(address, size) reads memory and
    frames.name_at(address) names the function there. The caller is the
    newest of the program's own, past the headers' code (std::function's),
    or the C++ library where the program's frame called the headers' code
    on no std::function (std::sort); its way is read from its call
    instruction (see through()) on the architectures the rules read,
    statics being the
    program's as planned() takes them, and calls a dict that keeps each
    call instruction's reading by its return address.
    """
    libraries, headers = [], []
    for i, (own, raw, in_library, debugger_name) in enumerate(frames.frames()):
        if own is not None:
            break
        if in_library:
            libraries.append(debugger_name or "")
        elif own is None:
            # Code in the program from a file not its own: the headers'.
            headers.append(debugger_name or "")
    else:
        return (library(libraries), None, None, None) if libraries else ("?", "?", None, None)
    line = frames.line(i)
    if libraries:
        return library([frames.called_there(i)] + libraries), None, line, None
    if arch not in DECODERS:
        return own, "?", line, None
    pc = frames.pc(i)
    calls = {} if calls is None else calls
    if pc not in calls:
        calls[pc] = Code(arch, frames.code(i)).call(pc)
    via, slot = through(name, calls[pc], Place(frames, i, statics, getattr(DECODERS[arch], "mask", MASK)))
    if headers and via == "?" and calls[pc] is not None and calls[pc][0] == "direct":
        # The program called the headers' code by name, on no std::function:
        # a C++ library's algorithm (std::sort, std::for_each) called back.
        return cxx_library(headers[-1]), None, line, None
    return own, via, line, slot


def statics_named(found):
    """The statics as planned() takes them, by name, from {(name, address):
    (file, kind, size)}: a name two files' statics share is told with its
    file, "slot (b.cpp)", each of them, whichever debugger found them first."""
    files = {}
    for (name, address), (file, kind, size) in found.items():
        files.setdefault(name, set()).add(address)
    named = {}
    for (name, address), (file, kind, size) in sorted(found.items(), key=lambda f: f[0][1]):
        if len(files[name]) > 1:
            name = "%s (%s)" % (name, os.path.basename(file or "?"))
        named.setdefault(name, (address, kind, size))
    return named


def statics(found, files):
    """The statics of the program's own source, as statics_named() names
    them, from the debugger's readings: found gives each variable of static
    storage it has (name, address or None where it has none, the file that
    declares it, kind), kind() giving (kind, size), read only for one kept.
    files are the program's own; of one name and address, the first is kept."""
    seen = {}
    for name, address, file, kind in found:
        if name and file in files and address is not None and (name, address) not in seen:
            seen[name, address] = (file,) + tuple(kind())
    return statics_named(seen)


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


# A std::function, by its class's name as a debugger gives it: libstdc++'s
# std::function<void (int)>, libc++'s within its ABI's inline namespace,
# std::__1::function<void (int)>; const or not.
STD_FUNCTION = re.compile(r"^(?:const\s+)?std::(?:__\w+::)?function<")


def std_function(name):
    """Whether a class, by the name a debugger gives it, is a std::function."""
    return bool(STD_FUNCTION.match(name or ""))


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
    its parameters, where the debugger says it is kept, in its own words;
    undebugged: the names of the functions it calls by name whose code is
    the program's (not a library's) but has no debug information.
    """

    def __init__(self, code, inside=(), places=None, undebugged=()):
        self.code = code
        self.inside = list(inside)
        self.places = dict(places or {})
        self.undebugged = list(undebugged)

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


# What a program's DWARF says of how it was built, read from its ELF file by
# the core itself, the same whichever debugger runs it. Optimisers describe
# their calls for the debugger: GCC (at -O1 and above, -Og included) writes
# a DW_TAG_call_site for the calls it made, and clang marks each optimised
# function DW_AT_call_all_calls; neither does so without optimisation (GCC
# marks a function that calls nothing DW_AT_call_all_calls at -O0 too).
# -g1 leaves out every type and variable (GCC), or every function too
# (clang's line tables only): a unit of void functions alone has no type
# either, so only the one with main, which returns an int, or one whose code
# has no function, tells.
DW_TAG_CALL_SITES = (0x48, 0x4109)
DW_TAG_SUBPROGRAM, DW_TAG_BASE_TYPE, DW_TAG_UNITS = 0x2e, 0x24, (0x11, 0x3c)
DW_AT_NAME, DW_AT_PRODUCER, DW_AT_LANGUAGE, DW_AT_COMP_DIR = 0x03, 0x25, 0x13, 0x1b
DW_AT_STR_OFFSETS_BASE, DW_AT_LOW_PC, DW_AT_RANGES = 0x72, 0x11, 0x55
DW_AT_ALL_CALLS = (0x7a, 0x2117)
# An assembler's unit (gas's DW_LANG_Mips_Assembler) has no types to miss.
DW_LANG_ASSEMBLER = 0x8001
SHF_COMPRESSED = 0x800


class Unit:
    """What one compilation unit's debug information holds: its file's name,
    the folder it was compiled in, and its producer; each function whose calls an optimiser described, with
    what described them; whether it describes types, and functions; whether
    it has code, and main."""

    def __init__(self):
        self.name = self.folder = self.producer = None
        self.language = None
        self.optimised = []
        self.typed = self.functions = self.code = self.main = False


def elf_sections(e, wanted):
    """The Elf's sections of those names, their bytes (unpacked where
    zlib-compressed)."""
    found = {}
    for name, kind, flags, offset, size, link, entsize in e.sections:
        if name not in wanted:
            continue
        body = e.data[offset:offset + size]
        if flags & SHF_COMPRESSED:
            form = e.order + ("IIQQ" if e.wide else "III")
            chtype = struct.unpack_from(e.order + "I", body, 0)[0]
            if chtype != 1:
                continue
            try:
                body = zlib.decompress(body[struct.calcsize(form):])
            except zlib.error:
                continue
        found[name] = body
    return found


def uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def sleb(data, at):
    value, end = uleb(data, at)
    bits = 7 * (end - at)
    return (value - (1 << bits) if value >> (bits - 1) & 1 else value), end


def abbreviations(data, at):
    """A unit's abbreviations: code -> (tag, children, [(attribute, form, constant)])."""
    table = {}
    while True:
        code, at = uleb(data, at)
        if code == 0:
            return table
        tag, at = uleb(data, at)
        children = data[at]
        at += 1
        attrs = []
        while True:
            attr, at = uleb(data, at)
            form, at = uleb(data, at)
            constant = None
            if form == 0x21:
                constant, at = sleb(data, at)
            if attr == 0 and form == 0:
                break
            attrs.append((attr, form, constant))
        table[code] = (tag, children, attrs)


# Each form's size that is fixed, by the unit's offset size and address size.
FIXED = {0x0b: 1, 0x11: 1, 0x25: 1, 0x29: 1, 0x0c: 1, 0x05: 2, 0x12: 2, 0x26: 2, 0x2a: 2,
         0x27: 3, 0x2b: 3, 0x06: 4, 0x13: 4, 0x28: 4, 0x2c: 4, 0x1c: 4, 0x07: 8, 0x14: 8,
         0x20: 8, 0x24: 8, 0x1e: 16, 0x19: 0, 0x21: 0}
OFFSET_FORMS = (0x0e, 0x17, 0x1d, 0x1f, 0x1f20, 0x1f21)
ULEB_FORMS = (0x0f, 0x15, 0x1a, 0x1b, 0x22, 0x23, 0x1f01, 0x1f02)


def value_of(data, at, form, unit):
    """(value, next offset) of an attribute's value: an int for numbers,
    bytes for an inline string or a block."""
    offset_size, address_size, version = unit
    if form in FIXED:
        size = FIXED[form]
        return int.from_bytes(data[at:at + size], "little"), at + size
    if form in OFFSET_FORMS:
        return int.from_bytes(data[at:at + offset_size], "little"), at + offset_size
    if form in ULEB_FORMS:
        return uleb(data, at)
    if form == 0x01:
        return int.from_bytes(data[at:at + address_size], "little"), at + address_size
    if form == 0x10:
        size = address_size if version == 2 else offset_size
        return int.from_bytes(data[at:at + size], "little"), at + size
    if form == 0x0d:
        return sleb(data, at)
    if form == 0x08:
        end = data.index(b"\0", at)
        return data[at:end], end + 1
    if form in (0x09, 0x18):
        size, at = uleb(data, at)
        return data[at:at + size], at + size
    if form in (0x0a, 0x03, 0x04):
        width = {0x0a: 1, 0x03: 2, 0x04: 4}[form]
        size = int.from_bytes(data[at:at + width], "little")
        return data[at + width:at + width + size], at + width + size
    if form == 0x16:
        real, at = uleb(data, at)
        return value_of(data, at, real, unit)
    raise ValueError("DWARF form 0x%x" % form)


def edited(program):
    """The source files of the program's units changed since it was built
    (their modification time is later than its), as their paths."""
    try:
        built = os.stat(program).st_mtime_ns
    except OSError:
        return []
    newer = []
    for u in units(program):
        if u.name is None or u.language == DW_LANG_ASSEMBLER:
            continue
        path = os.path.join(u.folder or "", u.name)
        try:
            if os.stat(path).st_mtime_ns > built and path not in newer:
                newer.append(path)
        except OSError:
            continue
    return newer


def units(program):
    """Each compilation unit of the program's DWARF, as Unit; [] where the
    file is no ELF file with DWARF (a Mach-O, a program without -g), or
    where its DWARF is of a kind not read here."""
    e = elf_of(program)
    if e is None:
        return []
    found = []
    try:
        s = elf_sections(e, (".debug_info", ".debug_abbrev", ".debug_str", ".debug_line_str",
                                ".debug_str_offsets"))
        info, abbrev = s.get(".debug_info"), s.get(".debug_abbrev")
        if info is None or abbrev is None:
            return []
        at = 0
        while at < len(info):
            found.append(unit_at(info, at, abbrev, s))
            length = int.from_bytes(info[at:at + 4], "little")
            at += 4 + length if length != 0xffffffff else 12 + int.from_bytes(info[at + 4:at + 12], "little")
    except (ValueError, IndexError, KeyError, OverflowError, struct.error):
        return []
    return [u for u in found if u is not None]


def unit_at(info, at, abbrev, s):
    """The Unit whose header is at `at` in .debug_info, or None for a type unit."""
    length = int.from_bytes(info[at:at + 4], "little")
    offset_size, at = (8, at + 12) if length == 0xffffffff else (4, at + 4)
    end = at + (length if offset_size == 4 else int.from_bytes(info[at - 8:at], "little"))
    version = int.from_bytes(info[at:at + 2], "little")
    at += 2
    if version >= 5:
        kind, address_size = info[at], info[at + 1]
        abbrev_at = int.from_bytes(info[at + 2:at + 2 + offset_size], "little")
        at += 2 + offset_size
        if kind not in (1, 3, 4, 5):
            return None
        if kind in (4, 5):
            at += 8
    else:
        abbrev_at = int.from_bytes(info[at:at + offset_size], "little")
        address_size = info[at + offset_size]
        at += offset_size + 1
    table = abbreviations(abbrev, abbrev_at)
    shape = (offset_size, address_size, version)
    u = Unit()
    strings = []
    # The enclosing DIEs' tags and names, outermost first.
    nest = []
    while at < end:
        code, at = uleb(info, at)
        if code == 0:
            if nest:
                nest.pop()
            continue
        tag, children, attrs = table[code]
        said = {}
        for attr, form, constant in attrs:
            value, at = value_of(info, at, form, shape)
            said[attr] = (form, constant if form == 0x21 else value)
        if tag in DW_TAG_UNITS and not nest:
            base = said.get(DW_AT_STR_OFFSETS_BASE, (None, 8))[1]
            strings = [base]
            u.name = string_of(said.get(DW_AT_NAME), s, shape, strings)
            u.folder = string_of(said.get(DW_AT_COMP_DIR), s, shape, strings)
            u.producer = string_of(said.get(DW_AT_PRODUCER), s, shape, strings)
            u.language = said.get(DW_AT_LANGUAGE, (None, None))[1]
            u.code = DW_AT_LOW_PC in said or DW_AT_RANGES in said
        elif tag == DW_TAG_BASE_TYPE:
            u.typed = True
        elif tag == DW_TAG_SUBPROGRAM:
            u.functions = True
            u.main = u.main or string_of(said.get(DW_AT_NAME), s, shape, strings) == "main"
            clang = not (u.producer or "").startswith("GNU ")
            if clang and any(a in said for a in DW_AT_ALL_CALLS):
                u.optimised.append((string_of(said.get(DW_AT_NAME), s, shape, strings), "DW_AT_call_all_calls"))
        elif tag in DW_TAG_CALL_SITES:
            outer = next((name for t, name in reversed(nest) if t == DW_TAG_SUBPROGRAM), None)
            u.optimised.append((outer, "DW_TAG_call_site"))
        if children:
            nest.append((tag, string_of(said.get(DW_AT_NAME), s, shape, strings)
                         if tag == DW_TAG_SUBPROGRAM else None))
    return u


def string_of(said, s, shape, strings):
    """The text of a string attribute's value, or None."""
    if said is None:
        return None
    form, value = said
    if isinstance(value, bytes):
        return value.decode(errors="replace")
    offset_size = shape[0]
    if form in (0x0e, 0x1f):
        table = s.get(".debug_str" if form == 0x0e else ".debug_line_str", b"")
    elif form in (0x1a, 0x25, 0x26, 0x27, 0x28, 0x1f02):
        offsets = s.get(".debug_str_offsets", b"")
        at = strings[0] + value * offset_size if strings else value * offset_size
        value = int.from_bytes(offsets[at:at + offset_size], "little")
        table = s.get(".debug_str", b"")
    else:
        return None
    end = table.find(b"\0", value)
    return table[value:end].decode(errors="replace") if end >= 0 else None


def relocates_itself(program):
    """Whether the program applies its own relocations: a static PIE, an ELF
    executable that is position independent (ET_DYN) and names no loader
    (PT_INTERP), whose C library's start-up relocates it before main."""
    e = elf_of(program)
    return e is not None and e.kind == ET_DYN and PT_INTERP not in e.segments


def judge(program, functions):
    """Refuses a program whose calls are not where the source puts them.

    functions maps the program's own functions, main and the others of
    WATCHED first, to each one's Function, or to None where the debugger
    knows it only as code put inside another. Every debugger is given the
    same facts and so refuses with the same line. What the program's file
    says is judged first, the same whichever debugger reads it: its DWARF
    (units()) for -g1, the -O that GCC recorded, the calls an optimiser
    described; then the debugger's facts.
    """
    described = [u for u in units(program) if u.language != DW_LANG_ASSEMBLER]
    for u in described:
        # No type, where main's int would be one; or code with no function.
        if not u.typed and (u.main or u.code and not u.functions):
            has = "only line numbers, no functions or variables" if not u.functions else "no variables"
            raise Failed("the debug information of %s has %s (it was built with -g1), so no parameter "
                         "or slot can be read (%s)" % (os.path.basename(u.name or "the program"), has,
                                                       DEBUG_BUILD))
    if functions.get("main") is None:
        raise Failed("main is not known: the program needs debug information (%s)" % DEBUG_BUILD)
    level = compiler_level(program)
    if level is not None and level != "-O0":
        raise refused("the compiler was given %s" % level)
    for u in described:
        if u.optimised:
            # The lesson's functions first, as below, then any of the
            # source's rather than one the compiler wrote.
            ours = sorted((o for o in u.optimised if o[0] and not compilers(o[0])),
                          key=lambda o: WATCHED.index(o[0]) if o[0] in WATCHED else len(WATCHED))
            name, what = (ours or u.optimised)[0]
            raise refused("the debug information describes %s's calls as optimised code's: %s"
                          % (unlisted(name or "a function"), what))
    for name, f in functions.items():
        if f is None or not f.code:
            raise refused("%s has no code of its own" % name)
        inner = next((n for n in f.inside if n != name), None)
        if inner is not None:
            raise refused("%s was put inside %s" % (inner, name))
    for name, f in functions.items():
        unfixed = f.unfixed()
        if unfixed:
            raise refused("%s's %s is not kept in its frame" % (name, unfixed[0]))
    left_out = []
    for name, f in functions.items():
        left_out += [called for called in f.undebugged if called not in left_out]
    if left_out:
        names = left_out[0] if len(left_out) == 1 else "%s and %s" % (", ".join(left_out[:-1]), left_out[-1])
        raise Failed("%s %s no debug information (a file of the program's was built without -g), so the "
                     "calls made there would go untold: only the files built with debug information can be "
                     "followed (build every file with -O0 -g)"
                     % (names, "has" if len(left_out) == 1 else "have"))


def dynamic(program):
    """Whether an ELF program is linked with the system's libraries at its
    start (it names an interpreter, the dynamic loader): then the C and C++
    libraries' code is theirs, and code of the program's own without debug
    information comes from the learner's files."""
    e = elf_of(program)
    return e is not None and PT_INTERP in e.segments


# The names the language keeps for its implementation (the compiler's
# helpers, the libraries' insides): no learner's function has one.
RESERVED = re.compile(r"^(_[A-Z_]|std::|__gnu_cxx::|__cxxabiv1::)")


def untold(name):
    """Whether code without debug information a followed function calls is a
    learner's: none whose name is kept for the implementation."""
    return not RESERVED.match(unlisted(name or "_"))


def direct_calls(arch_name, instructions):
    """The addresses a function's code calls by name, from its instructions
    as [(address, length, text)], on the architectures the rules read."""
    arch = architecture(arch_name)
    if arch not in DECODERS:
        return []
    code = Code(arch, instructions)
    called = []
    for insn in code.insns:
        made = code.isa.call(insn, lambda r: ("unknown", r))
        if made is not None and made[0] == "direct" and made[1] not in called:
            called.append(made[1])
    return called


def undebugged(arch_name, instructions, interpreted, symbol_at):
    """The names of the functions a function's code calls by name whose
    code is the program's own but has no debug information
    (Function.undebugged), from its instructions as direct_calls() reads
    them. symbol_at(address) gives the symbol table's (name, whether it is
    global) for code of the program's own without debug information there,
    else None. Only in a program linked with the system's libraries at its
    start (interpreted, dynamic()) is such code the learner's; and there
    not a local one: what the C library and the compiler link into the
    program (atexit, the compiler's helpers) is hidden, and the linker made
    it local; nor one whose name is kept for the implementation (untold())."""
    found = []
    for pc in direct_calls(arch_name, instructions) if interpreted else ():
        symbol = symbol_at(pc)
        if symbol is not None and symbol[1] and untold(symbol[0]):
            found.append(unlisted(symbol[0]))
    return found


# Read once per text: a loop's access is the same instruction each time.
@functools.lru_cache(maxsize=4096)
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
        # The program's source file; its statics, as planned() takes them;
        # each call instruction's reading, by its return address.
        self.source = None
        self.statics = {}
        self.calls = {}
        self.prologues = {}
        # A trace: the adapter's where(), which gives the program's own
        # frames, newest first, each {"function", "line", "params"} with a
        # function pointer given by the name of what it points to; and the
        # terminal the program writes to.
        self.where = None
        self.terminal = None
        self.steps = 0
        self.last_step = None
        # The last signal stopped for: (its name, what the slots held, a
        # trace's stack there), for the exit told once it has killed.
        self.signalled = None

    def trace(self, where, terminal):
        self.where = where
        self.terminal = terminal

    def recording(self):
        return self.where is not None

    def planned(self, statics):
        """The slots watched, and those not, for the program's statics."""
        self.statics = dict(statics)
        return planned(self.arch, statics)

    def made(self, name, frames):
        """(caller, via, the caller's line, the slot via reached) of a call of
        name; see made()."""
        return made(name, frames, self.arch, self.statics, self.calls)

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
        # A process that has died is told as its last stop found it.
        at = event.pop("stack", None)
        if self.where is not None:
            stack = at or self.where()[event.pop("newer", 0):]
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

    def call(self, function, args, caller, via, slots, call_line=None, via_slot=None, signal=None):
        """A function of the program's was called: args are its parameters,
        by name, as shown; via is the variable the pointer it was called
        through came from, None for a call by name, and via_slot the slot
        it reached where that was through a pointer; in a trace, call_line
        is the caller's line that made the call; signal, the signal whose
        handler the call runs in (the handler's own call, or one it made)."""
        value = next((v for v in args.values() if isinstance(v, int) and not isinstance(v, bool)), None)
        event = {"kind": "call", "function": function, "args": dict(args),
                 "value": value, "caller": caller, "via": via}
        if via_slot is not None:
            event["via_slot"] = via_slot
        if signal is not None:
            event["signal"] = signal
        event = self.with_slots(event, slots)
        if self.where is not None:
            event["call_line"] = call_line
        self.tell(**event)

    def exit(self, slots, by=None):
        """The process is ending; by is the newest of the program's own
        functions still running (the one that called exit), or None once
        main has returned."""
        self.tell(**self.with_slots({"kind": "exit", "by": by}, slots))

    def forked(self, by, call):
        """by, the newest of the program's own functions running, called
        call, one of FORKS, which starts a child process the walkthrough
        does not follow."""
        self.tell(kind="fork", by=by, call=call)

    def signal(self, signal, function, caller, slots):
        """The program stopped for a signal, which it is then given; function
        is None where no code of the program's is at pc, as after a call
        through a bad pointer or in the C library's raise, and caller is
        then the newest of the program's own functions."""
        self.tell(**self.with_slots({"kind": "signal", "signal": signal, "function": function,
                                     "caller": caller}, slots))
        self.signalled = (signal, dict(slots), self.where() if self.where is not None else None)

    def killed(self, signal):
        """The process died of signal: its slots are told as the signal's stop
        found them, since its memory is gone, and the story fails."""
        slots, stack = dict(self.held), None
        if self.signalled is not None and self.signalled[0] == signal:
            slots, stack = self.signalled[1], self.signalled[2]
        self.tell(**self.with_slots({"kind": "exit", "by": None, "stack": stack}, slots))
        self.ended(signal=signal)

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
    stopped for; status: its exit status, once it has exited; killed: the
    name of the signal it died of, where the debugger tells one; pc: where
    it stopped; foreign: it stopped for a reason of the debugger's own,
    none of the walkthrough's.
    """

    def __init__(self, breakpoints=(), counts=None, signal=None, status=None, pc=None, foreign=False,
                 killed=None):
        self.breakpoints = list(breakpoints)
        self.counts = dict(counts or {})
        self.signal = signal
        self.status = status
        self.pc = pc
        self.foreign = foreign
        self.killed = killed


class Lazy:
    """A sequence whose items are made as they are first asked for, by
    make(i), None past the last: an adapter's frames, of which the rules
    most often need only the newest."""

    def __init__(self, make):
        self.make = make
        self.items = []
        self.ended = False

    def __getitem__(self, i):
        while len(self.items) <= i and not self.ended:
            item = self.make(len(self.items))
            if item is None:
                self.ended = True
            else:
                self.items.append(item)
        return self.items[i]


class Driver:
    """The run, from the program's start to its end, the same in every debugger.

    The adapter gives the program's facts (path(), facts(), machine(),
    statics(), source(), followed(), line_starts()) and these primitives:
    disassembly(flavor); start(output), output being the path the program
    writes to, stopped at its first instruction; entry(), the address of
    the program's entry point, or None; watch(name, address, size),
    break_at(address) and break_on(function), each giving an id;
    delete(id); resume(), which gives a Stop, and after a stop for a signal
    gives the program that signal, as each debugger is set to by
    signals(names), which is given SIGNALS; read_pointer(address);
    name_at(pc), and in_function(pc), whether debug information has a
    function there; pcs(), the newest two frames' pcs; stack(), every
    frame, newest first, as (pc, stack pointer, the readable name of the
    program's own function it runs or None, the debugger's whole name of
    that function or ""); arguments() of the newest frame, as Parameters;
    older(name), the frames older than a call's, as made() asks after them;
    frames_now(), as Story.access() takes them; where(), for a trace;
    exit_by(), the newest of the program's own functions running; kill().
    An adapter whose debugger asks it whether to stop at a breakpoint or a
    watch (gdb's Breakpoint.stop) may also give in_passing(passing): it is
    given passing() once all is set, and calls it there with the Stop so
    far; where passing() says so, the stop has been told, and the program
    goes on at once.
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
        # The breakpoints on FORKS, by id; the return addresses of the
        # frames older than the last one told, newest first.
        self.forks = {}
        self.forked = None
        self.starts = set()
        self.lines = set()
        # Each signal given to the program since its handler began, with
        # the (pc, stack pointer) of the frame it stopped, newest last; the
        # last signal given, and whether the program has reached END.
        self.handling = []
        # Whether the code at each return address ends a signal's handling.
        self.sigreturns = {}
        self.given = None
        self.ending = False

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
        a.signals(SIGNALS)
        statics = a.statics()
        self.relocated()
        watched, unwatched, why = tale.planned(statics)
        self.slots = dict(watched)
        tale.start(self.all_held(), a.source(), unwatched, why)
        # Said once: the story is of the program as built, its lines the
        # source's as it is now.
        changed = edited(a.path())
        if changed:
            tale.tell(kind="stale", sources=[os.path.basename(p) for p in changed], rebuild=DEBUG_BUILD)
        for name, address in self.slots.items():
            self.watches[a.watch(name, address, tale.size)] = name
        self.counts = dict.fromkeys(self.watches, 0)
        for name, pc in a.followed():
            self.calls[a.break_at(pc)] = name
        self.end = a.break_on(END)
        for name in FORKS:
            self.forks[a.break_on(name)] = name
        if tale.recording():
            self.starts = a.line_starts()
            self.lines = {a.break_at(pc) for pc in self.starts}
        if hasattr(a, "in_passing"):
            a.in_passing(self.passing)
        while True:
            stop = a.resume()
            # Cut short while told in passing: nothing more is told.
            if tale.cut or self.told(stop):
                break
        if tale.cut:
            a.kill()

    def relocated(self):
        """Runs the program on from its first instruction to where its
        relocations are done, so that the slots at start hold what the
        loader left in them (an initialised slot of a PIE holds its handler
        only then) and no store of the loader's is told: the program's entry
        point, where a loader loads it, PIE or not; where it relocates
        itself (a static PIE), the first of INIT to run."""
        a = self.adapter
        if relocates_itself(a.path()):
            there = [a.break_on(f) for f in INIT]
        else:
            entry = a.entry()
            # A Thumb entry point has its lowest bit set, the pc at it not.
            if entry is None or code_at(self.tale.arch, entry) == a.pcs()[0]:
                return
            there = [a.break_at(entry)]
        stop = a.resume()
        for b in there:
            a.delete(b)
        if stop.status is not None or not set(there) & set(stop.breakpoints):
            raise Failed("the program stopped before its own code began")

    def passing(self, stop):
        """Tells a stop while the debugger decides whether to stop there:
        True where it was told and the program may go on at once, which
        spares the debugger a stop of its own; False where the loop must
        take it, as any stop that may change the run: the end, a signal,
        a stop none of the walkthrough's, a trace's, the reader gone."""
        if self.tale.cut or self.tale.recording() or self.lines or stop.status is not None \
                or stop.signal is not None or stop.foreign or any(b not in self.calls for b in stop.breakpoints):
            return False
        self.told(stop)
        return not self.tale.cut

    def told(self, stop):
        """Tells what a stop was; True once the run is over."""
        a, tale = self.adapter, self.tale
        if stop.killed is not None:
            tale.killed(stop.killed)
            return True
        if stop.status is not None:
            # Every way out of the C library passes END: a process gone
            # without passing it, once given a signal, died of that signal
            # (lldb 14 tells such an end as an exit with the signal's number).
            if self.given is not None and not self.ending:
                tale.killed(self.given)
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
            self.ending = True
            tale.exit(self.all_held(), a.exit_by())
        elif bp in self.forks:
            # Two names may be one function: the first listed is told.
            self.fork(min((self.forks[b] for b in stop.breakpoints if b in self.forks), key=FORKS.index))
        elif bp is not None:
            raise stopped_early()
        if stop.signal is not None:
            self.signal(stop.signal)
        if tale.cut:
            return True
        if tale.recording() and stop.pc in self.starts:
            tale.step()
        elif not tale.recording() and self.lines:
            for b in self.lines:
                a.delete(b)
            self.lines = set()
        return False

    def signal(self, name):
        """A stop for a signal, which the next resume gives the program, as
        it would be given without a debugger: told where it came, in the
        program's own function there or in a call the newest of them made,
        and kept with the frame it stopped, which a handler's calls have
        among their older frames."""
        stack = self.adapter.stack()
        pc, sp, own, raw = stack[0]
        if own is not None:
            caller = self.adapter.name_at(stack[1][0]) if len(stack) > 1 else "?"
        else:
            caller = next((f[2] for f in stack if f[2] is not None), "?")
        self.tale.signal(name, own, caller, self.all_held())
        # A handler that has returned has left the stack.
        places = {(f[0], f[1]) for f in stack}
        self.handling = [h for h in self.handling if h[1] in places and h[1] != (pc, sp)] + [(name, (pc, sp))]
        self.given = name

    def cause(self):
        """(the signal whose handler the call just stopped at runs in, and
        whether it is the handler's own call), or None: the newest frame a
        signal stopped, among the call's older frames, tells which."""
        stack = self.adapter.stack()
        for i, (pc, sp, _, _) in enumerate(stack[1:], 1):
            for name, place in reversed(self.handling):
                if place == (pc, sp):
                    # The signal's own frames (its return to the kernel) lie
                    # between the handler and the frame it stopped.
                    return name, not any(f[2] is not None for f in stack[1:i])
        # Where the unwinding ends at the signal's return (lldb 19 on 32-bit
        # ARM goes no further), the code there tells it: the newest signal's.
        for i, (pc, _, _, _) in enumerate(stack[1:], 1):
            if self.returns_from_signal(pc):
                return self.handling[-1][0], not any(f[2] is not None for f in stack[1:i])
        return None

    def returns_from_signal(self, pc):
        """Whether the code at a return address ends a signal's handling."""
        codes = SIGRETURNS.get(self.tale.arch, ())
        if pc not in self.sigreturns:
            code = self.adapter.read(code_at(self.tale.arch, pc), max(map(len, codes))) if codes else None
            self.sigreturns[pc] = code is not None and any(code.startswith(c) for c in codes)
        return self.sigreturns[pc]

    def call(self, name):
        args = arguments(self.tale.arch, self.adapter.arguments(), self.tale.prologues)
        signal = self.cause() if self.handling else None
        if signal is not None and signal[1]:
            # Called by the kernel for the signal, not by the frame it stopped.
            caller, via, call_line, via_slot = "%s %s" % (SIGNALLED, signal[0]), None, None, None
        else:
            caller, via, call_line, via_slot = self.tale.made(name, self.adapter.older(name))
        self.tale.call(name, args, caller, via, self.all_held(), call_line, via_slot,
                       signal[0] if signal is not None else None)


    def fork(self, name):
        """A call of one of FORKS: told unless it is made within the one
        told last (system's posix_spawn), whose older frames are then the
        oldest of this one's. Another call from the same place, as in a
        loop, has the same older frames, and is told."""
        older = self.adapter.older(name)
        stack = [older.pc(i) for i in range(len(list(older.frames())))]
        told = self.forked
        if told and len(stack) > len(told) and stack[-len(told):] == told:
            return
        self.forked = stack
        self.tale.forked(self.adapter.exit_by(), name)


def drive(adapter):
    """One run of the program under a debugger, told: see Driver."""
    Driver(adapter).run()
