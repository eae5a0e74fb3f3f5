# in_lldb.py - the walkthrough in lldb: watch a program's every call and every access of its callbacks' slots
#
# Run by walkthrough/run, which says how: the command savedfunc PROGRAM,
# which this module adds, watches the program named.
#
# Needs lldb 14 or later, with its Python. Runs the program once, input from
# /dev/null and output to /dev/null, and tells its story as story.py says,
# word for word as the gdb walkthrough does: story.Driver runs it, and this
# file only gives the driver lldb's primitives and turns what lldb says
# into plain values. lldb exits 1 when the story could not be told whole,
# or the program did not exit 0.

import os
import re
import sys

import lldb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import story  # noqa: E402

# A function a call instruction names, in lldb's comment on it.
STUB = re.compile(r"symbol stub for: ([\w.@]+)|<([\w.@]+)")
# The types told as characters, and a pointer to which as a string.
CHARS = (lldb.eBasicTypeChar, lldb.eBasicTypeSignedChar, lldb.eBasicTypeUnsignedChar)
# The registers lldb names otherwise than the disassembly does.
REGISTER_NAMES = {"x29": "fp", "x30": "lr"}


class Walk:
    """The primitives story.Driver runs the program by, in lldb."""

    def __init__(self, debugger, program):
        self.debugger = debugger
        self.target = debugger.CreateTarget(program)
        if not self.target.IsValid():
            raise story.Failed("cannot load %s" % program)
        self.program = program
        self.process = None
        self.flavor = None
        self.module = self.target.GetModuleAtIndex(0)
        self.file = None
        # The program's own source files: its units' and the headers beside them.
        self.files = set()
        # Each function of the source, by its first file address
        # (story.function_table), its handle the SBFunction.
        self.functions = {}
        # Each lambda's invoker, by its first file address: the lambda's.
        self.invokers = {}
        self.static_places = {}
        self.watches = []
        # Each function's instructions, by its first load address, once read.
        self.code = {}
        # Where the program's own module lies once it runs, and what was
        # read of its code (see remembered).
        self.own_ranges = []
        self.known = {}
        self.thread = None
        self.signo = None
        self.find_functions()

    def find_functions(self):
        main = self.function("main")
        if main is None:
            return
        self.file = main.GetStartAddress().GetLineEntry().GetFileSpec().fullpath
        # Every compilation unit with debug information, and the headers
        # beside their files (story.own_file); a unit's own file first.
        units = [self.module.GetCompileUnitAtIndex(i) for i in range(self.module.GetNumCompileUnits())]
        primaries = [self.file] + [u.GetFileSpec().fullpath for u in units]
        for unit in units:
            for i in range(unit.GetNumLineEntries()):
                path = unit.GetLineEntryAtIndex(i).GetFileSpec().fullpath
                if path not in self.files and story.own_file(path, primaries):
                    self.files.add(path)
        self.functions = story.function_table(self.entries(units), self.function_named)

    def entries(self, units):
        """The units' line entries, as story.function_table() reads them."""
        for unit in units:
            for i in range(unit.GetNumLineEntries()):
                entry = unit.GetLineEntryAtIndex(i)
                address = entry.GetStartAddress()
                f = address.GetFunction()
                start = f.GetStartAddress() if f.IsValid() and entry.GetFileSpec().fullpath in self.files else None
                own = start is not None and start.GetLineEntry().GetFileSpec().fullpath in self.files
                yield address.GetFileAddress(), entry.GetLine(), start.GetFileAddress() if own else None, f

    @staticmethod
    def function_named(key, f):
        start = f.GetStartAddress()
        sym = start.GetSymbol()
        raw = sym.GetName() if sym.IsValid() and sym.GetName() else f.GetName()
        return raw.lstrip(":"), start.GetLineEntry().GetLine()

    # Names and values.

    def load(self, file_address):
        return self.target.ResolveFileAddress(file_address).GetLoadAddress(self.target)

    def remembered(self, what, pc, read):
        """What read() gives for pc, read once where pc is in the program's
        own module: its addresses hold the same code however the run goes,
        which a library's need not (one unloaded, another loaded there)."""
        if not any(low <= pc < high for low, high in self.own_ranges):
            return read()
        key = (what, pc)
        if key not in self.known:
            self.known[key] = read()
        return self.known[key]

    def own_at(self, addr):
        """The program's own function's entry at a load address, or None."""
        return self.remembered("own", addr, lambda: self.own_entry(addr))

    def own_entry(self, addr):
        f = self.target.ResolveLoadAddress(addr).GetFunction()
        if not f.IsValid():
            return None
        return self.functions.get(f.GetStartAddress().GetFileAddress())

    def name_at(self, addr):
        """The function that holds a load address, by its readable name where it
        is the program's own, else from debug information or the symbol table."""
        return self.remembered("name", addr, lambda: self.named(addr))

    def named(self, addr):
        own = self.own_at(addr)
        ctx = self.target.ResolveLoadAddress(addr).GetSymbolContext(lldb.eSymbolContextEverything)
        block = ctx.GetBlock().GetContainingInlinedBlock() if ctx.GetBlock().IsValid() else None
        if block is not None and block.IsValid():
            return story.unlisted(block.GetInlinedName())
        if own is not None:
            return own[1]
        if ctx.GetFunction().IsValid():
            return story.unlisted(ctx.GetFunction().GetName())
        if ctx.GetSymbol().IsValid():
            return story.unlisted(ctx.GetSymbol().GetName())
        return "?"

    def own_name(self, frame):
        """The readable name of the program's own function that frame runs, or
        None; None for a lambda's invoker, which is told as the lambda."""
        pc = frame.GetPC()
        if not any(low <= pc < high for low, high in self.own_ranges) and frame.GetModule() != self.module:
            return None
        own = self.own_at(pc)
        if own is None or self.remembered("invoker", pc, lambda: frame.GetFunction().GetStartAddress()
                                          .GetFileAddress() in self.invokers):
            return None
        return own[1]

    def raw(self, frame):
        own = self.own_at(frame.GetPC())
        return own[0] if own is not None else ""

    def read_pointer(self, address):
        error = lldb.SBError()
        value = self.process.ReadPointerFromMemory(address, error)
        if not error.Success():
            raise story.cannot_watch("the slot at 0x%x" % address, error.GetCString())
        return value

    # The program as built.

    def function(self, name):
        for ctx in self.target.FindFunctions(name, lldb.eFunctionNameTypeAuto):
            f = ctx.GetFunction()
            if f.IsValid() and story.unlisted(f.GetName()) == name:
                return f
        return None

    def facts(self):
        facts = {}
        interpreted = story.dynamic(self.program)
        symbols = story.elf_symbols(self.program) if interpreted else []
        public = {name for name, value, kind, local in symbols if kind == 2 and value and not local}

        def symbol_at(pc):
            at = self.target.ResolveFileAddress(pc)
            sym = at.GetSymbol()
            if at.GetModule() != self.module or at.GetFunction().IsValid() or not sym.IsValid() \
                    or at.GetSection().GetName() != ".text":
                return None
            return sym.GetName(), (sym.GetMangledName() or sym.GetName()) in public
        arch = self.target.GetTriple().split("-")[0]
        for key, (raw, name, f, lines) in self.functions.items():
            if story.compilers(raw):
                continue
            inside, code = [], []
            for insn in f.GetInstructions(self.target):
                inner = insn.GetAddress().GetSymbolContext(lldb.eSymbolContextBlock) \
                    .GetBlock().GetContainingInlinedBlock()
                # The headers' code put inside it is no function of the source
                # (libstdc++ 14 has its allocator's constructor always put
                # inside its caller, at -O0 too).
                header = insn.GetAddress().GetLineEntry().GetFileSpec().fullpath != self.file
                inside.append(story.unlisted(inner.GetInlinedName()) if inner.IsValid() and not header else name)
                code.append((insn.GetAddress().GetFileAddress(), insn.GetByteSize(),
                             "%s %s" % (insn.GetMnemonic(self.target), insn.GetOperands(self.target))))
            undebugged = story.undebugged(arch, code, interpreted, symbol_at)
            # Where each variable is at the function's first instruction, as lldb
            # describes it: in the frame, or elsewhere (a register, nowhere).
            said = lldb.SBCommandReturnObject()
            self.debugger.GetCommandInterpreter().HandleCommand(
                "image lookup -v -a 0x%x" % key, lldb.SBExecutionContext(self.target), said, False)
            places = dict(re.findall(r'Variable: .*?name = "([^"]+)".*?location = ([^,]*)',
                                     said.GetOutput() or ""))
            given = list(f.GetBlock().GetVariables(self.target, True, False, False))
            arguments = [v.GetName() for v in given[self.artificial(f, len(given)):] if v.GetName()]
            facts[name] = story.Function(code=True, inside=inside,
                                         places={a: places.get(a, "") for a in arguments}, undebugged=undebugged)
        return story.in_order(facts, lambda name: self.target.FindFunctions(
            name, lldb.eFunctionNameTypeAuto).GetSize() > 0)

    @staticmethod
    def artificial(f, given):
        """How many of a function's given parameters, the first ones, DWARF
        marks artificial (this, __vtt_parm), as lldb reports it: its type
        lists only the others."""
        t = f.GetType()
        if not t.IsValid() or not t.IsFunctionType():
            return 0
        return max(given - t.GetFunctionArgumentTypes().GetSize(), 0)

    def followed(self):
        # Not lldb's own prologue size, which is 0 for some of g++'s
        # one-line lambdas, before their parameters are stored.
        for name, pc in story.followed(self.functions, lambda f: f.GetBlock().GetVariables(
                self.target, True, False, False).GetSize() > 0, self.invokers):
            yield name, self.load(pc)

    # The slots.

    @staticmethod
    def kind(t, depth=0):
        # A const std::function is a std::function.
        t = t.GetCanonicalType().GetUnqualifiedType()
        if t.IsPointerType() and t.GetPointeeType().IsFunctionType():
            return ("function pointer",)
        # What a pointer points to, a few levels deep (a list's node points to another).
        if depth > story.KIND_DEPTH:
            return ("other",)
        if t.IsPointerType() or t.IsReferenceType():
            target = t.GetPointeeType() if t.IsPointerType() else t.GetDereferencedType()
            return ("pointer" if t.IsPointerType() else "reference", Walk.kind(target, depth + 1),
                    target.GetByteSize())
        if t.IsArrayType():
            element = t.GetArrayElementType()
            return ("array", t.GetByteSize() // max(element.GetByteSize(), 1), Walk.kind(element, depth + 1),
                    element.GetByteSize())
        if t.GetTypeClass() in (lldb.eTypeClassStruct, lldb.eTypeClassClass):
            if story.std_function(t.GetName()):
                return ("std::function",)
            return ("struct", [(m.GetName(), m.GetOffsetInBytes(), Walk.kind(m.GetType(), depth + 1),
                                m.GetType().GetByteSize())
                               for m in (t.GetFieldAtIndex(i) for i in range(t.GetNumberOfFields()))
                               if m.GetName()])
        return ("other",)

    def statics(self):
        """Each variable of static storage of the source: (name, load address, kind)."""
        found = list(self.target.FindGlobalVariables(".", 1 << 16, lldb.eMatchTypeRegex))
        blocks = []
        for key, (raw, name, f, lines) in self.functions.items():
            blocks.append(f.GetBlock())
        while blocks:
            block = blocks.pop()
            found += list(block.GetVariables(self.target, False, False, True))
            child = block.GetFirstChild()
            while child.IsValid():
                blocks.append(child)
                child = child.GetSibling()
        readings = []
        for v in found:
            address = v.GetAddress().GetLoadAddress(self.target)
            readings.append(((v.GetName() or "").lstrip(":"),
                             address if address != lldb.LLDB_INVALID_ADDRESS else None,
                             v.GetDeclaration().GetFileSpec().fullpath,
                             lambda v=v: (self.kind(v.GetType()), v.GetByteSize())))
        self.static_places = story.statics(readings, self.files)
        return self.static_places

    # Who made an access.

    def instruction_ending_at(self, frame):
        return self.remembered("ending", frame.GetPC(), lambda: self.ending_at(frame))

    def ending_at(self, frame):
        f = frame.GetFunction()
        if not f.IsValid():
            return None
        pc = frame.GetPC()
        line = 0
        for insn in f.GetInstructions(self.target, self.flavor):
            # clang gives a static initialiser's store line 0 without
            # starting a statement there, which gdb reads as part of the
            # line before it: so is it read here.
            line = insn.GetAddress().GetLineEntry().GetLine() or line
            if insn.GetAddress().GetLoadAddress(self.target) + insn.GetByteSize() == pc:
                return "%s %s" % (insn.GetMnemonic(self.target), insn.GetOperands(self.target)), line
        return None

    def called_there(self, frame):
        """The function a frame's call instruction names, as lldb comments it."""
        return self.remembered("called", frame.GetPC(), lambda: self.naming_call(frame))

    def naming_call(self, frame):
        f = frame.GetFunction()
        for insn in f.GetInstructions(self.target) if f.IsValid() else ():
            if insn.GetAddress().GetLoadAddress(self.target) + insn.GetByteSize() == frame.GetPC():
                m = STUB.search(insn.GetComment(self.target) or "") or \
                    STUB.search(insn.GetOperands(self.target) or "")
                return (m.group(1) or m.group(2)) if m else ""
        return ""

    def frames_now(self):
        def frame(i):
            f = self.thread.GetFrameAtIndex(i) if i < 2 else None
            if f is None or not f.IsValid():
                return None
            found = self.instruction_ending_at(f)
            return (self.name_at(f.GetPC()),) + (found if found is not None else (None, None))
        return story.Lazy(frame)

    def pcs(self):
        return [f.GetPC() for f in (self.thread.GetFrameAtIndex(i) for i in (0, 1)) if f.IsValid()]

    def in_function(self, pc):
        return self.target.ResolveLoadAddress(pc).GetFunction().IsValid()

    def stack(self):
        return [(f.GetPC(), f.GetSP(), self.own_name(f), self.raw(f)) for f in self.thread]

    def exit_by(self):
        def own(pc):
            found = self.own_at(pc) if self.target.ResolveLoadAddress(pc).GetModule() == self.module else None
            return found[1] if found is not None else None
        return story.exit_by((f.GetPC() for f in self.thread), own)

    # A call.

    def shown(self, value):
        """A value in the core's words (story.formatted), from its reading."""
        return story.formatted(self.reading(value), self)

    def reading(self, value, depth=0):
        """A value, typed, as story.formatted() reads it."""
        if not value.IsValid() or value.GetError().Fail():
            return ("unknown",)
        kind = value.GetType().GetCanonicalType()
        if kind.IsReferenceType():
            return ("reference", value.GetValueAsUnsigned())
        if kind.IsPointerType():
            target = kind.GetPointeeType().GetCanonicalType()
            if target.IsFunctionType():
                return ("function", value.GetValueAsUnsigned())
            if target.GetBasicType() in CHARS:
                return ("string", value.GetValueAsUnsigned())
            return ("pointer", value.GetValueAsUnsigned())
        basic = kind.GetBasicType()
        if basic in CHARS:
            return ("char", value.GetValueAsUnsigned() & 0xff)
        if basic in (lldb.eBasicTypeFloat, lldb.eBasicTypeDouble) and kind.GetByteSize() in (4, 8):
            error = lldb.SBError()
            data = value.GetData().ReadRawData(error, 0, kind.GetByteSize())
            return ("float", bytes(data)) if error.Success() and data else ("unknown",)
        if kind.GetTypeClass() == lldb.eTypeClassEnumeration or (
                basic != lldb.eBasicTypeInvalid and kind.GetTypeClass() == lldb.eTypeClassBuiltin):
            return ("int", value.GetValueAsSigned())
        if kind.GetTypeClass() in (lldb.eTypeClassStruct, lldb.eTypeClassClass) and depth < story.KIND_DEPTH:
            fields = [kind.GetFieldAtIndex(i) for i in range(kind.GetNumberOfFields())]
            return ("struct", [(f.GetName(), self.reading(value.GetChildMemberWithName(f.GetName()), depth + 1))
                               for f in fields if f.GetName()])
        if kind.IsArrayType() and depth < story.KIND_DEPTH:
            count = min(value.GetNumChildren(), story.PARTS_LIMIT + 1)
            return ("array", [self.reading(value.GetChildAtIndex(i), depth + 1) for i in range(count)])
        return ("unknown",)

    # What story.formatted() asks to put a value in words.

    def read(self, address, size):
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error)
        return bytes(data) if error.Success() and data is not None else None

    def function_at(self, address):
        f = self.target.ResolveLoadAddress(address).GetFunction()
        if f.IsValid() and f.GetStartAddress().GetLoadAddress(self.target) == address:
            return self.name_at(address)
        return None

    def variables(self):
        """The program's statics and its own frames' variables, newest first."""
        found = [(name, at) for name, (at, kind, size) in self.static_places.items()]
        for frame in self.process.GetSelectedThread():
            if self.own_name(frame) is None:
                continue
            for v in frame.GetVariables(True, True, False, True):
                if v.GetName() and not v.GetType().GetCanonicalType().IsReferenceType():
                    found.append((v.GetName(), v.AddressOf().GetValueAsUnsigned()))
        return found

    def arguments_of(self, frame):
        args = {}
        given = list(frame.GetVariables(True, False, False, False))
        position = 0
        for v in given[self.artificial(frame.GetFunction(), len(given)):]:
            name = v.GetName()
            position += 1
            args[name if name else str(position)] = self.shown(v) if name else "unknown"
        return args

    def code_of(self, f):
        """A function's instructions, [(load address, length, text)], read once."""
        if not f.IsValid():
            return []
        start = f.GetStartAddress().GetLoadAddress(self.target)
        if start not in self.code:
            self.code[start] = [(insn.GetAddress().GetLoadAddress(self.target), insn.GetByteSize(),
                                 "%s %s" % (insn.GetMnemonic(self.target), insn.GetOperands(self.target)))
                                for insn in f.GetInstructions(self.target, self.flavor)]
        return self.code[start]

    def arguments(self):
        """The newest frame's parameters, as story.Parameters: the named ones
        with their places, and what tells the places of the others."""
        frame = self.thread.GetFrameAtIndex(0)
        named, count = [], 0
        given = list(frame.GetVariables(True, False, False, False))
        artificial = self.artificial(frame.GetFunction(), len(given))
        for v in given[artificial:]:
            name = v.GetName()
            count += 1
            if name:
                address = v.GetLoadAddress()
                named.append((name, address if address != lldb.LLDB_INVALID_ADDRESS else None, self.shown(v)))
        pc = frame.GetPC()
        code = self.code_of(frame.GetFunction())

        def register(name):
            value = frame.FindRegister(name)
            if not value.IsValid() and name in REGISTER_NAMES:
                value = frame.FindRegister(REGISTER_NAMES[name])
            return value.GetValueAsUnsigned() if value.IsValid() and value.GetValue() is not None else None
        return story.Parameters(named, count, artificial, code, pc, register)

    def older(self, name):
        return Older(self, self.thread, name)

    # The run.

    def start(self, output):
        info = lldb.SBLaunchInfo([])
        info.SetLaunchFlags(lldb.eLaunchFlagStopAtEntry)
        # The environment lldb's own launch gives it (its own, inherited),
        # as gdb's and a run without a debugger have it: a bare launch info
        # has none.
        info.SetEnvironment(self.target.GetLaunchInfo().GetEnvironment(), False)
        info.AddOpenFileAction(0, "/dev/null", True, False)
        info.AddOpenFileAction(1, output, False, True)
        info.AddOpenFileAction(2, "/dev/null", False, True)
        error = lldb.SBError()
        self.process = self.target.Launch(info, error)
        if not error.Success() or not self.process.IsValid():
            raise story.Failed("cannot start the program: %s" % error.GetCString())
        for section in self.module.sections:
            low = section.GetLoadAddress(self.target)
            if low != lldb.LLDB_INVALID_ADDRESS and section.GetByteSize():
                self.own_ranges.append((low, low + section.GetByteSize()))
        self.thread = self.process.GetSelectedThread()
        self.find_invokers()

    def entry(self):
        address = self.module.GetObjectFileEntryPointAddress().GetLoadAddress(self.target)
        return None if address == lldb.LLDB_INVALID_ADDRESS else address

    def find_invokers(self):
        """Finds the lambdas' invokers (story.invokers), each named then as
        the lambda it calls, now that the code's addresses are known."""
        self.invokers = story.lambdas_invokers(self.target.GetTriple().split("-")[0], self.functions,
                                               self.code_of, self.load)
        # What was named before, by the names it had then.
        self.known.clear()

    def where(self):
        """The program's own frames, newest first, for a trace."""
        if self.process is None or not self.process.IsValid() or \
                self.process.GetState() != lldb.eStateStopped:
            return []
        return story.where(((self.own_name(f), f.GetLineEntry().GetLine(),
                             f.GetLineEntry().GetFileSpec().fullpath, lambda f=f: self.arguments_of(f))
                            for f in self.process.GetSelectedThread()), self.file)

    def line_starts(self):
        return {self.load(a) for a in story.line_starts(self.functions)}

    def path(self):
        return self.program

    def machine(self):
        pointer = self.target.FindFirstType("void").GetPointerType().GetByteSize() or \
            self.target.GetAddressByteSize()
        return self.target.GetTriple().split("-")[0], pointer

    def disassembly(self, flavor):
        self.flavor = flavor

    def source(self):
        return self.file

    def watch(self, name, address, size):
        error = lldb.SBError()
        watch = self.target.WatchAddress(address, size, True, True, error)
        if not error.Success() or not watch.IsValid():
            raise story.cannot_watch(name, error.GetCString())
        self.watches.append(watch)
        return watch.GetID()

    def signals(self, names):
        signals = self.process.GetUnixSignals()
        for name in names:
            number = signals.GetSignalNumberFromName(name)
            if number != lldb.LLDB_INVALID_SIGNAL_NUMBER:
                signals.SetShouldStop(number, True)
                signals.SetShouldNotify(number, True)
                signals.SetShouldSuppress(number, False)

    def break_at(self, address):
        return self.target.BreakpointCreateByAddress(address).GetID()

    def break_on(self, function):
        # The function of that whole name alone, not a method of a class
        # of the program's that has its name (Proc::fork).
        return self.target.BreakpointCreateByName(function, lldb.eFunctionNameTypeFull, lldb.SBFileSpecList(),
                                                  lldb.SBFileSpecList()).GetID()

    def delete(self, number):
        self.target.BreakpointDelete(number)

    def resume(self):
        self.process.Continue()
        state = self.process.GetState()
        if state == lldb.eStateExited:
            return story.Stop(status=self.process.GetExitStatus())
        if state != lldb.eStateStopped:
            return story.Stop(foreign=True)
        self.thread = thread = self.stopped_thread()
        self.process.SetSelectedThread(thread)
        # lldb 19 on arm64, stepping over an access onto a breakpoint,
        # tells only of the breakpoint, and leaves the watchpoint off: its
        # count of hits still tells of the access.
        counts = {}
        for watch in self.watches:
            counts[watch.GetID()] = watch.GetHitCount()
            if not watch.IsEnabled():
                watch.SetEnabled(True)
        reason = thread.GetStopReason()
        stop = story.Stop(counts=counts, pc=thread.GetFrameAtIndex(0).GetPC())
        if reason == lldb.eStopReasonBreakpoint:
            # Each breakpoint here, by its number and its location's.
            stop.breakpoints = [thread.GetStopReasonDataAtIndex(i)
                                for i in range(0, thread.GetStopReasonDataCount(), 2)]
        elif reason == lldb.eStopReasonSignal:
            self.signo = thread.GetStopReasonDataAtIndex(0)
            stop.signal = self.process.GetUnixSignals().GetSignalAsCString(self.signo)
        elif reason != lldb.eStopReasonWatchpoint:
            stop.foreign = True
        return stop

    def kill(self):
        if self.process is not None and self.process.IsValid():
            self.process.Kill()

    def stopped_thread(self):
        for thread in self.process:
            if thread.GetStopReason() not in (lldb.eStopReasonNone, lldb.eStopReasonInvalid):
                return thread
        return self.process.GetSelectedThread()


