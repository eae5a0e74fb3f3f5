# in_gdb.py - the walkthrough in gdb: watch a program's every call and every access of its callbacks' slots
#
# Run by walkthrough/run, which says how. Needs gdb 12 or later, with its
# Python. Runs the program once, input from /dev/null and output to
# /dev/null, and tells its story as story.py says: story.Driver runs it,
# and this file only gives the driver gdb's primitives and turns what gdb
# says into plain values. gdb exits 1 when the story could not
# be told whole, or the program did not exit 0.

import os
import re
import signal
import struct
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


def artificial_parameters(block):
    """The names of the parameters of block's function that DWARF marks
    artificial (this, a lambda's __closure, g++'s __in_chrg and
    __vtt_parm), as gdb reports it: on each symbol where gdb has that,
    else by the function's type, whose fields are the code's own
    parameters, each marked, those marked first; a symbol past them is one
    gdb took from the function's declaration (a destructor's __in_chrg),
    no parameter of this code. (Where a parameter has no name, and so no
    symbol, one such symbol may fall within them: a constructor of a class
    with a virtual base and an unnamed parameter, read so, is refused.)"""
    symbols = [sym for sym in block if sym.is_argument]
    if symbols and hasattr(symbols[0], "is_artificial"):
        return {sym.name for sym in symbols if sym.is_artificial}
    fields = block.function.type.fields()
    lead = next((n for n, f in enumerate(fields) if not f.artificial), len(fields))
    return {sym.name for n, sym in enumerate(symbols) if n < lead or n >= len(fields)}


def outer_block(pc):
    """The block of the function whose own code holds pc, past any function
    put inside it: an inlined function's block lies within its caller's,
    while a lambda's, nested in its function's scope, lies elsewhere."""
    block = function_block(pc)
    up = block.superblock if block is not None else None
    while up is not None and not up.is_static and not up.is_global:
        if up.function is not None:
            if not (up.start <= block.start and block.end <= up.end):
                break
            block = up
        up = up.superblock
    return block


