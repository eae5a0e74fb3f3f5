#!/usr/bin/env python3
# shapes_test - the walkthrough's events for each shape a learner's callback program takes, in gdb and lldb
#
# usage: tests/shapes_test.py
#   CALLBACK_SHAPES_CXX: the compiler (g++); CALLBACK_SHAPES_LIBRARY=libc++: clang++
#   against LLVM's C++ library, on the shapes that use its classes
#
# Each row is a program of tests/shapes/ (of one file, or of several), built
# as the walkthrough takes it
# (cli.debuggable; the C one with -x c; some again with flags of their own,
# REBUILT) by the compiler the tests were
# built with (CALLBACK_SHAPES_CXX) into a scratch folder, and the events `walkthrough/run --json` must
# give for it, written out by hand:
# every call of the program's own functions, with its arguments, its caller
# and the variable the called pointer came from, every read and write of a
# slot, and what the slots hold. Only what the events' rules fix is
# compared: not the lines, stacks and instructions; and gdb's events and
# lldb's for each program, byte for byte, are held to each other. The
# refused rows are programs the walkthrough must refuse, in the one line
# each debugger says alike. A compiler or a
# debugger that is missing, or a debugger whose Python does not work, is a
# skipped subtest with the reason; the test then exits 77 once the others
# have passed.

import concurrent.futures
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import limits
import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "walkthrough"))
import cli  # noqa: E402
import story  # noqa: E402

RUN = os.path.join(TOP, "walkthrough", "run")
SHAPES = os.path.join(TOP, "tests", "shapes")
DEBUGGERS = ("gdb", "lldb")
# The compiler the tests were built with (CMake's, so that the clang gate
# holds clang++'s builds and the others g++'s), the C shape given it with -x c.
CXX = os.environ.get("CALLBACK_SHAPES_CXX") or "g++"
# Or, with CALLBACK_SHAPES_LIBRARY=libc++, LLVM's C++ library, whose classes
# live in its ABI's inline namespace (std::__1::function): clang++
# -stdlib=libc++ builds the shapes that use the library's classes.
LIBRARY = os.environ.get("CALLBACK_SHAPES_LIBRARY") or None
LIBRARY_FLAGS = {None: (), "libc++": ("-stdlib=libc++",)}[LIBRARY]
LIBRARY_SHAPES = ("function.cpp", "indexed.cpp", "function_member.cpp", "string_member.cpp")
if LIBRARY is not None:
    CXX = "clang++"
COMPILERS = ((CXX, CXX),)
# A compile of one small file, or a debugger's whole run of one: a second or
# two here. The loop's run must be faster still (its row's own limit).
COMPILE_LIMIT = limits.seconds(60)
RUN_LIMIT = limits.seconds(30)
# All of the runs together, below ctest's limit for the test (300 s times
# the factor), so that a walkthrough that hangs on every shape is told here,
# shape by shape, and not by ctest's kill.
BUDGET = limits.seconds(250)


class Mark:
    """A value the table puts in place of a field's: any value, or none."""

    def __init__(self, name, matches):
        self.name = name
        self.matches = matches

    def __eq__(self, other):
        return self.matches(other)

    def __repr__(self):
        return self.name


# A field the rules leave open for that shape; a field that must not be there.
ANY = Mark("(any)", lambda other: True)
ABSENT = Mark("(absent)", lambda other: other is ABSENT)


class Either:
    """What the C library chooses: any one of the values given."""

    def __init__(self, *options):
        self.options = options

    def __eq__(self, other):
        return any(o == other for o in self.options)

    def __repr__(self):
        return " or ".join(shown(o) for o in self.options)


def shown(value):
    """A value as JSON, a field that must be missing left out."""
    def bare(v):
        if isinstance(v, dict):
            return {k: bare(x) for k, x in v.items() if x is not ABSENT}
        if isinstance(v, list):
            return [bare(x) for x in v]
        return v
    return json.dumps(bare(value), default=repr)


# The fields the rules fix, by kind; an event of another kind is compared whole.
FIXED = {
    "start": ("slots", "slot"),
    "call": ("function", "args", "value", "caller", "via", "via_slot", "signal", "slots", "slot"),
    "write": ("name", "by", "old", "new"),
    "read": ("name", "by", "slot"),
    "exit": ("slots", "slot"),
    "signal": ("signal", "function", "caller", "slots", "slot"),
    "end": ("status", "signal"),
    "unwatched": ("slots",),
}
# What no rule fixes: where the program was, and how the access was made.
UNFIXED = ("line", "reported_line", "call_line", "stack", "instruction", "output", "savedfunc", "source")


def fixed(event):
    """The event as compared: its kind and the fields the rules fix, a missing
    one as ABSENT; the arguments as (name, value) pairs, since their order is
    the parameters'."""
    kind = event.get("kind")
    if kind not in FIXED:
        return {k: v for k, v in event.items() if k not in UNFIXED}
    out = {"kind": kind}
    for field in FIXED[kind]:
        out[field] = event.get(field, ABSENT)
    if isinstance(out.get("args"), dict):
        out["args"] = [list(pair) for pair in out["args"].items()]
    return out


# The table's events.

def held(slots):
    """What the slots hold, as an event gives it: all of them, and "slot"
    only where the program has exactly one."""
    if slots is ANY:
        return {"slots": ANY, "slot": ANY}
    return {"slots": dict(slots), "slot": next(iter(slots.values())) if len(slots) == 1 else ABSENT}


def pairs(args):
    if isinstance(args, Either):
        return Either(*[pairs(o) for o in args.options])
    return [[name, value] for name, value in args.items()]


def first_integer(args):
    if isinstance(args, Either):
        return Either(*[first_integer(o) for o in args.options])
    return next((v for v in args.values() if isinstance(v, int) and not isinstance(v, bool)), None)


