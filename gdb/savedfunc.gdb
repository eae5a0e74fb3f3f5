# savedfunc.gdb - watch callback call its handler and every access of savedfunc
#
# usage: gdb -nx -q -batch -x gdb/savedfunc.gdb build/debug/callback
#
# Needs gdb 12 or later, with its Python.
#
# Runs the program once, input from /dev/null and output to /dev/null, and
# prints one line per event: what savedfunc holds at the start, each call of
# a handler (myfunc, and any function stored in savedfunc), each read and
# write of savedfunc with the function that made it, and what savedfunc holds
# at the end. Functions are given by name, never by
# address, so the transcript is the same on every run. A program killed by a
# signal gets one line that names the signal, where it came, and what
# savedfunc held then; the script then exits 1, as it does for a program that
# exits with a status other than 0.
#
# On x86-64 a read is told from a write by the instruction that made the
# access; elsewhere a change of value is taken for a write, and standard
# error says so.
#
# Only for an unoptimised build with debug information: an optimised one
# calls myfunc directly wherever it can, and keeps no code of its own for init
# (its debug information still names init, as put inside main), so the script
# refuses it rather than tell a story the program did not follow. Output cut
# short (piped into head, say) ends the run quietly.

set pagination off
set confirm off
set debuginfod enabled off
set breakpoint pending on
set disassembly-flavor intel

# gdb's own messages name processes, threads and addresses; they go nowhere,
# and the events are written to standard output directly.
set logging file /dev/null
set logging redirect on
set logging enabled on

python
import os


# Set once whoever reads the transcript has stopped reading (piped into head,
# say): the run then ends quietly, since the program is not at fault.
cut = False


def say(line):
    global cut
    if not cut:
        try:
            os.write(1, (line + "\n").encode())
        except BrokenPipeError:
            cut = True


def function_block(pc):
    """The block of the function that holds pc, or None without debug information."""
    block = gdb.block_for_pc(pc)
    while block is not None and block.function is None:
        block = block.superblock
    return block


def name_at(pc):
    """The function that holds pc, without its parameter list."""
    block = function_block(pc)
    if block is not None:
        return block.function.name.split("(")[0]
    sym = gdb.execute("info symbol %d" % pc, to_string=True).split()
    return sym[0] if sym and sym[0] != "No" else "?"


def handler_name(value):
    pc = int(value)
    return "0" if pc == 0 else name_at(pc)


def savedfunc():
    return handler_name(gdb.parse_and_eval("savedfunc"))


def ending_at(arch, pc):
    """The instruction of pc's function that ends just before pc, if any."""
    block = function_block(pc)
    if block is None:
        return None
    for insn in arch.disassemble(block.start, pc):
        if insn["addr"] + insn["length"] == pc:
            return insn["asm"]
    return None


# Instructions whose first operand is read, not written, when it is memory.
reading_first = {"call", "jmp", "push", "cmp", "test"}


def access(frame):
    """Who made the access a watchpoint just stopped after, and whether it wrote.

    The stop comes after the accessing instruction, and x86 watches reads only
    together with writes, so the instruction itself is looked at; in Intel
    syntax a store has its memory operand first. A call through savedfunc
    stops at the entry of the function called, so the caller made that access.
    The answer is None for the write where the instruction cannot be found.
    """
    arch = frame.architecture()
    if arch.name().startswith("i386"):
        for f in (frame, frame.older()):
            insn = ending_at(arch, f.pc()) if f is not None else None
            if insn is None:
                continue
            words = [w for w in insn.split() if w not in ("notrack", "bnd", "lock")]
            first = " ".join(words[1:]).split(",")[0]
            return name_at(f.pc()), "[" in first and words[0] not in reading_first
    return name_at(frame.pc()), None


