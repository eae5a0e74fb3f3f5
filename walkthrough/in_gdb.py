# in_gdb.py - the walkthrough in gdb: watch callback call its handler and every access of savedfunc
#
# Run by walkthrough/run, which says how. Needs gdb 12 or later, with its
# Python. Runs the program once, input from /dev/null and output to
# /dev/null, and tells its story as story.py says: this file only turns
# gdb's stops into story.py's events. gdb exits 1 when the story could not
# be told whole, or the program did not exit 0.

import os
import re
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import story  # noqa: E402


def function_block(pc):
    """The innermost function block (perhaps an inlined one) that holds pc."""
    block = gdb.block_for_pc(pc)
    while block is not None and block.function is None:
        block = block.superblock
    return block


def bare(name):
    """A function's name without its parameter list."""
    return name.split("(")[0]


def name_at(pc):
    """The function that holds pc, from debug information or the symbol table."""
    block = function_block(pc)
    if block is not None:
        return bare(block.function.name)
    sym = gdb.execute("info symbol %d" % pc, to_string=True).split()
    return sym[0] if sym and sym[0] != "No" else "?"


def slot():
    pc = int(gdb.parse_and_eval("savedfunc"))
    return "0" if pc == 0 else name_at(pc)


def instruction_ending_at(arch, pc):
    """The text and line of the instruction of pc's function that ends at pc."""
    block = function_block(pc)
    if block is None:
        return None
    for insn in arch.disassemble(block.start, pc):
        if insn["addr"] + insn["length"] == pc:
            return insn["asm"], gdb.find_pc_line(insn["addr"]).line
    return None


def frames_now(arch):
    frame = gdb.selected_frame()
    newest = [frame, frame.older()]
    frames = []
    for f in newest:
        if f is not None:
            found = instruction_ending_at(arch, f.pc())
            frames.append((name_at(f.pc()),) + (found if found is not None else (None, None)))
    return frames


def function_facts(name, arch):
    sym = gdb.lookup_static_symbol(name) or gdb.lookup_global_symbol(name)
    if sym is None or sym.addr_class != gdb.SYMBOL_LOC_BLOCK:
        return None
    block = gdb.block_for_pc(int(sym.value().address))
    while block is not None and (block.function is None or block.function.name != sym.name):
        block = block.superblock
    if block is None:
        return story.Function(code=False)
    inside = []
    for insn in arch.disassemble(block.start, block.end - 1):
        inner = function_block(insn["addr"])
        inside.append(bare(inner.function.name) if inner is not None else name)
    places = {}
    scope = gdb.execute("info scope %s" % name, to_string=True)
    for m in re.finditer(r"^Symbol (\S+) is (.*?)(?=^Symbol |\Z)", scope, re.M | re.S):
        places[m.group(1)] = m.group(2)
    return story.Function(code=True, inside=inside,
                          places={s.name: places.get(s.name, "") for s in block if s.is_argument})


# gdb prints an exception raised in a breakpoint's stop() and goes on as if
# it had said stop: the first one is kept here, and raised by the loop.
errors = []


def guarded(stop):
    def checked(self):
        try:
            return stop(self)
        except Exception as e:  # noqa: BLE001 - raised again by the loop
            errors.append(e)
            return True
    return checked


def own_function(frame):
    """The program's own function that frame runs, or None (the C library's)."""
    block = function_block(frame.pc())
    if block is None or block.function.symtab is None:
        return None
    if block.function.symtab.objfile.filename != gdb.current_progspace().filename:
        return None
    return bare(block.function.name)


class Access(gdb.Breakpoint):
    """Every read and write of savedfunc, by whichever function.

    A function stored there is a handler from then on; the program stops
    for it, and its calls are watched from the loop below, since a
    breakpoint cannot be set while gdb decides whether to stop.
    """

    def __init__(self, tale, arch):
        super().__init__("savedfunc", gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
        self.tale = tale
        self.arch = arch

    @guarded
    def stop(self):
        self.tale.access(slot(), frames_now(self.arch))
        return self.tale.cut or bool(self.tale.new)


class Call(gdb.Breakpoint):
    """Every call of a handler: its value, its caller, and savedfunc then."""

    def __init__(self, tale, name):
        super().__init__(name, internal=True)
        self.tale = tale
        self.name = name

    @guarded
    def stop(self):
        frame = gdb.selected_frame()
        value = next(s.value(frame) for s in frame.block() if s.is_argument)
        caller = frame.older()
        self.tale.call(self.name, int(value), name_at(caller.pc()) if caller is not None else "?",
                       slot())
        return self.tale.cut


class End(gdb.Breakpoint):
    """The end of the process, while its memory can still be read."""

    def __init__(self, tale):
        super().__init__(story.END, internal=True)
        self.tale = tale

    @guarded
    def stop(self):
        frame = gdb.newest_frame()
        by = None
        while frame is not None and by is None:
            by = own_function(frame)
            frame = frame.older()
        self.tale.exit(slot(), by)
        return self.tale.cut


class Signal:
    """The signal that stopped the program, if one did."""

    def __init__(self):
        self.name = None
        gdb.events.stop.connect(self.stopped)

    def stopped(self, event):
        try:
            if isinstance(event, gdb.SignalEvent):
                self.name = event.stop_signal
        except Exception as e:  # noqa: BLE001 - raised again by the loop
            errors.append(e)


def shown(value):
    """A parameter's value, plainly: a function pointer by the function it points to."""
    kind = value.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_PTR and kind.target().strip_typedefs().code == gdb.TYPE_CODE_FUNC:
        pc = int(value)
        return "0" if pc == 0 else name_at(pc)
    if kind.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_CHAR):
        return int(value)
    return str(value)