def start(slots):
    return {"kind": "start", **held(slots)}


def call(function, args, caller, via, slots, via_slot=ABSENT, signal=ABSENT):
    """A call's event; via_slot, the slot a pointer's via reached, and
    signal, the signal whose handler it runs in, only where given."""
    return {"kind": "call", "function": function, "args": pairs(args), "value": first_integer(args),
            "caller": caller, "via": via, "via_slot": via_slot, "signal": signal, **held(slots)}


def write(name, by, old, new):
    return {"kind": "write", "name": name, "by": by, "old": old, "new": new}


def read(name, by, slot):
    return {"kind": "read", "name": name, "by": by, "slot": slot}


def exit_(slots):
    return {"kind": "exit", **held(slots)}


def end():
    return {"kind": "end", "status": 0, "signal": ABSENT}


def signalled(signal, function, caller, slots):
    """A stop for a signal, which the program is then given."""
    return {"kind": "signal", "signal": signal, "function": function, "caller": caller, **held(slots)}


def killed(signal):
    """The end of a process that died of signal."""
    return {"kind": "end", "status": ABSENT, "signal": signal}


def exit_status(expected):
    """walkthrough/run's exit status for a row: 1 where the program is killed."""
    last = expected[-1] if expected else {}
    return 1 if last.get("kind") == "end" and last.get("signal") is not ABSENT else 0


def forked(by, call):
    return {"kind": "fork", "by": by, "call": call}


def unwatched(*slots):
    return {"kind": "unwatched", "slots": list(slots)}


# The rows: (shape, its source in tests/shapes/, the events in order, the
# unwatched events, which may come anywhere, and a limit in seconds on a
# native x86-64 machine for the whole run, or None).
ZERO = {"savedfunc": "0"}
LAMBDA = "lambda in main (line 12)"
CAPTURING = "lambda in main (line 9)"
HELD = "lambda in main (line 13)"
INITIALISER = Either("__static_initialization_and_destruction_0", "__cxx_global_var_init")
# The C library's function that ran an exit handler, as the debuggers unwind
# to it: on 32-bit ARM (glibc 2.41 with gdb 16.3 and lldb 19) they stop at the
# C library's first frame, which has no name, and never reach exit's.
EXIT_CALLER = "the C library" if story.architecture(platform.machine()) == "arm" else "the C library (exit)"


