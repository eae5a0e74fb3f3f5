# in_lldb.py - the walkthrough in lldb: watch callback call its handler and every access of savedfunc
#
# Run by walkthrough/run, which says how: the command savedfunc PROGRAM,
# which this module adds, watches the program named.
#
# Needs lldb 14 or later, with its Python. Runs the program once, input from
# /dev/null and output to /dev/null, and tells its story as story.py says,
# word for word as the gdb walkthrough does: this file only turns lldb's
# stops into story.py's events. lldb exits 1 when the story could not be
# told whole, or the program did not exit 0.

import os
import re
import sys

import lldb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import story  # noqa: E402


def bare(name):
    """A function's name as gdb gives it: no parameter list, no leading "::"."""
    return name.split("(")[0].lstrip(":")


class Walk:
    def __init__(self, debugger, program):
        self.debugger = debugger
        self.target = debugger.CreateTarget(program)
        if not self.target.IsValid():
            raise story.Failed("cannot load %s" % program)
        self.program = program
        self.process = None
        self.address = None
        self.flavor = None
        self.module = self.target.GetModuleAtIndex(0)

    # Names and values.

    def name_at(self, addr):
        """The function that holds a load address, from debug information or the symbol table."""
        ctx = self.target.ResolveLoadAddress(addr).GetSymbolContext(lldb.eSymbolContextEverything)
        block = ctx.GetBlock().GetContainingInlinedBlock() if ctx.GetBlock().IsValid() else None
        if block is not None and block.IsValid():
            return bare(block.GetInlinedName())
        if ctx.GetFunction().IsValid():
            return bare(ctx.GetFunction().GetName())
        if ctx.GetSymbol().IsValid():
            return bare(ctx.GetSymbol().GetName())
        return "?"

    def slot(self):
        error = lldb.SBError()
        value = self.process.ReadPointerFromMemory(self.address, error)
        if not error.Success():
            raise story.cannot_watch(error.GetCString())
        return "0" if value == 0 else self.name_at(value)

    # The program as built.

    def function(self, name):
        for ctx in self.target.FindFunctions(name, lldb.eFunctionNameTypeAuto):
            f = ctx.GetFunction()
            if f.IsValid() and bare(f.GetName()) == name:
                return f
        return None

    def facts(self, name):
        f = self.function(name)
        if f is None:
            return None
        inside = []
        for insn in f.GetInstructions(self.target):
            inner = insn.GetAddress().GetSymbolContext(lldb.eSymbolContextBlock) \
                .GetBlock().GetContainingInlinedBlock()
            inside.append(bare(inner.GetInlinedName()) if inner.IsValid() else name)
        # Where each variable is at the function's first instruction, as lldb
        # describes it: in the frame, or elsewhere (a register, nowhere).
        said = lldb.SBCommandReturnObject()
        self.debugger.GetCommandInterpreter().HandleCommand(
            "image lookup -v -a 0x%x" % f.GetStartAddress().GetFileAddress(),
            lldb.SBExecutionContext(self.target), said, False)
        places = dict(re.findall(r'Variable: .*?name = "([^"]+)".*?location = ([^,]*)',
                                 said.GetOutput() or ""))
        arguments = [v.GetName() for v in f.GetBlock().GetVariables(self.target, True, False, False)]
        return story.Function(code=True, inside=inside,
                              places={a: places.get(a, "") for a in arguments})

    # Who made an access.

    def instruction_ending_at(self, frame):
        f = frame.GetFunction()
        if not f.IsValid():
            return None
        pc = frame.GetPC()
        for insn in f.GetInstructions(self.target, self.flavor):
            if insn.GetAddress().GetLoadAddress(self.target) + insn.GetByteSize() == pc:
                return ("%s %s" % (insn.GetMnemonic(self.target), insn.GetOperands(self.target)),
                        insn.GetAddress().GetLineEntry().GetLine())
        return None

    def frames(self, thread):
        frames = []
        for f in (thread.GetFrameAtIndex(i) for i in (0, 1)):
            if f.IsValid():
                found = self.instruction_ending_at(f)
                frames.append((self.name_at(f.GetPC()),) + (found if found is not None else (None, None)))
        return frames

    # The run.

    def start(self, output):
        info = lldb.SBLaunchInfo([])
        info.SetLaunchFlags(lldb.eLaunchFlagStopAtEntry)
        info.AddOpenFileAction(0, "/dev/null", True, False)
        info.AddOpenFileAction(1, output, False, True)
        info.AddOpenFileAction(2, "/dev/null", False, True)
        error = lldb.SBError()
        self.process = self.target.Launch(info, error)
        if not error.Success() or not self.process.IsValid():
            raise story.Failed("cannot start the program: %s" % error.GetCString())

    def own_function(self, frame):
        """The program's own function that frame runs, or None (the C library's)."""
        if frame.GetModule() != self.module or not frame.GetFunction().IsValid():
            return None
        return bare(frame.GetFunction().GetName())

    def shown(self, value):
        """A parameter's value, plainly: a function pointer by the function it points to."""
        kind = value.GetType().GetCanonicalType()
        if kind.IsFunctionType() or kind.IsPointerType() and kind.GetPointeeType().IsFunctionType():
            pc = value.GetValueAsUnsigned()
            return "0" if pc == 0 else self.name_at(pc)
        if kind.GetBasicType() != lldb.eBasicTypeInvalid and kind.GetTypeClass() == lldb.eTypeClassBuiltin:
            return value.GetValueAsSigned()
        return value.GetValue()

    def where(self):
        """The program's own frames, newest first, for a trace."""
        if self.process is None or not self.process.IsValid() or \
                self.process.GetState() != lldb.eStateStopped:
            return []
        frames = []
        for frame in self.process.GetSelectedThread():
            name = self.own_function(frame)
            if name is not None:
                params = {v.GetName(): self.shown(v) for v in frame.GetVariables(True, False, False, True)}
                frames.append({"function": name, "line": frame.GetLineEntry().GetLine(), "params": params})
        return frames

    def line_starts(self, main):
        """Where each line of the program's own code starts, but where a
        function does (its prologue's line, which a debugger's step passes
        over).

        A trace stops at each, rather than stepping, so that the program
        runs between them as it does untraced: on arm64 a watchpoint is not
        reported while lldb steps over the access itself.
        """
        starts = set()
        unit = main.GetStartAddress().GetCompileUnit() if main is not None else None
        if unit is None or not unit.IsValid():
            return starts
        for i in range(unit.GetNumLineEntries()):
            entry = unit.GetLineEntryAtIndex(i)
            address = entry.GetStartAddress()
            f = address.GetFunction()
            if entry.GetLine() <= 0 or not f.IsValid():
                continue
            if f.GetStartAddress().GetFileAddress() != address.GetFileAddress():
                starts.add(address.GetLoadAddress(self.target))
        return starts

    def run(self):
        # Judged before it runs: a program refused never starts.
        story.judge(self.program, {name: self.facts(name) for name in story.WATCHED})
        found = self.target.FindGlobalVariables("savedfunc", 1)
        if found.GetSize() == 0:
            raise story.no_slot()
        tale = story.Story(self.target.GetTriple().split("-")[0], found.GetValueAtIndex(0).GetByteSize())
        self.flavor = tale.flavor
        file_address = found.GetValueAtIndex(0).GetAddress().GetFileAddress()
        output = "/dev/null"
        terminal = None
        if story.tracing():
            terminal = story.Terminal()
            tale.trace(self.where, terminal)
            output = terminal.path
        self.start(output)
        self.address = self.target.ResolveFileAddress(file_address).GetLoadAddress(self.target)
        main = self.function("main")
        source = main.GetStartAddress().GetLineEntry().GetFileSpec() if main is not None else None
        tale.start(self.slot(), source.fullpath if source is not None and source.IsValid() else None)
        error = lldb.SBError()
        watch = self.target.WatchAddress(self.address, tale.size, True, True, error)
        if not error.Success() or not watch.IsValid():
            raise story.cannot_watch(error.GetCString())
        calls = {self.target.BreakpointCreateByName(story.FIRST_HANDLER).GetID(): story.FIRST_HANDLER}
        end = self.target.BreakpointCreateByName(story.END)
        lines = set()
        starts = set()
        if tale.recording():
            starts = self.line_starts(main)
            lines = {self.target.BreakpointCreateByAddress(pc).GetID() for pc in starts}
        hits = 0
        self.process.Continue()
        while not tale.cut:
            state = self.process.GetState()
            if state == lldb.eStateExited:
                tale.ended(status=self.process.GetExitStatus())
                return
            if state != lldb.eStateStopped:
                raise story.stopped_early()
            thread = self.stopped_thread()
            self.process.SetSelectedThread(thread)
            reason = thread.GetStopReason()
            # lldb 19 on arm64, stepping over an access onto a breakpoint,
            # tells only of the breakpoint, and leaves the watchpoint off:
            # its count of hits still tells of the access.
            if reason == lldb.eStopReasonWatchpoint or watch.GetHitCount() > hits:
                tale.access(self.slot(), self.frames(thread))
                for name in tale.new:
                    calls[self.target.BreakpointCreateByName(name).GetID()] = name
                tale.new = []
            hits = watch.GetHitCount()
            if not watch.IsEnabled():
                watch.SetEnabled(True)
            if reason == lldb.eStopReasonWatchpoint:
                pass
            elif reason == lldb.eStopReasonBreakpoint:
                # Each breakpoint here, by its number and its location's.
                here = [thread.GetStopReasonDataAtIndex(i)
                        for i in range(0, thread.GetStopReasonDataCount(), 2)]
                bp = next((b for b in here if b not in lines), None)
                frame = thread.GetFrameAtIndex(0)
                if bp is None:
                    pass
                elif bp in calls:
                    value = frame.GetVariables(True, False, False, True).GetValueAtIndex(0)
                    caller = thread.GetFrameAtIndex(1)
                    tale.call(calls[bp], value.GetValueAsSigned(),
                              self.name_at(caller.GetPC()) if caller.IsValid() else "?", self.slot())
                elif bp == end.GetID():
                    by = next((n for n in map(self.own_function, thread) if n is not None), None)
                    tale.exit(self.slot(), by)
                else:
                    raise story.stopped_early()
            elif reason == lldb.eStopReasonSignal:
                signo = thread.GetStopReasonDataAtIndex(0)
                name = self.process.GetUnixSignals().GetSignalAsCString(signo)
                frame = thread.GetFrameAtIndex(0)
                caller = thread.GetFrameAtIndex(1)
                tale.killed(name, self.name_at(frame.GetPC()) if frame.GetFunction().IsValid() else None,
                            self.name_at(caller.GetPC()) if caller.IsValid() else "?", self.slot())
                if tale.cut:
                    break
                # Let the signal end it, as it would without a debugger.
                self.process.Signal(signo)
                self.process.Continue()
                tale.ended(signal=name)
            else:
                raise story.stopped_early()
            if tale.recording() and thread.GetFrameAtIndex(0).GetPC() in starts:
                tale.step()
            elif not tale.recording() and lines:
                for b in lines:
                    self.target.BreakpointDelete(b)
                lines = set()
            self.process.Continue()

    def stopped_thread(self):
        for thread in self.process:
            if thread.GetStopReason() not in (lldb.eStopReasonNone, lldb.eStopReasonInvalid):
                return thread
        return self.process.GetSelectedThread()


def savedfunc(debugger, command, result, internal_dict):
    """Watch savedfunc in the program named: savedfunc PROGRAM"""
    debugger.SetAsync(False)
    story.quiet()
    walk = None
    try:
        walk = Walk(debugger, command.strip())
        walk.run()
    except Exception as e:  # noqa: BLE001 - every failure ends the run, said once
        story.fail(e)
        result.SetError("walkthrough failed")
        result.SetStatus(lldb.eReturnStatusFailed)
    finally:
        try:
            if walk is not None and walk.process is not None and walk.process.IsValid():
                walk.process.Kill()
        finally:
            story.loud()


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand("command script add -f %s.savedfunc savedfunc" % __name__)