class Access(gdb.Breakpoint):
    """Every read and write of savedfunc, by whichever function.

    A function stored there is a handler from then on; its calls are watched
    once the program has stopped for it, since a breakpoint cannot be set
    while gdb decides whether to stop.
    """

    def __init__(self, handlers):
        super().__init__("savedfunc", gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
        self.last = savedfunc()
        self.handlers = handlers
        self.new = []

    def stop(self):
        now = savedfunc()
        who, write = access(gdb.selected_frame())
        if write is None:
            # The guess gdb makes too: a write that keeps the value reads as a read.
            write = now != self.last
        if write:
            say("savedfunc written by %s: %s -> %s" % (who, self.last, now))
        else:
            say("savedfunc read by %s: %s" % (who, now))
        self.last = now
        if write and now not in ("0", "?") and now not in self.handlers:
            self.handlers.append(now)
            self.new.append(now)
        return cut or bool(self.new)


class Call(gdb.Breakpoint):
    """Every call of a handler: its value, its caller, and savedfunc then."""

    def __init__(self, name):
        super().__init__(name, internal=True)
        self.name = name

    def stop(self):
        frame = gdb.selected_frame()
        value = next(int(s.value(frame)) for s in frame.block() if s.is_argument)
        caller = frame.older()
        who = name_at(caller.pc()) if caller is not None else "?"
        say("%s(%d) called by %s, savedfunc holds %s" % (self.name, value, who, savedfunc()))
        return cut


class End(gdb.Breakpoint):
    """The end of the process, while its memory can still be read."""

    def __init__(self):
        super().__init__("_exit", internal=True)

    def stop(self):
        say("savedfunc at exit: %s" % savedfunc())
        return cut


DEBUG_BUILD = "cmake --workflow --preset debug builds build/debug/callback"


def inlined_into(sym, arch):
    """A function that the compiler put inside sym's function, if any."""
    block = gdb.block_for_pc(int(sym.value().address))
    while block is not None and (block.function is None or block.function.name != sym.name):
        block = block.superblock
    if block is None:
        return "?"
    for insn in arch.disassemble(block.start, block.end - 1):
        inner = function_block(insn["addr"])
        if inner is not None and inner.function.name != sym.name:
            return inner.function.name.split("(")[0]
    return None


def optimised(arch):
    """Why the program is not an unoptimised build, or None if it is one."""
    for name in ("main", "init", "myfunc"):
        sym = gdb.lookup_static_symbol(name) or gdb.lookup_global_symbol(name)
        if sym is None or sym.addr_class != gdb.SYMBOL_LOC_BLOCK:
            return "%s has no code of its own" % name
        inner = inlined_into(sym, arch)
        if inner is not None:
            return "%s was put inside %s" % (inner, name)
        # GCC records its options, the last -O counting; clang records none.
        levels = [w for w in (sym.symtab.producer or "").split() if w.startswith("-O")]
        if levels and levels[-1] != "-O0":
            return "%s was compiled with %s" % (name, levels[-1])
    return None


class Crash:
    """The signal that stopped the program, if one did."""

    def __init__(self):
        self.signal = None
        gdb.events.stop.connect(self.stopped)

    def stopped(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signal = event.stop_signal

    def tell(self):
        frame = gdb.newest_frame()
        if function_block(frame.pc()) is not None:
            where = "in %s" % name_at(frame.pc())
        else:
            # Nothing of the program's is at pc: it came in a call through a bad pointer.
            caller = frame.older()
            where = "in a call made by %s" % (name_at(caller.pc()) if caller is not None else "?")
        say("%s %s, savedfunc holds %s" % (self.signal, where, savedfunc()))
        say("savedfunc at exit: %s" % savedfunc())


try:
    if gdb.lookup_static_symbol("savedfunc") is None:
        raise gdb.GdbError("savedfunc is not known: the program needs debug information "
                           "(%s)" % DEBUG_BUILD)
    # From the first instruction on, so that nothing before main goes unseen.
    gdb.execute("starti </dev/null >/dev/null 2>/dev/null")
    arch = gdb.selected_frame().architecture()
    why = optimised(arch)
    if why is not None:
        raise gdb.GdbError("the program was built with optimisation (%s), so its calls are not "
                           "where the source puts them (%s)" % (why, DEBUG_BUILD))
    say("savedfunc at start: %s" % savedfunc())
    if not arch.name().startswith("i386"):
        os.write(2, b"savedfunc.gdb: reads and writes cannot be told apart here; "
                    b"a change of value is taken for a write\n")
    handlers = ["myfunc"]
    watch = Access(handlers)
    Call("myfunc")
    End()
    crash = Crash()
    gdb.execute("continue")
    while watch.new and not cut and gdb.selected_inferior().pid != 0:
        for name in watch.new:
            Call(name)
        watch.new = []
        gdb.execute("continue")
    if cut:
        gdb.execute("kill")
    elif gdb.selected_inferior().pid != 0:
        if crash.signal is None:
            raise gdb.GdbError("the program stopped before it ended")
        crash.tell()
        # Let the signal end it, as it would without a debugger.
        gdb.execute("continue")
        raise gdb.GdbError("the program was killed by %s" % crash.signal)
    status = gdb.convenience_variable("_exitcode")
    if not cut and status is not None and int(status) != 0:
        raise gdb.GdbError("the program exited with status %d" % int(status))
except Exception as e:
    # gdb's own report of it went nowhere with the rest of its messages.
    os.write(2, ("savedfunc.gdb: %s\n" % e).encode())
    raise
end
