# savedfunc.py - watch callback call its handler and every access of savedfunc, in lldb
#
# usage: lldb --no-lldbinit --batch --source-quietly \
#            -o 'command script import lldb/savedfunc.py' -o 'savedfunc build/debug/callback'
#
# Needs lldb with its Python (lldb 14 or later).
#
# The lldb twin of gdb/savedfunc.gdb, and it prints the same transcript: it
# runs the program once, input from /dev/null and output to /dev/null, and
# prints one line per event: what savedfunc holds at the start, each call of
# a handler (myfunc, and any function stored in savedfunc), each read and
# write of savedfunc with the function that made it, and what savedfunc holds
# at the end. Functions are given by name, never by
# address. A program killed by a signal gets one line that names the
# signal, where it came, and what savedfunc held then; the script then fails,
# as it does for a program that exits with a status other than 0. Errors go
# to standard error, and lldb then exits 1.
#
# Only for an unoptimised build with debug information: an optimised one is
# refused, since its calls are not where the source puts them. clang records
# that a function was optimised only when it tunes its debug information for
# lldb (-glldb, Apple's default), so on Linux it is the functions put inside
# others that give an optimised build away. Output cut short (piped into
# head, say) ends the run quietly.
#
# Telling a read from a write: on x86-64 the watchpoint stops after any
# access, and the instruction that made it is looked at, as in the gdb
# script. On 64-bit ARM the hardware watches reads and writes apart, and two
# watchpoints are used instead; that has not been tried. Elsewhere a change
# of value is taken for a write, and standard error says so.

import os

import lldb

DEBUG_BUILD = "cmake --workflow --preset debug builds build/debug/callback"

# Instructions whose first operand is read, not written, when it is memory
# (Intel syntax, which the script asks lldb for).
READING_FIRST = {"call", "jmp", "push", "cmp", "test"}


class Refusal(Exception):
    """What makes the walkthrough stop, said in one line."""


# Where events and errors go while lldb's own output is sent nowhere.
OUT, ERR = 1, 2


# Set once whoever reads the transcript has stopped reading: the run then
# ends quietly, since the program is not at fault.
CUT = False


def say(line):
    global CUT
    if not CUT:
        try:
            os.write(OUT, (line + "\n").encode())
        except BrokenPipeError:
            CUT = True