class Older:
    """The frames older than a call's, as story.made() asks after them."""

    def __init__(self, walk, thread, called):
        self.walk = walk
        self.called = called
        # Unwound only as far as the rules ask: to the program's own caller.
        self.seen = Unwound(thread)

    def frames(self):
        for f in self.seen:
            own = self.walk.own_name(f)
            # Whether it is the C library's, and its name there, only the
            # frames not the program's own need.
            if own is not None:
                yield own, self.walk.raw(f), False, None
                continue
            yield own, self.walk.raw(f), f.GetModule() != self.walk.module, f.GetFunctionName()

    def line(self, i):
        return self.seen[i].GetLineEntry().GetLine()

    def called_there(self, i):
        return self.walk.called_there(self.seen[i])

    def pc(self, i):
        return self.seen[i].GetPC()

    def code(self, i):
        return self.walk.code_of(self.seen[i].GetFunction())

    def register(self, i, name):
        frame = self.seen[i]
        value = frame.FindRegister(name)
        if not value.IsValid() and name in REGISTER_NAMES:
            value = frame.FindRegister(REGISTER_NAMES[name])
        return value.GetValueAsUnsigned() if value.IsValid() and value.GetValue() is not None else None

    def variables(self, i):
        found = []
        for v in self.seen[i].GetVariables(True, True, False, True):
            address = v.GetLoadAddress()
            if v.GetName() and address != lldb.LLDB_INVALID_ADDRESS:
                found.append((v.GetName(), address, Walk.kind(v.GetType()), v.GetByteSize()))
        return found

    def read(self, address, size):
        error = lldb.SBError()
        data = self.walk.process.ReadMemory(address, size, error)
        return int.from_bytes(data, "little") if error.Success() and data is not None else None

    def name_at(self, address):
        return self.walk.name_at(address)


class Unwound:
    """A thread's frames older than its newest, unwound as far as they are asked for."""

    def __init__(self, thread):
        self.thread = thread
        self.frames = []

    def __getitem__(self, i):
        while len(self.frames) <= i:
            frame = self.thread.GetFrameAtIndex(len(self.frames) + 1)
            if not frame.IsValid():
                raise IndexError(i)
            self.frames.append(frame)
        return self.frames[i]


def savedfunc(debugger, command, result, internal_dict):
    """Watch the program named: savedfunc PROGRAM"""
    debugger.SetAsync(False)
    story.quiet()
    walk = None
    try:
        walk = Walk(debugger, command.strip())
        story.drive(walk)
    except Exception as e:  # noqa: BLE001 - every failure ends the run, said once
        story.fail(e)
        result.SetError("walkthrough failed")
        result.SetStatus(lldb.eReturnStatusFailed)
    finally:
        try:
            if walk is not None:
                walk.kill()
        finally:
            story.loud()


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand("command script add -f %s.savedfunc savedfunc" % __name__)