HERE, THERE = "saved (two_files.cpp)", "saved (two_files_other.cpp)"
ROWS = [
    ("a lambda without captures in a slot", "lambda_slot.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", LAMBDA),
        read("savedfunc", "main", LAMBDA),
        call(LAMBDA, {"value": 1}, "main", "savedfunc", {"savedfunc": LAMBDA}),
        read("savedfunc", "main", LAMBDA),
        call(LAMBDA, {"value": 2}, "main", "savedfunc", {"savedfunc": LAMBDA}),
        exit_({"savedfunc": LAMBDA}),
        end(),
    ], [], None),
    # The closure's operator() is called by name: the compiler knows which
    # function runs, and no pointer is read for it.
    ("a lambda with captures in a local", "lambda_captures.cpp", [
        start({}),
        call(CAPTURING, {"value": 1}, "main", None, {}),
        call(CAPTURING, {"value": 2}, "main", None, {}),
        exit_({}),
        end(),
    ], [], None),
    ("a call by name", "by_name.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", "myfunc"),
        read("savedfunc", "main", "myfunc"),
        call("myfunc", {"value": 1}, "main", "savedfunc", {"savedfunc": "myfunc"}),
        call("greet", {"value": 2}, "myfunc", None, {"savedfunc": "myfunc"}),
        exit_({"savedfunc": "myfunc"}),
        end(),
    ], [], None),
    # A string by its text, a pointer to a local by its name, and a one-line
    # lambda's argument once its prologue has stored it.
    ("values that are no function", "values.cpp", [
        start({}),
        call("show", {"text": '"one"', "count": "&count"}, "main", None, {}),
        call("lambda in main (line 16)", {"v": 5}, "main", None, {}),
        call("lambda in main (line 16)", {"v": 6}, "main", None, {}),
        exit_({}),
        end(),
    ], [], None),
    ("a local copy of the slot", "local_copy.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", "myfunc"),
        read("savedfunc", "main", "myfunc"),
        call("myfunc", {"value": 1}, "main", "f", {"savedfunc": "myfunc"}),
        call("myfunc", {"value": 2}, "main", "f", {"savedfunc": "myfunc"}),
        exit_({"savedfunc": "myfunc"}),
        end(),
    ], [], None),
    ("a second slot", "two_slots.cpp", [
        start({"first": "0", "second": "0"}),
        write("first", "main", "0", "hello"),
        write("second", "main", "0", "goodbye"),
        read("first", "main", "hello"),
        call("hello", {"value": 1}, "main", "first", {"first": "hello", "second": "goodbye"}),
        read("second", "main", "goodbye"),
        call("goodbye", {"value": 2}, "main", "second", {"first": "hello", "second": "goodbye"}),
        exit_({"first": "hello", "second": "goodbye"}),
        end(),
    ], [], None),
    ("an array of handlers", "table.cpp", [
        start({"table[0]": "0", "table[1]": "0"}),
        write("table[0]", "main", "0", "hello"),
        write("table[1]", "main", "0", "goodbye"),
        read("table[1]", "main", "goodbye"),
        call("goodbye", {"value": 4}, "main", "table[1]", {"table[0]": "hello", "table[1]": "goodbye"}),
        read("table[0]", "main", "hello"),
        call("hello", {"value": 3}, "main", "table[0]", {"table[0]": "hello", "table[1]": "goodbye"}),
        exit_({"table[0]": "hello", "table[1]": "goodbye"}),
        end(),
    ], [], None),
    ("a struct's member", "member.cpp", [
        start({"hook.fn": "0"}),
        write("hook.fn", "main", "0", "hello"),
        read("hook.fn", "main", "hello"),
        call("hello", {"value": 3}, "main", "hook.fn", {"hook.fn": "hello"}),
        exit_({"hook.fn": "hello"}),
        end(),
    ], [], None),
    # A reference is told by the variable it refers to, never its address.
    ("a reference to a struct, and to a local", "reference.cpp", [
        start({"ok.on_click": "0"}),
        write("ok.on_click", "main", "0", "clicked"),
        call("press", {"b": "ok", "n": 1, "count": "count"}, "main", None, {"ok.on_click": "clicked"}),
        read("ok.on_click", "press", "clicked"),
        call("clicked", {"n": 1}, "press", "b.on_click", {"ok.on_click": "clicked"}, via_slot="ok.on_click"),
        exit_({"ok.on_click": "clicked"}),
        end(),
    ], [], None),
    # savedctx, a void *, is no slot.
    ("a context pointer, in C", "context.c", [
        start(ZERO),
        call("init", {"func": "add", "ctx": "&total"}, "main", None, ZERO),
        write("savedfunc", "init", "0", "add"),
        read("savedfunc", "main", "add"),
        call("add", {"ctx": "&total", "value": 1}, "main", "savedfunc", {"savedfunc": "add"}),
        read("savedfunc", "main", "add"),
        call("add", {"ctx": "&total", "value": 2}, "main", "savedfunc", {"savedfunc": "add"}),
        exit_({"savedfunc": "add"}),
        end(),
    ], [], None),
    ("atexit", "atexit.cpp", [
        start({}),
        call("goodbye", {}, EXIT_CALLER, None, {}),
        exit_({}),
        end(),
    ], [], None),
    # Which of the two elements comes first is the C library's choice (glibc
    # 2.36's merge sort passes the first element first).
    ("qsort's comparator", "qsort.cpp", [
        start({}),
        call("compare", Either({"a": "&values", "b": "a pointer"}, {"a": "a pointer", "b": "&values"}),
             "the C library (qsort)", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # What a std::function holds is no pointer: it is not watched, and the
    # rules do not say what the slots' fields give for it.
    ("a std::function in a slot", "function.cpp", [
        start(ANY),
        call(HELD, {"value": 1}, "main", "savedfunc", ANY),
        call(HELD, {"value": 2}, "main", "savedfunc", ANY),
        exit_(ANY),
        end(),
    ], [unwatched("savedfunc")], None),
    ("a static local slot", "static_local.cpp", [
        start({"saved": "0"}),
        call("run", {"value": 1}, "main", None, {"saved": "0"}),
        read("saved", "run", "0"),
        write("saved", "run", "0", "hello"),
        read("saved", "run", "hello"),
        call("hello", {"value": 1}, "run", "saved", {"saved": "hello"}),
        call("run", {"value": 2}, "main", None, {"saved": "hello"}),
        read("saved", "run", "hello"),
        read("saved", "run", "hello"),
        call("hello", {"value": 2}, "run", "saved", {"saved": "hello"}),
        exit_({"saved": "hello"}),
        end(),
    ], [], None),
    # Each call of a line told by its own call instruction.
    ("two slots that hold one handler, called on one line", "one_line.cpp", [
        start({"a": "0", "b": "0"}),
        write("a", "main", "0", "hello"),
        write("b", "main", "0", "hello"),
        read("b", "main", "hello"),
        call("hello", {"value": 1}, "main", "b", {"a": "hello", "b": "hello"}),
        read("a", "main", "hello"),
        call("hello", {"value": 2}, "main", "a", {"a": "hello", "b": "hello"}),
        exit_({"a": "hello", "b": "hello"}),
        end(),
    ], [], None),
    ("a call by name and one through a slot, on one line", "name_and_slot.cpp", [
        start({"a": "0"}),
        write("a", "main", "0", "hello"),
        call("h", {"value": 3}, "main", None, {"a": "hello"}),
        read("a", "main", "hello"),
        call("hello", {"value": 4}, "main", "a", {"a": "hello"}),
        exit_({"a": "hello"}),
        end(),
    ], [], None),
    # Through a pointer to the slot, and a pointer to that: the way and the slot it reached.
    ("a slot called through pointers to it", "through_pointer.cpp", [
        start({"slot": "0"}),
        write("slot", "main", "0", "hello"),
        read("slot", "main", "hello"),
        call("hello", {"value": 3}, "main", "*p", {"slot": "hello"}, via_slot="slot"),
        read("slot", "main", "hello"),
        call("hello", {"value": 2}, "main", "**s", {"slot": "hello"}, via_slot="slot"),
        exit_({"slot": "hello"}),
        end(),
    ], [], None),
    # What a function returned held the pointer, or the handler: no variable did.
    ("a slot reached through a returned pointer, and a returned handler", "returned.cpp", [
        start({"slot": "0"}),
        write("slot", "main", "0", "hello"),
        call("the_slot", {}, "main", None, {"slot": "hello"}),
        read("slot", "main", "hello"),
        call("hello", {"value": 1}, "main", "*the_slot()", {"slot": "hello"}),
        call("the_handler", {}, "main", None, {"slot": "hello"}),
        call("hello", {"value": 2}, "main", "the_handler()", {"slot": "hello"}),
        exit_({"slot": "hello"}),
        end(),
    ], [], None),
    ("a handler kept as a void *, in C", "void_pointer.c", [
        start({}),
        call("call", {"fn": "&hello", "v": 4}, "main", None, {}),
        call("hello", {"value": 4}, "call", "fn", {}),
        exit_({}),
        end(),
    ], [], None),
    ("the handler a conditional chose", "conditional.cpp", [
        start({}),
        call("hello", {"value": 2}, "main", "a conditional's result", {}),
        exit_({}),
        end(),
    ], [], None),
    # gdb lists only the named parameters, lldb the unnamed one in its place:
    # told alike, in order, by where the code stores each argument.
    ("a parameter without a name", "unnamed.cpp", [
        start({}),
        call("h", {"a": 1, "2": "unknown", "c": 3}, "main", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # A table's element by the index's value when called, a member reached
    # through a pointer, a std::function through a reference to it.
    ("a table called by index, a member through a pointer, a std::function by reference", "indexed.cpp", [
        start({"table[0]": "0", "table[1]": "0", "on_done.fn": "0"}),
        write("table[0]", "main", "0", "hello"),
        write("table[1]", "main", "0", "bye"),
        read("table[0]", "main", "hello"),
        call("hello", {"value": 0}, "main", "table[0]", {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "0"}),
        read("table[1]", "main", "bye"),
        call("bye", {"value": 1}, "main", "table[1]", {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "0"}),
        write("on_done.fn", "main", "0", "bye"),
        call("fire", {"h": "&on_done", "value": 3}, "main", None,
             {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "bye"}),
        read("on_done.fn", "fire", "bye"),
        call("bye", {"value": 3}, "fire", "h->fn", {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "bye"},
             via_slot="on_done.fn"),
        call("run", {"f": "f", "value": 4}, "main", None, {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "bye"}),
        call("hello", {"value": 4}, "run", "f", {"table[0]": "hello", "table[1]": "bye", "on_done.fn": "bye"}),
        exit_({"table[0]": "hello", "table[1]": "bye", "on_done.fn": "bye"}),
        end(),
    ], [], None),
    # Each value in the core's words: a char as its character, a double, a
    # struct by its members, a string escaped to stay on one line, a pointer
    # into the C library as no variable of the program's.
    ("values of other types", "typed_values.cpp", [
        start({}),
        call("show", {"c": "'x'", "d": 1.5, "p": "{x = 2, y = 0.25}", "text": '"two\\nlines, \\"quoted\\""',
                      "out": "a pointer"}, "main", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # The child is not followed: told once, in the parent, by the call that
    # started it; system's own posix_spawn within it is not told again. The
    # program exits 0 only where the child and the shell ended as they do
    # undebugged.
    ("a child forked, which calls the handler too, and a shell started by system", "fork.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", "myfunc"),
        forked("main", "fork"),
        read("savedfunc", "main", "myfunc"),
        call("myfunc", {"value": 1}, "main", "savedfunc", {"savedfunc": "myfunc"}),
        call("shell", {}, "main", None, {"savedfunc": "myfunc"}),
        forked("shell", "system"),
        exit_({"savedfunc": "myfunc"}),
        end(),
    ], [], None),
    # A slot in each file, of one name, told with its file; calls from each
    # file to the other's functions.
    ("two files, a slot of one name in each", ("two_files.cpp", "two_files_other.cpp"), [
        start({HERE: "0", THERE: "0"}),
        write(HERE, "main", "0", "hello"),
        call("hand_over", {"h": "wave"}, "main", None, {HERE: "hello", THERE: "0"}),
        write(THERE, "hand_over", "0", "wave"),
        read(HERE, "main", "hello"),
        call("hello", {"value": 1}, "main", HERE, {HERE: "hello", THERE: "wave"}),
        call("call_over", {"value": 2}, "main", None, {HERE: "hello", THERE: "wave"}),
        read(THERE, "call_over", "wave"),
        call("wave", {"value": 2}, "call_over", THERE, {HERE: "hello", THERE: "wave"}),
        exit_({HERE: "hello", THERE: "wave"}),
        end(),
    ], [], None),
    # The C++ library's code, instantiated from its headers, calls back, as
    # the C library's does; which two elements it compares is its choice.
    ("std::sort's comparators, a function and a lambda", "sort.cpp", [
        start({}),
        call("less", Either({"a": 1, "b": 2}, {"a": 2, "b": 1}), "the C++ library (std::sort)", None, {}),
        call("lambda in main (line 19)", Either({"a": 1, "b": 2}, {"a": 2, "b": 1}),
             "the C++ library (std::sort)", None, {}),
        exit_({}),
        end(),
    ], [], None),
    ("std::for_each with a function pointer", "for_each.cpp", [
        start({}),
        call("show", {"value": 1}, "the C++ library (std::for_each)", None, {}),
        call("show", {"value": 2}, "the C++ library (std::for_each)", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # Given its handler where it is declared: held from the start, in a PIE
    # too, where the loader puts it there; the loader is no writer.
    ("a file-scope slot given its handler where it is declared", "initialised.cpp", [
        start({"slot": "first"}),
        read("slot", "main", "first"),
        call("first", {"value": 1}, "main", "slot", {"slot": "first"}),
        write("slot", "main", "first", "second"),
        read("slot", "main", "second"),
        call("second", {"value": 2}, "main", "slot", {"slot": "second"}),
        exit_({"slot": "second"}),
        end(),
    ], [], None),
    ("a static local slot given its handler where it is declared", "initialised_local.cpp", [
        start({"saved": "hello"}),
        call("run", {"value": 1}, "main", None, {"saved": "hello"}),
        read("saved", "run", "hello"),
        call("hello", {"value": 1}, "run", "saved", {"saved": "hello"}),
        call("run", {"value": 2}, "main", None, {"saved": "hello"}),
        read("saved", "run", "hello"),
        call("hello", {"value": 2}, "run", "saved", {"saved": "hello"}),
        exit_({"saved": "hello"}),
        end(),
    ], [], None),
    ("a const table of structs of handlers", "const_table.cpp", [
        start({"commands[0].run": "hello", "commands[1].run": "bye"}),
        read("commands[0].run", "main", "hello"),
        call("hello", {"value": 0}, "main", "commands[0].run", {"commands[0].run": "hello", "commands[1].run": "bye"}),
        read("commands[1].run", "main", "bye"),
        call("bye", {"value": 1}, "main", "commands[1].run", {"commands[0].run": "hello", "commands[1].run": "bye"}),
        exit_({"commands[0].run": "hello", "commands[1].run": "bye"}),
        end(),
    ], [], None),
    ("a table of structs of handlers, changed later", "changed_table.cpp", [
        start({"actions[0].run": "hello", "actions[1].run": "bye"}),
        read("actions[0].run", "main", "hello"),
        call("hello", {"value": 1}, "main", "actions[0].run", {"actions[0].run": "hello", "actions[1].run": "bye"}),
        write("actions[0].run", "main", "hello", "bye"),
        read("actions[0].run", "main", "bye"),
        call("bye", {"value": 2}, "main", "actions[0].run", {"actions[0].run": "bye", "actions[1].run": "bye"}),
        read("actions[1].run", "main", "bye"),
        call("bye", {"value": 3}, "main", "actions[1].run", {"actions[0].run": "bye", "actions[1].run": "bye"}),
        exit_({"actions[0].run": "bye", "actions[1].run": "bye"}),
        end(),
    ], [], None),
    # Given what a function returns, by the compiler's static initialiser
    # (named as each compiler names it), before main: watched from before it,
    # in a static PIE too, once that has relocated itself.
    ("a slot given, before main, the handler a function returns", "initialiser.cpp", [
        start({"slot": "0"}),
        call("pick", {}, INITIALISER, None, {"slot": "0"}),
        write("slot", INITIALISER, "0", "hello"),
        read("slot", "main", "hello"),
        call("hello", {"value": 1}, "main", "slot", {"slot": "hello"}),
        exit_({"slot": "hello"}),
        end(),
    ], [], None),
    # A class's own functions are the program's: its constructor and
    # destructor are called by name, `this` and g++'s __in_chrg, which DWARF
    # marks artificial, are no parameters of the program's, and a member
    # reached through `this` is the way.
    ("a class whose destructor calls the handler it holds", "destructor.cpp", [
        start({}),
        call("notifier::notifier", {"h": "closed"}, "main", None, {}),
        call("notifier::~notifier", {}, "main", None, {}),
        call("closed", {"value": 4}, "notifier::~notifier", "this->on_close", {}),
        exit_({}),
        end(),
    ], [], None),
    ("a scope guard whose destructor calls the slot", "scope_guard.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", "done"),
        call("guard::guard", {"v": 3}, "main", None, {"savedfunc": "done"}),
        call("guard::~guard", {}, "main", None, {"savedfunc": "done"}),
        read("savedfunc", "guard::~guard", "done"),
        call("done", {"value": 3}, "guard::~guard", "savedfunc", {"savedfunc": "done"}),
        exit_({"savedfunc": "done"}),
        end(),
    ], [], None),
    # The destructor the compiler wrote for the std::string member is told too,
    # where main's scope ends; the string itself is a temporary, no variable.
    ("a class with a std::string member", "string_member.cpp", [
        start({"savedfunc": "0"}),
        write("savedfunc", "main", "0", "hello"),
        call("greeter::greeter", {"n": "a reference"}, "main", None, {"savedfunc": "hello"}),
        call("greeter::greet", {}, "main", None, {"savedfunc": "hello"}),
        read("savedfunc", "greeter::greet", "hello"),
        call("hello", {"value": 5}, "greeter::greet", "savedfunc", {"savedfunc": "hello"}),
        call("greeter::~greeter", {}, "main", None, {"savedfunc": "hello"}),
        exit_({"savedfunc": "hello"}),
        end(),
    ], [], None),
    ("a class with a std::function member", "function_member.cpp", [
        start({}),
        call("clicker::clicker", {"f": "a reference"}, "main", None, {}),
        call("clicker::click", {"n": 3}, "main", None, {}),
        call("clicked", {"value": 3}, "clicker::click", "this->on_click", {}),
        call("clicker::~clicker", {}, "main", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # A function whose only call is a lambda's, by name, is no lambda's
    # invoker: it is told, and the lambda's call is its.
    ("a function that only calls a lambda", "lambda_relay.cpp", [
        start({}),
        call("relay", {"value": 4}, "main", None, {}),
        call("lambda in relay (line 8)", {"v": 4}, "relay", None, {}),
        exit_({}),
        end(),
    ], [], None),
    # A header's code the compiler put inside main is no function of the
    # source put inside another: the build is no optimised one.
    ("a header's function put inside main", "inlined_header.cpp", [
        start(ZERO),
        write("savedfunc", "main", "0", "hello"),
        read("savedfunc", "main", "hello"),
        call("hello", {"value": 4}, "main", "savedfunc", {"savedfunc": "hello"}),
        exit_({"savedfunc": "hello"}),
        end(),
    ], [], None),
    ("200 calls through a pointer", "loop.cpp",
     [start(ZERO), write("savedfunc", "main", "0", "add")]
     + [e for i in range(200) for e in (read("savedfunc", "main", "add"),
                                        call("add", {"value": i}, "main", "savedfunc", {"savedfunc": "add"}))]
     + [exit_({"savedfunc": "add"}), end()],
     [], 10),
    # A signal the program handles is given to it: its handler's calls are
    # told with the signal as their cause, and the run goes on to its end.
    # SIGINT, which neither debugger gives on unless told to, as well.
    ("a signal's handler calling through a slot", "raised.cpp", [
        start({"slot": "0"}),
        write("slot", "main", "0", "hello"),
        signalled("SIGUSR1", None, "main", {"slot": "hello"}),
        call("on_signal", {"sig": 10}, "the signal SIGUSR1", None, {"slot": "hello"}, signal="SIGUSR1"),
        read("slot", "on_signal", "hello"),
        call("hello", {"value": 1}, "on_signal", "slot", {"slot": "hello"}, signal="SIGUSR1"),
        signalled("SIGINT", None, "main", {"slot": "hello"}),
        call("on_signal", {"sig": 2}, "the signal SIGINT", None, {"slot": "hello"}, signal="SIGINT"),
        read("slot", "on_signal", "hello"),
        call("hello", {"value": 0}, "on_signal", "slot", {"slot": "hello"}, signal="SIGINT"),
        read("slot", "main", "hello"),
        call("hello", {"value": 2}, "main", "slot", {"slot": "hello"}),
        exit_({"slot": "hello"}),
        end(),
    ], [], None),
    # A call through an empty slot whose SIGSEGV the program catches, and
    # ends with _exit(0): not killed.
    ("a SIGSEGV caught, the program ended by _exit(0)", "caught.cpp", [
        start({"slot": "0"}),
        read("slot", "main", "0"),
        signalled("SIGSEGV", None, "main", {"slot": "0"}),
        call("on_segv", {"sig": 11}, "the signal SIGSEGV", None, {"slot": "0"}, signal="SIGSEGV"),
        exit_({"slot": "0"}),
        end(),
    ], [], None),
    ("a signal not handled, which kills", "killed.cpp", [
        start({"slot": "0"}),
        write("slot", "main", "0", "hello"),
        read("slot", "main", "hello"),
        call("hello", {"value": 1}, "main", "slot", {"slot": "hello"}),
        signalled("SIGUSR1", None, "hello", {"slot": "hello"}),
        exit_({"slot": "hello"}),
        killed("SIGUSR1"),
    ], [], None),
]


# Rows built again as other kinds of executable, each with its flags: an
# initialised slot holds its handler in the file itself (-no-pie), once the
# loader has relocated it (a PIE, the default), or once the C library's
# start-up has (-static-pie, which has no loader).
REBUILT = {"initialised.cpp": ("-no-pie", "-static-pie"), "initialised_local.cpp": ("-no-pie",),
           "const_table.cpp": ("-no-pie", "-static-pie"), "changed_table.cpp": ("-no-pie",),
           "initialiser.cpp": ("-no-pie", "-static-pie")}
FLAGS = {"%s, built %s" % (row[0], flag): (flag,) for row in ROWS for flag in REBUILT.get(row[1], ())}
ROWS += [("%s, built %s" % (row[0], flag),) + row[1:] for row in ROWS for flag in REBUILT.get(row[1], ())]


# The programs refused: (shape, its files, each with whether it is built
# with debug information, and the one line the walkthrough says).
REFUSED = [
    ("two files, one without debug information", [("two_files.cpp", True), ("two_files_other.cpp", False)],
     "walkthrough: hand_over and call_over have no debug information (a file of the program's was built "
     "without -g), so the calls made there would go untold: only the files built with debug information "
     "can be followed (build every file with -O0 -g)"),
]


def files(source):
    """A row's files: one, or several."""
    return [source] if isinstance(source, str) else list(source)


def named(source):
    return " and ".join("tests/shapes/" + f for f in files(source))


if LIBRARY is not None:
    ROWS = [row for row in ROWS if row[1] in LIBRARY_SHAPES]


def ready(debugger):
    """Why the walkthrough cannot run in debugger here, or None."""
    try:
        p = subprocess.run([sys.executable, RUN, "-d", debugger, "--ready"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=RUN_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        return "walkthrough/run -d %s --ready did not end within %d s" % (debugger, RUN_LIMIT)
    if p.returncode == 0:
        return None
    return p.stderr.strip() or "walkthrough/run -d %s --ready exited %d" % (debugger, p.returncode)


def build(compilers, source, program, flags=()):
    """Builds source (a file, or a list of them) as the walkthrough takes
    it, with flags; None, or why it failed."""
    sources = files(source)
    if sources[0].endswith(".c"):
        cmd = [compilers[1], "-x", "c", "-O0", "-g", *flags, "-o", program] + sources
    else:
        cmd = cli.debuggable(compilers[0], sources, program, *LIBRARY_FLAGS, *flags)
    return compiled(cmd)


def build_apart(cxx, parts, program):
    """Builds each file of parts, [(file, with debug information)], on its
    own and links them; None, or why it failed."""
    objects = []
    for source, debug in parts:
        obj = "%s.%d.o" % (program, len(objects))
        cmd = (cli.debuggable(cxx, source, obj, "-c") if debug
               else [cxx, "-x", "c++", "-std=c++17", "-O0", "-c", "-o", obj, source])
        objects.append(obj)
        why = compiled(cmd)
        if why:
            return why
    return compiled([cxx, "-o", program] + objects)


def compiled(cmd):
    """Runs a compiler's command; None, or why it failed."""
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=COMPILE_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        return "%s did not end within %d s" % (" ".join(cmd), COMPILE_LIMIT)
    except OSError as e:
        return "%s: %s" % (" ".join(cmd), e)
    if p.returncode != 0:
        return "%s exited %d: %s" % (" ".join(cmd), p.returncode, (p.stdout + p.stderr).strip())
    return None


def library_missing(cxx, scratch):
    """Why the C++ library asked for cannot be built with here, or None."""
    if LIBRARY is None:
        return None
    probe = os.path.join(scratch, "library.cpp")
    with open(probe, "w") as f:
        f.write("#include <functional>\n#include <string>\nint main() { return 0; }\n")
    unbuilt = build((cxx, cxx), probe, os.path.join(scratch, "library"))
    if unbuilt is None:
        return None
    return ("%s is not installed here (on Debian: apt-get install libc++-dev libc++abi-dev): %s"
            % (LIBRARY, unbuilt.splitlines()[0]))


def untimed(within):
    """Why a row that exists to be timed is not run here, or None: its limit
    is a native x86-64 machine's, where the time factor is 1; under
    emulation each of lldb's stops takes some 20 times as long, which no
    factor of the others' fits."""
    if within is None or limits.FACTOR == 1:
        return None
    return ("timed only where the time factor is 1 (x86-64); here it is %d (%s), and 200 stops "
            "under emulation take far longer than the factor allows" % (limits.FACTOR, limits.FROM))


def listed(events):
    return "\n".join("  %2d %s" % (i, shown(e)) for i, e in enumerate(events)) or "  (none)"


def fewer_places(expected, expected_unwatched, came, came_unwatched):
    """Why a row's events cannot be held here, where the machine watches fewer
    places at once than the row has slots (32-bit ARM watches one), or None.
    The run must then say which slots it leaves unwatched, those beyond the
    places, and tell nothing of them; this raises where it does not."""
    room = story.WATCH_PLACES.get(story.architecture(platform.machine()))
    slots = expected[0].get("slots") if expected else None
    slots = list(slots) if isinstance(slots, dict) else []
    if room is None or len(slots) <= room:
        return None
    told = {name for e in came_unwatched for name in e["slots"]}
    meant = {name for e in expected_unwatched for name in e["slots"]}
    left = told - meant
    places = "one place" if room == 1 else "%d places" % room
    accessed = {e["name"] for e in came if e.get("kind") in ("read", "write")}
    if not (left <= set(slots) and len(left) == len(slots) - room and not left & accessed):
        raise AssertionError("the machine watches %s at once; of the slots %s, the run left "
                             "unwatched %s, and told accesses of %s"
                             % (places, slots, sorted(left), sorted(accessed)))
    return ("the machine watches %s at once, this shape has %d slots (%s left unwatched, as the "
            "run said), and its events are held where all are watched (x86-64, arm64)"
            % (places, len(slots), " and ".join(sorted(left))))


class Shapes(unittest.TestCase):
    # Each row's runs, once made: see runs().
    ran = None

    @classmethod
    def setUpClass(cls):
        cls.deadline = time.monotonic() + BUDGET
        cls.scratch = tempfile.mkdtemp(prefix="shapes-test-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.missing = {d: ready(d) for d in DEBUGGERS}
        cls.built = {}
        cls.unlinkable = {}
        for c in COMPILERS:
            gone = [n for n in c if not shutil.which(n)]
            cls.missing[c[0]] = " and ".join(gone) + " not on this machine" if gone \
                else library_missing(c[0], cls.scratch)
            if cls.missing[c[0]]:
                continue
            os.mkdir(os.path.join(cls.scratch, os.path.basename(c[0])))
            # A toolchain that cannot link a kind of executable at all (no
            # static C library, say) skips its rows.
            for flags in set(FLAGS.values()):
                empty = os.path.join(cls.scratch, "empty.cpp")
                with open(empty, "w") as f:
                    f.write("int main() { return 0; }\n")
                cls.unlinkable[c[0], flags] = build(c, empty, empty + "".join(flags), flags)
            for shape, source, _, _, _ in ROWS:
                flags = FLAGS.get(shape, ())
                program = os.path.join(cls.scratch, os.path.basename(c[0]),
                                       os.path.splitext(files(source)[0])[0] + "".join(flags))
                cls.built[c[0], shape] = (program, build(c, [os.path.join(SHAPES, f) for f in files(source)],
                                                         program, flags))
            for shape, parts, _ in REFUSED:
                program = os.path.join(cls.scratch, os.path.basename(c[0]), "refused-%d" % len(cls.built))
                cls.built[c[0], shape] = (program, build_apart(
                    c[0], [(os.path.join(SHAPES, f), debug) for f, debug in parts], program))

    def watch(self, shape, where, debugger, program):
        """The run's exit status, its events or its undecodable lines, its
        standard error and how long it took."""
        limit = min(RUN_LIMIT, self.deadline - time.monotonic() - limits.seconds(5))
        if limit < 1:
            self.fail("%s in %s: not run: the test's %d s were spent before it" % (shape, where, BUDGET))
        cmd = [sys.executable, RUN, "--json", "-t", "%d" % limit, "-d", debugger, program]
        began = time.monotonic()
        late = None
        try:
            # Beyond the launcher's own limit, which ends the debugger's session and says so.
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=limit + limits.seconds(10), check=False)
        except subprocess.TimeoutExpired as e:
            said = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else e.stderr
            late = ("%s in %s: walkthrough/run did not end within its own limit (%d s) and %d s more; "
                    "standard error: %s" % (shape, where, limit, limits.seconds(10),
                                            (said or "").strip() or "(nothing)"))
        if late:
            self.fail(late)
        took = time.monotonic() - began
        events = []
        for line in p.stdout.splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                events.append({"kind": "(not JSON)", "text": line})
        return p.returncode, events, p.stderr, took, p.stdout

    def all_runs(self):
        """runs(), once for the tests of the class."""
        if Shapes.ran is None:
            Shapes.ran = self.runs()
        return Shapes.ran

    def runs(self):
        """Each row's run in each debugger, two at a time (on a machine of two
        processors, such as the emulated arm64 one, a run each), by (shape,
        compiler, debugger): the run's result, or why it gave none."""
        todo = {}
        for (shape, source, _, _, within), (cxx, cc), debugger in (
                (row, c, d) for row in ROWS for c in COMPILERS for d in DEBUGGERS):
            program, unbuilt = self.built.get((cxx, shape), (None, None))
            if self.missing[cxx] or self.missing[debugger] or unbuilt or untimed(within):
                continue
            where = "%s, built by %s" % (debugger, cc if files(source)[0].endswith(".c") else cxx)
            todo[shape, cxx, debugger] = (shape, where, debugger, program)

        def one(args):
            try:
                return self.watch(*args)
            except AssertionError as e:
                return str(e)
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(2, os.cpu_count() or 1)) as pool:
            return dict(zip(todo, pool.map(one, todo.values())))

    def test_shapes(self):
        ran = self.all_runs()
        for (shape, source, expected, expected_unwatched, within), (cxx, cc), debugger in (
                (row, c, d) for row in ROWS for c in COMPILERS for d in DEBUGGERS):
            with self.subTest(shape=shape, compiler=cxx, debugger=debugger):
                for needed in (cxx, debugger):
                    if self.missing[needed]:
                        self.skipTest(self.missing[needed])
                if untimed(within):
                    self.skipTest(untimed(within))
                program, unbuilt = self.built[cxx, shape]
                if unbuilt and self.unlinkable.get((cxx, FLAGS.get(shape))):
                    self.skipTest("%s cannot build an empty program with %s here: %s"
                                  % (cxx, " ".join(FLAGS[shape]), self.unlinkable[cxx, FLAGS[shape]]))
                if unbuilt:
                    self.fail("%s: %s was not built: %s" % (shape, named(source), unbuilt))
                where = "%s, built by %s" % (debugger, cc if files(source)[0].endswith(".c") else cxx)
                result = ran[shape, cxx, debugger]
                if isinstance(result, str):
                    self.fail(result)
                status, events, err, took, _ = result
                came = [fixed(e) for e in events if e.get("kind") != "unwatched"]
                came_unwatched = [fixed(e) for e in events if e.get("kind") == "unwatched"]
                fewer = fewer_places(expected, expected_unwatched, came, came_unwatched)
                if fewer:
                    self.skipTest(fewer)
                wrong = []
                if "internal error" in err:
                    wrong.append("standard error tells of an internal error")
                if status != exit_status(expected):
                    wrong.append("walkthrough/run exited %d, not %d" % (status, exit_status(expected)))
                if expected != came:
                    n = next((i for i, (a, b) in enumerate(zip(expected, came)) if a != b),
                             min(len(expected), len(came)))
                    wrong.append("the events differ from event %d: expected %s, came %s"
                                 % (n, shown(expected[n]) if n < len(expected) else "the end",
                                    shown(came[n]) if n < len(came) else "the end"))
                if came_unwatched != expected_unwatched:
                    wrong.append("the unwatched events: expected %s, came %s"
                                 % (shown(expected_unwatched), shown(came_unwatched)))
                if within is not None and took > limits.seconds(within):
                    wrong.append("the run took %.1f s, more than %d s" % (took, limits.seconds(within)))
                if wrong:
                    self.fail("%s (%s) in %s:\n- %s\nstandard error:\n%s\n"
                              "expected events:\n%s\ncame:\n%s"
                              % (shape, named(source), where, "\n- ".join(wrong),
                                 err.rstrip() or "  (nothing)", listed(expected + expected_unwatched),
                                 listed(came + came_unwatched)))


    def test_alike_in_both_debuggers(self):
        # Every shape's events, byte for byte, as gdb and lldb tell them.
        ran = self.all_runs()
        for (shape, source, _, _, within), (cxx, cc) in ((row, c) for row in ROWS for c in COMPILERS):
            with self.subTest(shape=shape, compiler=cxx):
                for needed in (cxx,) + DEBUGGERS:
                    if self.missing[needed]:
                        self.skipTest(self.missing[needed])
                if untimed(within):
                    self.skipTest(untimed(within))
                told = [ran.get((shape, cxx, d)) for d in DEBUGGERS]
                if any(r is None or isinstance(r, str) for r in told):
                    self.skipTest("not run in both debuggers (test_shapes says why)")
                gdb_lines, lldb_lines = (r[4].splitlines() for r in told)
                n = next((i for i, (a, b) in enumerate(zip(gdb_lines, lldb_lines)) if a != b),
                         min(len(gdb_lines), len(lldb_lines)))
                if gdb_lines != lldb_lines:
                    self.fail("%s (%s), built by %s: gdb's and lldb's events differ from line "
                              "%d: gdb %s, lldb %s"
                              % (shape, named(source), cxx, n, gdb_lines[n] if n < len(gdb_lines) else "(the end)",
                                 lldb_lines[n] if n < len(lldb_lines) else "(the end)"))

    def test_refused(self):
        # The one line, on standard error alone, and exit 2, in each debugger.
        for (shape, parts, line), (cxx, _), debugger in (
                (row, c, d) for row in REFUSED for c in COMPILERS for d in DEBUGGERS):
            with self.subTest(shape=shape, compiler=cxx, debugger=debugger):
                for needed in (cxx, debugger):
                    if self.missing[needed]:
                        self.skipTest(self.missing[needed])
                program, unbuilt = self.built[cxx, shape]
                if unbuilt:
                    self.fail("%s: %s was not built: %s" % (shape, named([f for f, _ in parts]), unbuilt))
                status, events, err, _, out = self.watch(shape, "%s, built by %s" % (debugger, cxx), debugger,
                                                         program)
                if (status, out, err.strip()) != (2, "", line):
                    self.fail("%s (%s) in %s, built by %s: expected exit 2, no events and %r; came exit %d, "
                              "events %s, standard error %r" % (shape, named([f for f, _ in parts]), debugger,
                                                                cxx, line, status, listed(events), err.strip()))


if __name__ == "__main__":
    sys.exit(unit.run())