def where():
    """The program's own frames, newest first, for a trace."""
    if gdb.selected_inferior().pid == 0:
        return []
    frames = []
    frame = gdb.newest_frame()
    while frame is not None:
        name = own_function(frame)
        if name is not None:
            block = function_block(frame.pc())
            params = {sym.name: shown(sym.value(frame)) for sym in block if sym.is_argument}
            frames.append({"function": name, "line": frame.find_sal().line, "params": params})
        frame = frame.older()
    return frames


def line_starts(main):
    """Where each line of the program's own code starts, but where a function
    does (its prologue's line, which a debugger's step passes over)."""
    starts = set()
    table = main.symtab.linetable() if main is not None and main.symtab is not None else []
    for entry in table:
        if entry.line <= 0 or not getattr(entry, "is_stmt", True):
            continue
        block = function_block(entry.pc)
        if block is not None and block.start != entry.pc:
            starts.add(entry.pc)
    return starts


class Line(gdb.Breakpoint):
    """The start of a line of the program's own, where a trace takes a step.

    Stopping at each, rather than stepping, lets the program run between
    them as it does untraced: on arm64 a watchpoint is not reported while
    the debugger steps over the access itself.
    """

    def __init__(self, tale, pc):
        super().__init__("*%d" % pc, internal=True)
        self.tale = tale

    @guarded
    def stop(self):
        return self.tale.recording() and not self.tale.cut


def run():
    # Judged before it runs: a program refused never starts.
    arch = gdb.selected_inferior().architecture()
    story.judge(gdb.current_progspace().filename,
                {name: function_facts(name, arch) for name in story.WATCHED})
    sym = gdb.lookup_static_symbol("savedfunc") or gdb.lookup_global_symbol("savedfunc")
    if sym is None:
        raise story.no_slot()
    tale = story.Story(arch.name(), sym.type.sizeof)
    if tale.flavor is not None:
        gdb.execute("set disassembly-flavor " + tale.flavor)
    # An instruction's symbol as the source names it: <savedfunc>, not <_ZL9savedfunc>.
    gdb.execute("set print asm-demangle on")
    output = "/dev/null"
    if story.tracing():
        terminal = story.Terminal()
        tale.trace(where, terminal)
        output = terminal.path
    # From the first instruction on, so that nothing before main goes unseen.
    gdb.execute("starti </dev/null >%s 2>/dev/null" % output, to_string=True)
    arch = gdb.selected_frame().architecture()
    main_sym = gdb.lookup_global_symbol("main")
    tale.start(slot(), main_sym.symtab.fullname() if main_sym and main_sym.symtab else None)
    Access(tale, arch)
    Call(tale, story.FIRST_HANDLER)
    End(tale)
    signal = Signal()
    starts = set()
    if tale.recording():
        starts = line_starts(main_sym)
        for pc in starts:
            Line(tale, pc)
    gdb.execute("continue", to_string=True)
    while True:
        if errors:
            raise errors[0]
        if tale.cut or gdb.selected_inferior().pid == 0:
            break
        if signal.name is not None:
            frame = gdb.newest_frame()
            caller = frame.older()
            tale.killed(signal.name,
                        name_at(frame.pc()) if function_block(frame.pc()) is not None else None,
                        name_at(caller.pc()) if caller is not None else "?", slot())
            if tale.cut:
                break
            # Let the signal end it, as it would without a debugger.
            gdb.execute("continue", to_string=True)
            tale.ended(signal=signal.name)
        at_line = tale.recording() and gdb.newest_frame().pc() in starts
        if not tale.new and not at_line:
            raise story.stopped_early()
        if at_line:
            tale.step()
        for name in tale.new:
            Call(tale, name)
        tale.new = []
        gdb.execute("continue", to_string=True)
    if tale.cut:
        if gdb.selected_inferior().pid != 0:
            gdb.execute("kill", to_string=True)
        return
    tale.ended(status=int(gdb.convenience_variable("_exitcode")))


def loud():
    """story.loud(), once what gdb itself has said has gone where it was sent."""
    # gdb 16 holds back what it says of a stop until its own output is
    # flushed, which would otherwise come after the story, on its output.
    gdb.flush(gdb.STDOUT)
    gdb.flush(gdb.STDERR)
    story.loud()


def main():
    for setting in ("pagination off", "confirm off", "debuginfod enabled off",
                    "breakpoint pending on", "print inferior-events off"):
        gdb.execute("set " + setting)
    story.quiet()
    try:
        run()
    except Exception as e:  # noqa: BLE001 - every failure ends the run, said once
        # gdb's own errors are facts about the program (no such symbol, a
        # memory it cannot read), told as the core's are.
        story.fail(story.Failed(str(e)) if isinstance(e, gdb.error) else e)
        try:
            if gdb.selected_inferior().pid != 0:
                gdb.execute("kill", to_string=True)
        finally:
            loud()
            gdb.execute("quit 1")
    loud()


main()