class Program:
    """What gdb knows of the program's own source: its functions and slots."""

    def __init__(self):
        main = gdb.lookup_global_symbol("main")
        self.symtab = main.symtab if main is not None else None
        self.file = self.symtab.filename if self.symtab is not None else None
        # Each function of the source, by its first address
        # (story.function_table), its handle its block.
        self.functions = {}
        self.lines = {}
        # The symbol table's functions of the program's own code that have
        # no debug information, by address: (name, global).
        self.undebugged = {}
        self.symtabs = [self.symtab] if self.symtab is not None else []
        self.files = {self.symtab.fullname()} if self.symtab is not None else set()
        # Each lambda's invoker, by its first address: the lambda's.
        self.invokers = {}
        # What name_at(), own_name() and raw() found at each pc, until the
        # objfiles change (Walk.forget).
        self.names = {}
        self.owns = {}
        self.raws = {}
        if self.symtab is None:
            return
        self.find_units(main)
        self.functions = story.function_table(self.entries(), self.function_named)

    def entries(self):
        """The line table's entries, as story.function_table() reads them."""
        for symtab in self.symtabs:
            for entry in symtab.linetable():
                block = outer_block(entry.pc)
                own = block is not None and self.own_block(block)
                yield entry.pc, entry.line, block.start if own else None, block

    def function_named(self, start, block):
        return self.symbol_name(start) or block.function.name, gdb.find_pc_line(start).line

    def find_units(self, main):
        """The files of every compilation unit of the program's with debug
        information, and the headers beside them (story.own_file), found
        from the symbol table's functions: gdb lists no units."""
        symbols = story.elf_symbols(gdb.current_progspace().filename)
        at_main = next((value for name, value, kind, local in symbols if name == "main" and kind == 2), None)
        if at_main is None:
            return
        bias = int(main.value().address) - at_main
        units = {os.path.basename(name) for name, value, kind, local in symbols if kind == 4 and name}
        found = {}
        for name, value, kind, local in symbols:
            if kind != 2 or not value:
                continue
            block = function_block(value + bias)
            if block is None:
                # A Thumb function's symbol is its address plus 1; calls name the address.
                self.undebugged[value + bias] = self.undebugged[(value + bias) & ~1] = (name, not local)
                continue
            symtab = block.function.symtab
            if symtab is not None:
                found.setdefault(symtab.fullname(), symtab)
        primaries = [path for path in found if os.path.basename(path) in units] + [self.symtab.fullname()]
        self.symtabs = [symtab for path, symtab in sorted(found.items()) if story.own_file(path, primaries)]
        self.files = {symtab.fullname() for symtab in self.symtabs} | {self.symtab.fullname()}
        if self.symtab.fullname() not in found:
            self.symtabs.insert(0, self.symtab)

    def find_invokers(self, arch):
        """Finds the lambdas' invokers (story.invokers), each named then as
        the lambda it calls."""
        self.invokers = story.lambdas_invokers(arch.name(), self.functions, lambda block: [
            (insn["addr"], insn["length"], insn["asm"]) for insn in arch.disassemble(block.start, block.end - 1)])
        # What was named before, by the names it had then.
        self.names, self.owns, self.raws = {}, {}, {}

    def own_block(self, block):
        """Whether a block's function is of the program's own source."""
        sym = block.function
        return sym.symtab is not None and sym.symtab.fullname() in self.files

    @staticmethod
    def symbol_name(pc):
        """The symbol table's name at pc, demangled and whole (g++ names a
        lambda's operator() in its debug information without its scope)."""
        said = gdb.execute("info symbol %d" % pc, to_string=True).strip()
        if said.startswith("No symbol"):
            return None
        return said.split(" in section ")[0].rsplit(" + ", 1)[0]

    def followed(self):
        return story.followed(self.functions, lambda block: any(sym.is_argument for sym in block), self.invokers)

    def name_at(self, pc):
        """The function that holds pc, by its readable name where it is the
        program's own, else from debug information or the symbol table."""
        if pc not in self.names:
            self.names[pc] = self.named(pc)
        return self.names[pc]

    def named(self, pc):
        block = function_block(pc)
        if block is None:
            said = self.symbol_name(pc)
            return story.unlisted(said) if said else "?"
        outer = outer_block(pc)
        own = self.functions.get(outer.start)
        if own is not None and block.function.name == outer.function.name:
            return own[1]
        return story.unlisted(block.function.name)

    def inside_at(self, pc, name):
        """The function of the source whose code is at pc, within the function
        name: another where the compiler put one inside it. The headers' code
        put inside it is no function of the source (libstdc++ 14 has its
        allocator's constructor always put inside its caller, at -O0 too)."""
        line = gdb.find_pc_line(pc)
        header = line.symtab is None or line.symtab.filename != self.file
        return name if header else self.name_at(pc)

    def own_name(self, frame):
        """The readable name of the program's own function that frame runs, or
        None; None for a lambda's invoker, which is told as the lambda."""
        pc = frame.pc()
        if pc not in self.owns:
            block = function_block(pc)
            own = block is not None and self.own_block(block) and outer_block(pc).start not in self.invokers
            self.owns[pc] = self.name_at(pc) if own else None
        return self.owns[pc]

    def facts(self, arch):
        """The Function of each of the program's own, main and the lesson's
        first, for story.judge."""
        facts = {}
        interpreted = story.dynamic(gdb.current_progspace().filename)
        for start, (raw, name, block, pcs) in self.functions.items():
            if story.compilers(raw):
                continue
            code = arch.disassemble(block.start, block.end - 1)
            inside = [self.inside_at(insn["addr"], name) for insn in code]
            undebugged = story.undebugged(arch.name(), [(i["addr"], i["length"], i["asm"]) for i in code],
                                          interpreted, self.undebugged_at)
            scope = gdb.execute("info scope *%d" % start, to_string=True)
            places = {m.group(1): m.group(2) for m in
                      re.finditer(r"^Symbol (\S+) is (.*?)(?=^Symbol |\Z)", scope, re.M | re.S)}
            made = artificial_parameters(block)
            facts[name] = story.Function(code=True, inside=inside,
                                         places={s.name: places.get(s.name, "") for s in block
                                                 if s.is_argument and s.name not in made},
                                         undebugged=undebugged)
        return story.in_order(facts, self.declared)

    def undebugged_at(self, pc):
        """The symbol table's (name, global) of the program's code without debug information at pc, or None."""
        if pc not in self.undebugged:
            return None
        name, public = self.undebugged[pc]
        return self.symbol_name(pc) or name, public

    def declared(self, name):
        """Whether the program's own source has a function of that name."""
        sym = gdb.lookup_static_symbol(name) or gdb.lookup_global_symbol(name)
        return sym is not None and sym.symtab is not None and sym.symtab.fullname() in self.files

    def raw(self, pc):
        """The debugger's whole name of the program's own function at pc, or None."""
        if pc not in self.raws:
            block = outer_block(pc)
            own = self.functions.get(block.start) if block is not None else None
            self.raws[pc] = own[0] if own is not None else None
        return self.raws[pc]

    # The slots.

    @staticmethod
    def kind(type_, depth=0):
        t = type_.strip_typedefs()
        if t.code == gdb.TYPE_CODE_PTR and t.target().strip_typedefs().code == gdb.TYPE_CODE_FUNC:
            return ("function pointer",)
        # What a pointer points to, a few levels deep (a list's node points to another).
        if depth > story.KIND_DEPTH:
            return ("other",)
        try:
            if t.code in (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                target = t.target()
                return ("pointer" if t.code == gdb.TYPE_CODE_PTR else "reference",
                        Program.kind(target, depth + 1), target.sizeof)
            if t.code == gdb.TYPE_CODE_ARRAY:
                low, high = t.range()
                element = t.target()
                return ("array", high - low + 1, Program.kind(element, depth + 1), element.sizeof)
            if t.code == gdb.TYPE_CODE_STRUCT:
                if story.std_function(t.name):
                    return ("std::function",)
                return ("struct", [(f.name, f.bitpos // 8, Program.kind(f.type, depth + 1), f.type.sizeof)
                                   for f in t.fields() if hasattr(f, "bitpos") and f.name])
        except gdb.error:
            pass
        return ("other",)

    def statics(self):
        """Each variable of static storage of the source: (name, address, kind)."""
        return story.statics(self.static_symbols(), self.files)

    def static_symbols(self):
        """The variables of static storage of the source's blocks, as story.statics() reads them."""
        blocks = []
        for symtab in self.symtabs:
            for b in (symtab.global_block(), symtab.static_block()):
                if not any((b.start, b.end, b.is_static) == (o.start, o.end, o.is_static) for o in blocks):
                    blocks.append(b)
        for start, (raw, name, block, pcs) in self.functions.items():
            for pc in pcs:
                b = gdb.block_for_pc(pc)
                while b is not None and not b.is_static and not b.is_global:
                    if b not in blocks:
                        blocks.append(b)
                    b = b.superblock
        for block in blocks:
            for sym in block:
                if sym.addr_class != gdb.SYMBOL_LOC_STATIC or sym.symtab is None:
                    continue
                try:
                    address = int(sym.value().address)
                except gdb.error:
                    address = None
                yield (sym.name, address, sym.symtab.fullname(),
                       lambda t=sym.type: (self.kind(t), t.sizeof))


# gdb prints an exception raised in a stop's handler and goes on: the first
# one is kept here, and raised by resume().
errors = []


class Walk:
    """The primitives story.Driver runs the program by, in gdb."""

    def __init__(self):
        self.program = Program()
        self.arch = None
        self.size = 8
        # What the last resume() stopped at: breakpoints' numbers, and each
        # watch's hits so far; the signal it stopped for.
        self.hit = []
        self.counts = {}
        self.fired = False
        self.signal = None
        # The driver's teller of a stop where gdb asks whether to stop.
        self.passing = None
        # Each breakpoint and watchpoint set, by its number.
        self.set = {}
        # Each function's instructions, by its first address, once read;
        # the program's statics, once the program runs.
        self.code = {}
        self.static_places = {}
        # The instruction that ends at each pc, once read; with the names
        # of the program's, forgotten when the objfiles change (a library
        # loaded or unloaded may hold other code at the same addresses).
        self.endings = {}
        self.parameters = {}
        gdb.events.stop.connect(self.stopped)
        for event in ("new_objfile", "free_objfile", "clear_objfiles"):
            if hasattr(gdb.events, event):
                getattr(gdb.events, event).connect(self.forget)

    def forget(self, event=None):
        self.endings = {}
        self.parameters = {}
        self.program.names = {}
        self.program.owns = {}
        self.program.raws = {}

    # The program as built.

    def path(self):
        return gdb.current_progspace().filename

    def facts(self):
        self.arch = gdb.selected_inferior().architecture()
        return self.program.facts(self.arch)

    def machine(self):
        self.size = gdb.lookup_type("void").pointer().sizeof
        return self.arch.name(), self.size

    def disassembly(self, flavor):
        if flavor is not None:
            gdb.execute("set disassembly-flavor " + flavor)
        # An instruction's symbol as the source names it: <savedfunc>, not <_ZL9savedfunc>.
        gdb.execute("set print asm-demangle on")

    def statics(self):
        self.static_places = self.program.statics()
        return self.static_places

    def source(self):
        return self.program.symtab.fullname()

    def followed(self):
        return self.program.followed()

    def line_starts(self):
        return story.line_starts(self.program.functions)

    # The run.

    def start(self, output):
        # From the first instruction on, so that nothing before main goes unseen.
        gdb.execute("starti </dev/null >%s 2>/dev/null" % output, to_string=True)
        self.arch = gdb.selected_frame().architecture()
        # Where the functions and slots are, now that the program is loaded.
        self.program = Program()
        self.program.find_invokers(self.arch)

    def signals(self, names):
        for name in names:
            gdb.execute("handle %s stop print pass" % name, to_string=True)

    def entry(self):
        said = re.search(r"Entry point: (0x[0-9a-f]+)", gdb.execute("info files", to_string=True))
        return int(said.group(1), 16) if said else None

    def watch(self, name, address, size):
        return Stopping(self, "*(%s) %d" % ("void **", address), watch=True).number

    def break_at(self, pc):
        return Stopping(self, "*%d" % pc).number

    def break_on(self, function):
        # The function of that whole name alone, not a method of a class
        # of the program's that has its name (Proc::fork).
        return Stopping(self, "-qualified " + function).number

    def delete(self, number):
        self.set.pop(number).delete()

    def in_passing(self, passing):
        self.passing = passing

    def taken(self):
        """Whether the driver told the stop so far while gdb asks whether to
        stop (Stopping.stop): then gdb goes on at once, without a stop of its
        own, which would cost as much as the program's run between two."""
        return self.passing is not None and self.passing(story.Stop(breakpoints=self.hit, counts=self.counts))

    def stopped(self, event):
        try:
            if isinstance(event, gdb.SignalEvent):
                self.signal = event.stop_signal
        except Exception as e:  # noqa: BLE001 - raised again by resume()
            errors.append(e)

    def resume(self):
        self.hit = []
        self.fired = False
        self.signal = None
        gdb.execute("continue", to_string=True)
        if errors:
            raise errors[0]
        if gdb.selected_inferior().pid == 0:
            status = gdb.convenience_variable("_exitcode")
            if status is None:
                # Killed: gdb keeps the signal's number instead.
                return story.Stop(killed=signal.Signals(int(gdb.convenience_variable("_exitsignal"))).name)
            return story.Stop(status=int(status))
        return story.Stop(breakpoints=self.hit, counts=self.counts, signal=self.signal,
                          pc=gdb.newest_frame().pc(), foreign=not self.fired and self.signal is None)

    def kill(self):
        if gdb.selected_inferior().pid != 0:
            gdb.execute("kill", to_string=True)

    # What the stopped program holds.

    def read_pointer(self, address):
        data = bytes(gdb.selected_inferior().read_memory(address, self.size))
        return int.from_bytes(data, "little")

    def name_at(self, pc):
        return self.program.name_at(pc)

    def in_function(self, pc):
        return function_block(pc) is not None

    def pcs(self):
        frame = gdb.newest_frame()
        return [f.pc() for f in (frame, frame.older()) if f is not None]

    def stack(self):
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            try:
                sp = int(frame.read_register("sp")) & story.MASK
            except (gdb.error, ValueError):
                sp = None
            frames.append((frame.pc(), sp, self.program.own_name(frame), self.program.raw(frame.pc()) or ""))
            frame = frame.older()
        return frames

    def instruction_ending_at(self, pc):
        """The text and line of the instruction of pc's function that ends at pc."""
        if pc not in self.endings:
            self.endings[pc] = self.ending_at(pc)
        return self.endings[pc]

    def ending_at(self, pc):
        block = function_block(pc)
        if block is None:
            return None
        for insn in self.arch.disassemble(block.start, pc):
            if insn["addr"] + insn["length"] == pc:
                return insn["asm"], gdb.find_pc_line(insn["addr"]).line
        return None

    def frames_now(self):
        def frame(i):
            # The newest frame's pc is read as a register: a gdb.Frame is
            # made with its caller's frame unwound, which an access most
            # often does not need.
            if i == 0:
                pc = int(gdb.parse_and_eval("$pc")) & story.MASK
            else:
                f = gdb.selected_frame().older() if i == 1 else None
                if f is None:
                    return None
                pc = f.pc()
            found = self.instruction_ending_at(pc)
            return (self.program.name_at(pc),) + (found if found is not None else (None, None))
        return story.Lazy(frame)

    # A call.

    def shown(self, value):
        """A value in the core's words (story.formatted), from its reading."""
        return story.formatted(self.reading(value), self)

    def reading(self, value, depth=0):
        """A value, typed, as story.formatted() reads it."""
        try:
            kind = value.type.strip_typedefs()
            code = kind.code
            if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return ("reference", int(value.referenced_value().address))
            if code == gdb.TYPE_CODE_PTR:
                target = kind.target().strip_typedefs()
                if target.code == gdb.TYPE_CODE_FUNC:
                    return ("function", int(value))
                if target.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) and target.sizeof == 1:
                    return ("string", int(value))
                return ("pointer", int(value))
            if code == gdb.TYPE_CODE_CHAR or (code == gdb.TYPE_CODE_INT and kind.sizeof == 1
                                               and kind.name in ("char", "signed char", "unsigned char")):
                return ("char", int(value) & 0xff)
            if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM):
                return ("int", int(value))
            if code == gdb.TYPE_CODE_FLT and kind.sizeof in (4, 8):
                return ("float", struct.pack("<f" if kind.sizeof == 4 else "<d", float(value)))
            if code == gdb.TYPE_CODE_STRUCT and depth < story.KIND_DEPTH:
                return ("struct", [(f.name, self.reading(value[f], depth + 1)) for f in kind.fields()
                                   if f.name and hasattr(f, "bitpos") and not f.is_base_class])
            if code == gdb.TYPE_CODE_ARRAY and depth < story.KIND_DEPTH:
                low, high = kind.range()
                return ("array", [self.reading(value[i], depth + 1)
                                  for i in range(low, min(high, low + story.PARTS_LIMIT) + 1)])
        except (gdb.error, gdb.MemoryError, OverflowError):
            pass
        return ("unknown",)

    # What story.formatted() asks to put a value in words.

    def read(self, address, size):
        try:
            return bytes(gdb.selected_inferior().read_memory(address, size))
        except (gdb.error, gdb.MemoryError, OverflowError):
            return None

    def function_at(self, address):
        block = function_block(address)
        return self.program.name_at(address) if block is not None and block.start == address else None

    def variables(self):
        """The program's statics and its own frames' variables, newest first."""
        found = [(name, at) for name, (at, kind, size) in self.static_places.items()]
        frame = gdb.newest_frame()
        while frame is not None:
            if self.program.own_name(frame) is not None:
                block = frame.block()
                while block is not None and not block.is_static:
                    for sym in block:
                        if (sym.is_variable or sym.is_argument) and sym.addr_class != gdb.SYMBOL_LOC_STATIC \
                                and sym.type.strip_typedefs().code not in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                            try:
                                found.append((sym.name, int(sym.value(frame).address)))
                            except (gdb.error, TypeError):
                                pass
                    if block.function is not None:
                        break
                    block = block.superblock
            frame = frame.older()
        return found

    def arguments_of(self, frame):
        block = function_block(frame.pc())
        args = {}
        made = artificial_parameters(block)
        for sym in block:
            if sym.is_argument and sym.name not in made:
                args[sym.name] = self.shown(sym.value(frame))
        given = [f for f in block.function.type.fields() if not f.artificial]
        for position in range(len(args), len(given)):
            args[str(position + 1)] = "unknown"
        return args

    def arguments(self):
        """The newest frame's parameters, as story.Parameters: the named ones
        with their places, and what tells the places of the others."""
        frame = gdb.newest_frame()
        block, symbols, count, artificial = self.parameters_at(frame.pc())
        named = []
        for sym in symbols:
            value = sym.value(frame)
            try:
                kept = value.address
                if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    kept = kept.address
                kept = int(kept) if kept is not None else None
            except (gdb.error, TypeError):
                kept = None
            named.append((sym.name, kept, self.shown(value)))

        def register(name):
            try:
                return int(frame.read_register(name)) & story.MASK
            except (gdb.error, ValueError):
                return None
        if block.start not in self.code:
            self.code[block.start] = [(insn["addr"], insn["length"], insn["asm"])
                                      for insn in self.arch.disassemble(block.start, block.end - 1)]
        code = self.code[block.start]
        return story.Parameters(named, count, artificial, code, frame.pc(), register)

    def parameters_at(self, pc):
        """(pc's function block, its own parameters' symbols, how many it
        declares but its artificial ones, how many of those), read once per
        pc, as the program's code does not change while it runs."""
        if pc not in self.parameters:
            block = function_block(pc)
            made = artificial_parameters(block)
            fields = block.function.type.fields()
            artificial = sum(1 for f in fields if f.artificial)
            self.parameters[pc] = (block, [sym for sym in block if sym.is_argument and sym.name not in made],
                                   len(fields) - artificial, artificial)
        return self.parameters[pc]

    def older(self, name):
        return Older(self, gdb.newest_frame(), name)

    def where(self):
        """The program's own frames, newest first, for a trace."""
        if gdb.selected_inferior().pid == 0:
            return []
        return story.where(self.frames(), self.source())

    def frames(self):
        """Each frame, newest first, as story.where() reads it."""
        frame = gdb.newest_frame()
        while frame is not None:
            sal = frame.find_sal()
            yield (self.program.own_name(frame), sal.line, sal.symtab.fullname() if sal.symtab is not None else None,
                   lambda frame=frame: self.arguments_of(frame))
            frame = frame.older()

    def exit_by(self):
        return story.exit_by(self.frame_pcs(), self.own_at)

    @staticmethod
    def frame_pcs():
        frame = gdb.newest_frame()
        while frame is not None:
            yield frame.pc()
            frame = frame.older()

    def own_at(self, pc):
        """The readable name of the program's own function whose code holds pc, or None."""
        block = function_block(pc)
        return self.program.name_at(pc) if block is not None and self.program.own_block(block) else None