class Walk:
    def __init__(self, debugger, program):
        self.target = debugger.CreateTarget(program)
        if not self.target.IsValid():
            raise Refusal("cannot load %s" % program)
        self.process = None
        self.arch = self.target.GetTriple().split("-")[0]

    # Names and values.

    def name_at(self, addr):
        """The function that holds a load address, without its parameter list."""
        a = self.target.ResolveLoadAddress(addr)
        ctx = a.GetSymbolContext(lldb.eSymbolContextEverything)
        block = ctx.GetBlock().GetContainingInlinedBlock() if ctx.GetBlock().IsValid() else None
        if block is not None and block.IsValid():
            name = block.GetInlinedName()
        elif ctx.GetFunction().IsValid():
            name = ctx.GetFunction().GetName()
        elif ctx.GetSymbol().IsValid():
            name = ctx.GetSymbol().GetName()
        else:
            return "?"
        # lldb names file-scope functions "::name"; gdb, and the transcript, "name".
        return name.split("(")[0].lstrip(":")

    def handler_name(self, value):
        return "0" if value == 0 else self.name_at(value)

    def savedfunc_now(self):
        return self.handler_name(self.slot_value())

    def slot_value(self):
        error = lldb.SBError()
        value = self.process.ReadPointerFromMemory(self.address, error)
        if not error.Success():
            raise Refusal("cannot read savedfunc: %s" % error.GetCString())
        return value

    # The program as built.

    def find_savedfunc(self):
        found = self.target.FindGlobalVariables("savedfunc", 1)
        if found.GetSize() == 0:
            raise Refusal("savedfunc is not known: the program needs debug information (%s)"
                          % DEBUG_BUILD)
        self.address = found.GetValueAtIndex(0).GetAddress().GetFileAddress()

    def function(self, name):
        for ctx in self.target.FindFunctions(name, lldb.eFunctionNameTypeAuto):
            f = ctx.GetFunction()
            if f.IsValid() and f.GetName().split("(")[0].lstrip(":") == name:
                return f
        return None

    def optimised(self):
        """Why the program is not an unoptimised build, or None if it is one."""
        for name in ("main", "init", "myfunc"):
            f = self.function(name)
            if f is None:
                return "%s has no code of its own" % name
            for insn in f.GetInstructions(self.target):
                ctx = insn.GetAddress().GetSymbolContext(lldb.eSymbolContextBlock)
                inner = ctx.GetBlock().GetContainingInlinedBlock()
                if inner.IsValid():
                    return "%s was put inside %s" % (inner.GetInlinedName().split("(")[0]
                                                     .lstrip(":"), name)
            # What clang records; GCC records nothing here, and is caught above.
            if f.GetIsOptimized():
                return "%s was compiled with optimisation" % name
        return None

    # Who made an access.

    def ending_at(self, frame):
        """The instruction of frame's function that ends just before its pc, if any."""
        f = frame.GetFunction()
        if not f.IsValid():
            return None
        pc = frame.GetPC()
        for insn in f.GetInstructions(self.target):
            start = insn.GetAddress().GetLoadAddress(self.target)
            if start + insn.GetByteSize() == pc:
                return insn
        return None

    def access(self, thread):
        """Who made the access a watchpoint just stopped after, and whether it wrote.

        On x86 the stop comes after the accessing instruction, which is
        looked at: in Intel syntax a store has its memory operand first. A
        call through savedfunc stops at the entry of the function called, so
        the caller made that access.
        """
        for i in (0, 1):
            frame = thread.GetFrameAtIndex(i)
            if not frame.IsValid():
                continue
            insn = self.ending_at(frame)
            if insn is None:
                continue
            mnemonic = insn.GetMnemonic(self.target).split()[-1]
            first = insn.GetOperands(self.target).split(",")[0]
            return self.name_at(frame.GetPC()), "[" in first and mnemonic not in READING_FIRST
        return self.name_at(thread.GetFrameAtIndex(0).GetPC()), None

    # The run.

    def start(self):
        info = lldb.SBLaunchInfo([])
        info.SetLaunchFlags(lldb.eLaunchFlagStopAtEntry)
        info.AddOpenFileAction(0, "/dev/null", True, False)
        info.AddOpenFileAction(1, "/dev/null", False, True)
        info.AddOpenFileAction(2, "/dev/null", False, True)
        error = lldb.SBError()
        self.process = self.target.Launch(info, error)
        if not error.Success() or not self.process.IsValid():
            raise Refusal("cannot start the program: %s" % error.GetCString())
        self.address = self.target.ResolveFileAddress(self.address).GetLoadAddress(self.target)

    def watch(self):
        """Watchpoints on savedfunc: (watchpoint, kind) with kind "read", "write" or None."""
        error = lldb.SBError()
        if self.arch in ("aarch64", "arm64"):
            # Not tried: the hardware reports reads and writes apart.
            r = self.target.WatchAddress(self.address, 8, True, False, error)
            w = self.target.WatchAddress(self.address, 8, False, True, error)
            if error.Success() and r.IsValid() and w.IsValid():
                return {r.GetID(): "read", w.GetID(): "write"}
        wp = self.target.WatchAddress(self.address, 8, True, True, error)
        if not error.Success() or not wp.IsValid():
            raise Refusal("cannot watch savedfunc: %s" % error.GetCString())
        if not self.arch.startswith("x86_64"):
            os.write(ERR, b"savedfunc.py: reads and writes cannot be told apart here; "
                        b"a change of value is taken for a write\n")
        return {wp.GetID(): None}

    def run(self):
        # A build with debug information is told it is optimised, never that it
        # lacks debug information, though clang may have left savedfunc out.
        if self.function("main") is None:
            raise Refusal("savedfunc is not known: the program needs debug information (%s)"
                          % DEBUG_BUILD)
        why = self.optimised()
        if why is not None:
            raise Refusal("the program was built with optimisation (%s), so its calls are not "
                          "where the source puts them (%s)" % (why, DEBUG_BUILD))
        self.find_savedfunc()
        self.start()
        say("savedfunc at start: %s" % self.savedfunc_now())
        watched = self.watch()
        # A function stored in savedfunc is a handler from then on.
        calls = {self.target.BreakpointCreateByName("myfunc").GetID(): "myfunc"}
        end = self.target.BreakpointCreateByName("_exit")
        last = self.savedfunc_now()
        while not CUT:
            self.process.Continue()
            state = self.process.GetState()
            if state == lldb.eStateExited:
                status = self.process.GetExitStatus()
                if status != 0:
                    raise Refusal("the program exited with status %d" % status)
                return
            if state != lldb.eStateStopped:
                raise Refusal("the program stopped before it ended")
            thread = self.stopped_thread()
            reason = thread.GetStopReason()
            if reason == lldb.eStopReasonWatchpoint:
                now = self.savedfunc_now()
                kind = watched.get(thread.GetStopReasonDataAtIndex(0))
                who, write = self.access(thread)
                if kind is not None:
                    write = kind == "write"
                if write is None:
                    write = now != last
                if write:
                    say("savedfunc written by %s: %s -> %s" % (who, last, now))
                    if now not in ("0", "?") and now not in calls.values():
                        calls[self.target.BreakpointCreateByName(now).GetID()] = now
                else:
                    say("savedfunc read by %s: %s" % (who, now))
                last = now
            elif reason == lldb.eStopReasonBreakpoint:
                bp = thread.GetStopReasonDataAtIndex(0)
                if bp in calls:
                    frame = thread.GetFrameAtIndex(0)
                    value = frame.GetVariables(True, False, False, True).GetValueAtIndex(0)
                    caller = thread.GetFrameAtIndex(1)
                    who = self.name_at(caller.GetPC()) if caller.IsValid() else "?"
                    say("%s(%d) called by %s, savedfunc holds %s"
                        % (calls[bp], value.GetValueAsSigned(), who, self.savedfunc_now()))
                elif bp == end.GetID():
                    say("savedfunc at exit: %s" % self.savedfunc_now())
            elif reason == lldb.eStopReasonSignal:
                self.crash(thread)
            else:
                raise Refusal("the program stopped before it ended")

    def stopped_thread(self):
        for thread in self.process:
            if thread.GetStopReason() not in (lldb.eStopReasonNone, lldb.eStopReasonInvalid):
                return thread
        return self.process.GetSelectedThread()

    def crash(self, thread):
        signo = thread.GetStopReasonDataAtIndex(0)
        name = self.process.GetUnixSignals().GetSignalAsCString(signo)
        frame = thread.GetFrameAtIndex(0)
        if frame.GetFunction().IsValid():
            where = "in %s" % self.name_at(frame.GetPC())
        else:
            # Nothing of the program's is at pc: it came in a call through a bad pointer.
            caller = thread.GetFrameAtIndex(1)
            where = "in a call made by %s" % (self.name_at(caller.GetPC())
                                              if caller.IsValid() else "?")
        say("%s %s, savedfunc holds %s" % (name, where, self.savedfunc_now()))
        say("savedfunc at exit: %s" % self.savedfunc_now())
        # Let the signal end it, as it would without a debugger.
        self.process.Signal(signo)
        self.process.Continue()
        raise Refusal("the program was killed by %s" % name)


def savedfunc(debugger, command, result, internal_dict):
    """Watch savedfunc in the program named: savedfunc PROGRAM"""
    debugger.SetAsync(False)
    debugger.HandleCommand("settings set target.x86-disassembly-flavor intel")
    # lldb's own messages name processes and addresses; while the program
    # runs they go nowhere, and the events and errors go to the standard
    # output and error that lldb was given.
    global OUT, ERR
    OUT, ERR = os.dup(1), os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.close(null)
    walk = None
    try:
        walk = Walk(debugger, command.strip())
        walk.run()
    except Refusal as e:
        os.write(ERR, ("savedfunc.py: %s\n" % e).encode())
        result.SetStatus(lldb.eReturnStatusFailed)
    finally:
        if walk is not None and walk.process is not None and walk.process.IsValid():
            walk.process.Kill()
        os.dup2(OUT, 1)
        os.dup2(ERR, 2)
        os.close(OUT)
        os.close(ERR)
        OUT, ERR = 1, 2


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand("command script add -f %s.savedfunc savedfunc" % __name__)