class Older:
    """The frames older than a call's, as story.made() asks after them."""

    def __init__(self, walk, frame, called):
        self.walk = walk
        self.called = called
        # Unwound only as far as the rules ask: to the program's own caller.
        self.seen = Unwound(frame)

    def frames(self):
        program = self.walk.program
        for f in self.seen:
            own = program.own_name(f)
            # Whether it is the C library's, and its name there, only the
            # frames not the program's own need.
            if own is not None:
                yield own, program.raw(f.pc()), False, None
                continue
            yield (own, program.raw(f.pc()), gdb.current_progspace().solib_name(f.pc()) is not None,
                   f.name() or program.symbol_name(f.pc()))

    def line(self, i):
        return self.seen[i].find_sal().line

    def called_there(self, i):
        found = self.walk.instruction_ending_at(self.seen[i].pc())
        return found[0].split("<")[-1].rstrip(">") if found is not None and "<" in found[0] else ""

    def pc(self, i):
        return self.seen[i].pc()

    def code(self, i):
        # The return address may be the function's end: its call is within it.
        block = outer_block(self.seen[i].pc() - 1)
        if block is None:
            return []
        if block.start not in self.walk.code:
            self.walk.code[block.start] = [(insn["addr"], insn["length"], insn["asm"])
                                           for insn in self.walk.arch.disassemble(block.start, block.end - 1)]
        return self.walk.code[block.start]

    def register(self, i, name):
        try:
            return int(self.seen[i].read_register(name)) & story.MASK
        except (gdb.error, ValueError):
            return None

    def variables(self, i):
        frame = self.seen[i]
        found = []
        try:
            block = frame.block()
        except RuntimeError:
            return found
        while block is not None and not block.is_static and not block.is_global:
            for sym in block:
                if not (sym.is_argument or sym.is_variable) or sym.addr_class == gdb.SYMBOL_LOC_STATIC:
                    continue
                try:
                    value = sym.value(frame)
                    # A reference's address is its referent's; the address of
                    # that, the place that holds the reference.
                    kept = value.address
                    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                        kept = kept.address
                    found.append((sym.name, int(kept), Program.kind(sym.type), sym.type.sizeof))
                except (gdb.error, TypeError, AttributeError):
                    pass
            if block.function is not None:
                break
            block = block.superblock
        return found

    def read(self, address, size):
        try:
            return int.from_bytes(bytes(gdb.selected_inferior().read_memory(address, size)), "little")
        except (gdb.error, gdb.MemoryError, OverflowError):
            return None

    def name_at(self, address):
        return self.walk.program.name_at(address)


class Unwound:
    """The frames older than one, unwound as far as they are asked for."""

    def __init__(self, frame):
        self.frames = []
        self.last = frame

    def __getitem__(self, i):
        while len(self.frames) <= i and self.last is not None:
            self.last = self.last.older()
            if self.last is not None:
                self.frames.append(self.last)
        return self.frames[i]


class Stopping(gdb.Breakpoint):
    """A breakpoint or watchpoint of the run's, which stops the program and
    says that it did."""

    def __init__(self, walk, where, watch=False):
        if watch:
            super().__init__(where, gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
            walk.counts[self.number] = 0
        else:
            super().__init__(where, internal=True)
        # What gdb would print of each stop (the frame, its arguments, the
        # source line) is nobody's: not printed, it is not made, which at
        # every stop costs as much as the stop itself.
        self.silent = True
        self.walk = walk
        self.watched = watch
        walk.set[self.number] = self

    def stop(self):
        walk = self.walk
        try:
            if self.watched:
                walk.counts[self.number] += 1
            else:
                walk.hit.append(self.number)
            if walk.taken():
                if not self.watched:
                    walk.hit.remove(self.number)
                return False
        except Exception as e:  # noqa: BLE001 - raised again by resume()
            errors.append(e)
        walk.fired = True
        return True


def loud():
    """story.loud(), once what gdb itself has said has gone where it was sent."""
    # gdb 16 holds back what it says of a stop until its own output is
    # flushed, which would otherwise come after the story, on its output.
    gdb.flush(gdb.STDOUT)
    gdb.flush(gdb.STDERR)
    story.loud()


def main():
    for setting in ("pagination off", "confirm off", "debuginfod enabled off",
                    "breakpoint pending on", "print inferior-events off",
                    # A child the program forks runs on by itself, untold.
                    "follow-fork-mode parent", "detach-on-fork on"):
        gdb.execute("set " + setting)
    story.quiet()
    try:
        story.drive(Walk())
    except Exception as e:  # noqa: BLE001 - every failure ends the run, said once
        # gdb's own errors are facts about the program (no such symbol, a
        # memory it cannot read), told as the core's are.
        if isinstance(e, gdb.error):
            failed = story.Failed(str(e))
            failed.__cause__ = e
            e = failed
        story.fail(e)
        try:
            if gdb.selected_inferior().pid != 0:
                gdb.execute("kill", to_string=True)
        finally:
            loud()
            gdb.execute("quit 1")
    loud()


main()
