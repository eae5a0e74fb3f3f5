#!/usr/bin/env python3
# story_test - the walkthrough's rules, each a table of the cases the debuggers give it
#
# usage: tests/story_test.py   (ctest runs it; plain Python, no debugger)
#
# The debuggers give the core plain values: instruction text, where each
# parameter is kept in their own words, what each function's code holds.
# Here those values are given by hand, in both debuggers' spellings and for
# every architecture, so that every rule is held whatever machine runs this.

import json
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "walkthrough"))
import story  # noqa: E402


class Instructions(unittest.TestCase):
    def test_read_or_written(self):
        # (architecture, the debugger's text, writes)
        table = [
            # x86-64, Intel syntax: a store has its memory operand first.
            ("x86-64", "mov    QWORD PTR [rip+0x2ea6],rax        # 0x4010 <_ZL9savedfunc>", True),
            ("x86-64", "mov    rax,QWORD PTR [rip+0x2e9f]        # 0x4010 <_ZL9savedfunc>", False),
            ("x86-64", "mov qword ptr [rip + 0x2e5d], rax", True),  # lldb's spelling
            ("x86-64", "mov rax, qword ptr [rip + 0x2e5d]", False),
            ("x86-64", "call   QWORD PTR [rip+0x2e91]", False),  # a call through the slot
            ("x86-64", "notrack call QWORD PTR [rip+0x2e91]", False),
            ("x86-64", "jmp    QWORD PTR [rip+0x2e91]", False),
            ("x86-64", "cmp    QWORD PTR [rip+0x2e91],0x0", False),
            ("x86-64", "test   QWORD PTR [rip+0x2e91],rax", False),
            ("x86-64", "push   QWORD PTR [rip+0x2e91]", False),
            ("x86-64", "lock xchg QWORD PTR [rip+0x2e91],rax", True),
            ("x86-64", "mov    QWORD PTR [rip+0x2e91],0x0", True),  # cleared
            # aarch64: loads and stores are instructions of their own.
            ("aarch64", "str    x0, [x1, #16]", True),
            ("aarch64", "stur   x0, [x29, #-8]", True),
            ("aarch64", "stp    x0, x1, [x2]", True),
            ("aarch64", "ldr    x0, [x0, #16]", False),
            ("aarch64", "ldur   x1, [x29, #-8]", False),
            ("aarch64", "ldr x0, [x0, #0x10] ; savedfunc", False),  # lldb's comment
            # 32-bit ARM, ARM and Thumb-2 alike, with a condition or a width.
            ("arm", "str\tr2, [r3, #0]", True),  # gdb 16.3, armhf's Thumb-2
            ("arm", "str r2, [r3]", True),  # lldb 19's spelling
            ("arm", "str.w\tr2, [r3]", True),
            ("arm", "strne\tr2, [r3]", True),
            ("arm", "strd\tr2, r3, [r1]", True),
            ("arm", "stmia\tr1!, {r2, r3}", True),
            ("arm", "push\t{r7, lr}", True),
            ("arm", "vstr\td0, [r3]", True),
            ("arm", "ldr\tr3, [r3, #0]", False),
            ("arm", "ldr r3, [r3]", False),
            ("arm", "ldr.w\tr3, [r3]", False),
            ("arm", "ldreq\tr3, [r3]", False),
            ("arm", "ldm\tr1, {r2, r3}", False),
            ("arm", "pop\t{r7, pc}", False),
            ("arm", "vldr\td0, [r3]", False),
        ]
        for arch, text, writes in table:
            with self.subTest(arch=arch, text=text):
                mnemonic, operands = story.instruction(text)
                self.assertEqual(story.RULES[arch](mnemonic.lower(), operands.lower()), writes)

    def test_memory_operands(self):
        # (reader, the instruction's operands, the operand's address from the
        # registers' origins, the base register written back); pc reads 8
        # ahead on ARM, word-aligned.
        def reg(name):
            return ("reg", name)

        def at(*terms, n=0):
            return ("sum", [(reg(r), k) for r, k in terms], n)

        table = [
            (story.Arm64, "x0, [x1]", at(("x1", 1)), None),
            (story.Arm64, "x0, [x29, #-8]", at(("x29", 1), n=-8), None),
            (story.Arm64, "x0, [sp, #16]!", at(("sp", 1), n=16), "sp"),
            (story.Arm64, "x0, [x1], #8", at(("x1", 1)), "x1"),  # the base's, changed after
            (story.Arm64, "x0, [x1, x2, lsl #3]", at(("x1", 1), ("x2", 8)), None),
            (story.Arm64, "x0, [x1, w2, sxtw]", at(("x1", 1), ("x2", 1)), None),
            (story.Arm64, "x0, [x1, w2, uxtw #2]", at(("x1", 1), ("x2", 4)), None),
            (story.Arm64, "x0, [x1, #0x10]", at(("x1", 1), n=16), None),
            (story.Arm32, "r0, [r3]", at(("r3", 1)), None),
            (story.Arm32, "r0, [fp, #-8]", at(("r11", 1), n=-8), None),
            (story.Arm32, "r0, [pc, #48]", ("const", 0x1038), None),
            (story.Arm32, "r0, [r2, r3, lsl #2]", at(("r2", 1), ("r3", 4)), None),
            (story.Arm32, "r0, [r2, -r3]", at(("r2", 1), ("r3", -1)), None),
            (story.Arm32, "r0, [sp, #-4]!", at(("sp", 1), n=-4), "sp"),
            (story.Arm32, "r0, [sp], #4", at(("sp", 1)), "sp"),
            (story.Arm32, "r0, [r1], r2", at(("r1", 1)), "r1"),
            # A shift that is no multiple is not summed.
            (story.Arm32, "r0, [r2, r3, asr #2]", ("unknown", "ldr r0, [r2, r3, asr #2]"), None),
        ]
        for reader, operands, address, back in table:
            with self.subTest(reader=reader.__name__, operands=operands):
                ops = story.operands_of(operands)
                insn = story.Insn(0x1000, 4, "ldr", ops, "ldr " + operands)
                self.assertEqual(reader.memory(insn, ops, 1, reg), (address, back))
                self.assertEqual(reader.writeback(ops, 1), back)

    def test_neither(self):
        # An instruction that is neither a load nor a store on ARM is not a guess.
        self.assertIsNone(story.arm_writes("blr", "x0"))
        for mnemonic in ("blx", "bx", "mov", "pld"):
            self.assertIsNone(story.arm32_writes(mnemonic, "r3"), mnemonic)
        self.assertIsNone(story.instruction("   # nothing"))

    def test_intel_syntax_only_where_read(self):
        self.assertEqual(story.flavor("x86-64"), "intel")
        self.assertIsNone(story.flavor("aarch64"))
        self.assertIsNone(story.flavor("arm"))

    def test_architectures(self):
        table = [("i386:x86-64", "x86-64"), ("x86_64", "x86-64"), ("aarch64", "aarch64"),
                 ("arm64", "aarch64"),
                 # gdb 16.3 on armhf, and lldb 19's triple (arm--linux-eabihf)
                 ("armv7", "arm"), ("arm", "arm"), ("thumbv7", "arm"),
                 ("riscv:rv64", None), ("i386", None)]
        for name, arch in table:
            with self.subTest(name=name):
                self.assertEqual(story.architecture(name), arch)


class Places(unittest.TestCase):
    def test_in_frame(self):
        # Where a parameter is kept, as each debugger says it.
        table = [
            # gdb
            ("a variable at frame base reg $rbp offset 16+-24, length 8.", True),
            ("a variable in $rdi.", False),
            ("a complex DWARF expression:\n     0: DW_OP_fbreg -24\n, length 8.", True),
            ("a complex DWARF expression:\n     0: DW_OP_breg31 8 [$sp]\n, length 8.", True),  # arm64 clang
            ("multi-location:\n  Range 0x1139-0x1148: a variable in $rdi\n", False),
            # In the frame for part of its life only.
            ("multi-location:\n  Range 0x1139-0x1140: a variable at frame base reg $rbp offset 16+-24\n"
             "  Range 0x1140-0x1148: a variable in $rdi\n", False),
            ("optimized out.", False),
            # lldb
            ("DW_OP_fbreg -24", True),
            ("DW_OP_breg31 WSP+8", True),  # arm64 clang
            ("DW_OP_breg31 SP+8", True),
            ("DW_OP_reg5 RDI", False),
            ("0x0000000000001139, 0x0000000000001148) -> DW_OP_reg5 RDI", False),
            ("", False),
        ]
        for place, kept in table:
            with self.subTest(place=place):
                self.assertEqual(story.in_frame(place), kept)


def kept(*names):
    return {n: "DW_OP_fbreg -24" for n in names}


def functions(**changed):
    """What a debugger knows of the unoptimised program, with some of it changed."""
    facts = {
        "main": story.Function(code=True, inside=["main"] * 4),
        "init": story.Function(code=True, inside=["init"] * 6, places=kept("func")),
        "myfunc": story.Function(code=True, inside=["myfunc"] * 5, places=kept("value")),
    }
    facts.update(changed)
    return facts


class Judge(unittest.TestCase):
    def setUp(self):
        self.program = os.path.join(os.environ.get("TMPDIR", "/tmp"), "story-test-%d" % os.getpid())

    def tearDown(self):
        if os.path.exists(self.program):
            os.unlink(self.program)

    def built(self, producer):
        """A file with GCC's producer string in it, as its debug information has."""
        with open(self.program, "wb") as f:
            f.write(b"\0" + producer + b"\0")
        return self.program

    def test_files_whose_dwarf_is_not_read(self):
        # Judged by the debugger's facts alone, never an internal error.
        with open(os.path.realpath(sys.executable), "rb") as f:
            elf = f.read()
        broken_headers = b"\x7fELF\x02\x01" + b"\0" * 34 + b"\xff" * 24
        table = [
            ("no ELF file", b"\0GNU C++17 -O0\0"),
            ("an ELF header alone", elf[:64]),
            ("its section headers past its end", broken_headers),
            ("a program cut short", elf[:len(elf) // 2]),
        ]
        for name, data in table:
            with self.subTest(name):
                with open(self.program, "wb") as f:
                    f.write(data)
                self.assertEqual(story.units(self.program), [])
                self.assertEqual(story.edited(self.program), [])
                story.judge(self.program, functions())

    def test_reasons(self):
        # (what the debugger found, GCC's recorded options, the refusal's reason or None)
        gcc_o0 = b"GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O0"
        table = [
            ("watched", functions(), gcc_o0, None),
            ("clang records nothing", functions(), b"Debian clang version 14.0.6", None),
            ("no debug information", functions(main=None), gcc_o0,
             "main is not known: the program needs debug information"),
            ("no function", functions(init=None), gcc_o0, "(init has no code of its own)"),
            ("no code", functions(myfunc=story.Function(code=False)), gcc_o0,
             "(myfunc has no code of its own)"),
            ("inlined", functions(main=story.Function(code=True, inside=["main", "init", "main"])),
             gcc_o0, "(init was put inside main)"),
            ("the C library's inlined", functions(myfunc=story.Function(
                code=True, inside=["myfunc", "getchar"], places=kept("value"))),
             gcc_o0, "(getchar was put inside myfunc)"),
            ("optimised, nothing moved", functions(), b"GNU C++17 12.2.0 -g -O1",
             "(the compiler was given -O1)"),
            ("the last -O counts", functions(), b"GNU C++17 12.2.0 -O2 -g -Og",
             "(the compiler was given -Og)"),
            ("the last -O counts, back to none", functions(), b"GNU C++17 12.2.0 -O2 -O0 -g", None),
            ("in a register", functions(init=story.Function(
                code=True, inside=["init"], places={"func": "a variable in $rdi."})),
             b"Debian clang version 14.0.6", "(init's func is not kept in its frame)"),
            # The order: debug information, then what the file says (-O), then
            # the debugger's facts: code, then places.
            ("inlined and -O2", functions(main=story.Function(code=True, inside=["init"])),
             b"GNU C++17 -O2", "(the compiler was given -O2)"),
            ("inlined, nothing recorded", functions(main=story.Function(code=True, inside=["init"])),
             b"GNU C++17", "(init was put inside main)"),
            ("-O1 and a register", functions(init=story.Function(
                code=True, inside=["init"], places={"func": "DW_OP_reg5 RDI"})),
             b"GNU C++17 -O1", "(the compiler was given -O1)"),
            ("a register and a file without debug information", functions(init=story.Function(
                code=True, inside=["init"], places={"func": "DW_OP_reg5 RDI"}, undebugged=["fire"])),
             b"Debian clang version 14.0.6", "(init's func is not kept in its frame)"),
        ]
        for name, facts, producer, reason in table:
            with self.subTest(name):
                program = self.built(producer)
                if reason is None:
                    story.judge(program, facts)
                    continue
                with self.assertRaises(story.Failed) as refused:
                    story.judge(program, facts)
                self.assertIn(reason, str(refused.exception))
                self.assertTrue(str(refused.exception).endswith(
                    "(cmake --workflow --preset debug builds build/debug/callback)"))


    def test_files_without_debug_information(self):
        # The functions called by name with no debug information, each once,
        # in the order the program's functions call them.
        table = [
            (functions(main=story.Function(code=True, inside=["main"], undebugged=["fire"])),
             "fire has no debug information"),
            (functions(main=story.Function(code=True, inside=["main"], undebugged=["hand_over", "call_over"]),
                       init=story.Function(code=True, inside=["init"], places=kept("func"),
                                           undebugged=["call_over", "fire"])),
             "hand_over, call_over and fire have no debug information"),
        ]
        for facts, names in table:
            with self.subTest(names):
                with self.assertRaises(story.Failed) as refused:
                    story.judge(self.built(b"GNU C++17 12.2.0 -g -O0"), facts)
                self.assertEqual(str(refused.exception),
                                 names + " (a file of the program's was built without -g), so the calls made "
                                 "there would go untold: only the files built with debug information can be "
                                 "followed (build every file with -O0 -g)")


def elf(wide, big, kind, headers):
    """An ELF file's header and program headers, as a linker writes them:
    64-bit or 32-bit, big or little endian, of a type, with program headers
    of the types given."""
    order = ">" if big else "<"
    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    if wide:
        head = ident + struct.pack(order + "HHIQQQIHHHHHH", kind, 62, 1, 0x1040, 64, 0, 0, 64, 56, len(headers),
                                   64, 0, 0)
        return head + b"".join(struct.pack(order + "IIQQQQQQ", h, 4, 0, 0, 0, 0, 0, 8) for h in headers)
    head = ident + struct.pack(order + "HHIIIIIHHHHHH", kind, 40, 1, 0x1040, 52, 0, 0, 52, 32, len(headers),
                               40, 0, 0)
    return head + b"".join(struct.pack(order + "IIIIIIII", h, 0, 0, 0, 0, 0, 4, 4) for h in headers)


class Relocated(unittest.TestCase):
    def setUp(self):
        self.program = os.path.join(os.environ.get("TMPDIR", "/tmp"), "story-test-elf-%d" % os.getpid())

    def tearDown(self):
        if os.path.exists(self.program):
            os.unlink(self.program)

    def test_a_program_that_relocates_itself(self):
        # A static PIE applies its own relocations in its C library's
        # start-up: no loader has by its entry point.
        pie, executable = 3, 2
        phdr, interp, load, dynamic = 6, 3, 1, 2
        # (what the file is, its bytes, whether it relocates itself)
        table = [
            ("a PIE, loaded", elf(True, False, pie, [phdr, interp, load, dynamic]), False),
            ("a static PIE", elf(True, False, pie, [load, load, dynamic]), True),
            ("not position independent, loaded", elf(True, False, executable, [phdr, interp, load]), False),
            ("static, not position independent", elf(True, False, executable, [load, load]), False),
            ("a 32-bit static PIE", elf(False, False, pie, [load, dynamic]), True),
            ("a 32-bit PIE, loaded", elf(False, False, pie, [phdr, interp, load]), False),
            ("a big-endian static PIE", elf(True, True, pie, [load, dynamic]), True),
            ("a big-endian PIE, loaded", elf(True, True, pie, [interp, load]), False),
            ("no ELF file", b"#!/bin/sh\nexit 0\n" + bytes(64), False),
            ("a header cut short", elf(True, False, pie, [load])[:40], False),
            ("a static PIE's program headers cut short", elf(True, False, pie, [load, load, dynamic])[:64 + 100],
             False),
        ]
        for name, data, itself in table:
            with self.subTest(name):
                with open(self.program, "wb") as f:
                    f.write(data)
                self.assertIs(story.relocates_itself(self.program), itself)
        with self.subTest("no file"):
            os.unlink(self.program)
            self.assertIs(story.relocates_itself(self.program), False)


class Events(unittest.TestCase):
    def test_sentences(self):
        one = {"savedfunc": "myfunc"}
        table = [
            ({"kind": "start", "slots": {"savedfunc": "0"}}, "savedfunc at start: 0"),
            ({"kind": "start", "slots": {"a": "0", "b": "f"}}, "a at start: 0\nb at start: f"),
            ({"kind": "start", "slots": {}}, None),
            ({"kind": "call", "function": "myfunc", "args": {"value": 0}, "caller": "init", "via": "func",
              "slots": {"savedfunc": "0"}}, "myfunc(0) called by init through func, savedfunc holds 0"),
            ({"kind": "call", "function": "myfunc", "args": {"value": 1}, "caller": "init",
              "via": "savedfunc", "slots": one},
             "myfunc(1) called by init through savedfunc, savedfunc holds myfunc"),
            ({"kind": "call", "function": "init", "args": {"func": "myfunc"}, "caller": "main", "via": None,
              "slots": {"savedfunc": "0"}}, "init(myfunc) called by main by name, savedfunc holds 0"),
            ({"kind": "call", "function": "goodbye", "args": {}, "caller": "the C library (exit)",
              "via": None, "slots": {}}, "goodbye() called by the C library (exit)"),
            ({"kind": "call", "function": "add", "args": {"ctx": "&total", "value": 2}, "caller": "main",
              "via": "?", "slots": {"a": "add", "table[1]": "0"}},
             "add(&total, 2) called by main, a holds add, table[1] holds 0"),
            ({"kind": "write", "name": "savedfunc", "by": "init", "old": "0", "new": "myfunc"},
             "savedfunc written by init: 0 -> myfunc"),
            ({"kind": "read", "name": "hook.fn", "by": "main", "slot": "myfunc"},
             "hook.fn read by main: myfunc"),
            ({"kind": "signal", "signal": "SIGSEGV", "function": None, "caller": "init",
              "slots": {"savedfunc": "0"}}, "SIGSEGV in a call made by init, savedfunc holds 0"),
            # A signal's handler is called by the signal, by no name; its own calls in its handler.
            ({"kind": "call", "function": "on_usr1", "args": {"sig": 10}, "caller": "the signal SIGUSR1",
              "via": None, "signal": "SIGUSR1", "slots": one},
             "on_usr1(10) called by the signal SIGUSR1, savedfunc holds myfunc"),
            ({"kind": "call", "function": "myfunc", "args": {"value": 1}, "caller": "on_usr1",
              "via": "savedfunc", "signal": "SIGUSR1", "slots": one},
             "myfunc(1) called by on_usr1 through savedfunc, in the handler of SIGUSR1, savedfunc holds myfunc"),
            ({"kind": "signal", "signal": "SIGABRT", "function": "myfunc", "caller": "init",
              "slots": {"savedfunc": "0"}}, "SIGABRT in myfunc, savedfunc holds 0"),
            ({"kind": "exit", "slots": one, "by": "init"}, "savedfunc at exit: myfunc"),
            ({"kind": "unwatched", "slots": ["sf", "t[4]"], "why": "w"}, "not watched: sf, t[4] (w)"),
            ({"kind": "end", "status": 0}, None),
        ]
        for event, said in table:
            with self.subTest(kind=event["kind"], said=said):
                self.assertEqual(story.sentence(event), said)

    def test_readable_names(self):
        # (a debugger's demangled name, the line the function starts at, as a learner reads it)
        table = [
            ("myfunc(int)", 22, "myfunc"),
            ("myfunc", 22, "myfunc"),
            ("::myfunc(int)", 22, "myfunc"),  # lldb's spelling of a static function
            ("ns::S::f(int) const", 3, "ns::S::f"),
            ("(anonymous namespace)::f()", 3, "f"),
            ("f<int>(int)", 3, "f<int>"),
            ("S::operator()(int)", 3, "S::operator()"),
            # A lambda, its operator() and its invoker alike, from g++, clang and lldb.
            ("main::{lambda(int)#1}::operator()(int) const", 32, "lambda in main (line 32)"),
            ("init(void (*)(int))::{lambda(int)#1}::_FUN(int)", 14, "lambda in init (line 14)"),
            ("main::$_1::__invoke(int)", 32, "lambda in main (line 32)"),
            ("init(void (*)(int))::$_0::operator()(int) const", 14, "lambda in init (line 14)"),
            ("main::'lambda'(int)::operator()(int) const", 32, "lambda in main (line 32)"),
            ("{lambda(int)#1}::operator()(int) const", 5, "lambda (line 5)"),
        ]
        for raw, line, name in table:
            with self.subTest(raw):
                self.assertEqual(story.readable(raw, line), name)

    def test_functions_not_followed(self):
        # (name, the compiler's own)
        table = [
            ("main::{lambda(int)#1}::operator void (*)(int)() const", True),
            ("main::$_1::operator void (*)(int)() const", True),
            ("_GLOBAL__sub_I_main()", True),
            ("__static_initialization_and_destruction_0(int, int)", True),
            ("__cxx_global_var_init.1", True),
            ("main::{lambda(int)#1}::_FUN(int)", False),
            ("main::$_1::__invoke(int)", False),
            ("main::{lambda(int)#1}::operator()(int) const", False),
            ("myfunc(int)", False),
            ("S::operator==(S const&)", False),
        ]
        for name, compilers in table:
            with self.subTest(name):
                self.assertEqual(story.compilers(name), compilers)

    def test_where_a_call_is_told(self):
        # (line entries' starts, parameters, the stop): past the prologue where
        # there are parameters to read; else at once, as a function with no
        # prologue (arm64's leaf at -O0) has its second entry past a store.
        table = [
            ([0x10, 0x18, 0x24], True, 0x18),
            ([0x10, 0x18, 0x24], False, 0x10),
            ([0x10, 0x24], False, 0x10),   # hand_over on arm64: its store, then }
            ([0x10], True, 0x10),
            ([0x08, 0x10, 0x18], True, 0x18),  # an entry of another function before it
            ([0x24, 0x18, 0x10], True, 0x18),  # in no order, as lldb's adapter keeps them (a set)
        ]
        for starts, parameters, stop in table:
            with self.subTest(starts=starts, parameters=parameters):
                self.assertEqual(story.call_stop(0x10, starts, parameters), stop)

    def test_the_c_library_as_caller(self):
        # (the names the debugger gave, newest first, the caller told)
        table = [
            (["qsort@plt", "msort_with_tmp", "__GI___qsort_r"], "the C library (qsort)"),
            (["__run_exit_handlers", "__GI_exit", "__libc_start_call_main"], "the C library (exit)"),
            (["", "__run_exit_handlers", "exit"], "the C library (exit)"),
            (["__a", "__b"], "the C library"),
            ([], "the C library"),
        ]
        for names, caller in table:
            with self.subTest(names):
                self.assertEqual(story.library(names), caller)

    def test_the_cxx_library_as_caller(self):
        # (the oldest frame of the headers' code, as gdb and lldb name it, the caller told)
        table = [
            ("std::sort<int*, bool (*)(int, int)>", "the C++ library (std::sort)"),
            ("void std::sort<int*, bool (*)(int, int)>(int*, int*, bool (*)(int, int))",
             "the C++ library (std::sort)"),
            ("std::for_each<int const*, void (*)(int)>", "the C++ library (std::for_each)"),
            # lldb's spelling of a function that returns a function pointer.
            ("void (*std::for_each<int const*, void (*)(int)>(int const*, int const*, void (*)(int)))(int)",
             "the C++ library (std::for_each)"),
            ("int* std::transform<int*, int*, int (*)(int)>(int*, int*, int*, int (*)(int))",
             "the C++ library (std::transform)"),
            ("void std::__1::sort<int*, bool (*)(int, int)>(int*, int*, bool (*)(int, int))",
             "the C++ library (std::sort)"),
            ("__gnu_cxx::__ops::_Iter_comp_iter<bool (*)(int, int)>::operator()<int*, int*>",
             "the C++ library (__gnu_cxx::__ops::_Iter_comp_iter::operator())"),
            ("", "the C++ library"),
        ]
        for name, caller in table:
            with self.subTest(name):
                self.assertEqual(story.cxx_library(name), caller)
        # Told as the C library's: no "by name", though no pointer was read.
        self.assertEqual(story.sentence({"kind": "call", "function": "show", "args": {"value": 1},
                                         "caller": "the C++ library (std::for_each)", "via": None, "slots": {}}),
                         "show(1) called by the C++ library (std::for_each)")

    def test_the_programs_own_files(self):
        # (a source file, the program's units' files, whether it is the program's own)
        units = ["/home/l/lab/main.cpp", "/home/l/lab/src/other.cpp"]
        table = [
            ("/home/l/lab/main.cpp", True),
            ("/home/l/lab/src/other.cpp", True),
            ("/home/l/lab/handlers.hpp", True),  # a learner's header beside the source
            ("/home/l/lab/include/h.hpp", True),
            ("/home/l/lab/./src/../main.cpp", True),
            ("/usr/include/c++/12/bits/stl_algo.h", False),
            ("/usr/lib/llvm-19/include/c++/v1/__algorithm/sort.h", False),
            ("/home/l/lab2/main.cpp", False),
            ("/home/l", False),
            (None, False),
        ]
        for path, own in table:
            with self.subTest(path):
                self.assertEqual(story.own_file(path, units), own)
        # A unit at the root or in no folder makes no folder the program's.
        self.assertFalse(story.own_file("/usr/include/stdio.h", ["/main.cpp"]))
        self.assertFalse(story.own_file("stdio.h", ["main.cpp"]))

    def test_statics_named_apart(self):
        # Two files' statics of one name: each with its file, in address
        # order, whichever order the debugger found them in.
        fp = ("function pointer",)
        found = {("slot", 0x4020): ("/l/b.cpp", fp, 8), ("here", 0x4010): ("/l/a.cpp", fp, 8),
                 ("slot", 0x4018): ("a.cpp", fp, 8)}
        self.assertEqual(list(story.statics_named(found).items()),
                         [("here", (0x4010, fp, 8)), ("slot (a.cpp)", (0x4018, fp, 8)),
                          ("slot (b.cpp)", (0x4020, fp, 8))])
        self.assertEqual(story.statics_named(dict(reversed(list(found.items())))), story.statics_named(found))

    def test_learners_code_without_debug_information(self):
        # (the name of a function without debug information, whether it is a learner's)
        table = [
            ("fire(int)", True),
            ("hand_over", True),
            ("ns::fire(int)", True),
            ("__aeabi_idiv", False),
            ("__udivti3", False),
            ("_Unwind_Resume", False),
            ("std::__throw_bad_alloc()", False),
            ("__gnu_cxx::__verbose_terminate_handler()", False),
        ]
        for name, learners in table:
            with self.subTest(name):
                self.assertEqual(story.untold(name), learners)


def listings():
    """The real listings of tests/calls.txt, by (architecture, debugger,
    compiler, program, function): [(address, length, text)]."""
    found, now = {}, None
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "calls.txt")) as f:
        for line in f.read().split("\n"):
            if line.startswith("=== "):
                now = found.setdefault(tuple(line[4:].split()), [])
            elif line and not line.startswith("#"):
                address, length, text = line.split(" ", 2)
                now.append((int(address, 16), int(length), text))
    return found


LISTINGS = listings()
FP = ("function pointer",)


def pointer(kind, size=8):
    return ("pointer", kind, size)


class Frame:
    """One caller's frame, as a fake adapter reads it: its code, registers,
    variables and the memory; names, the functions by their addresses."""

    def __init__(self, code, registers=None, variables=(), memory=None, names=None):
        self.listing, self.registers = code, dict(registers or {})
        self.vars, self.memory, self.names = list(variables), dict(memory or {}), dict(names or {})

    def code(self, i):
        return self.listing

    def register(self, i, name):
        return self.registers.get(name)

    def variables(self, i):
        return self.vars

    def read(self, address, size):
        return self.memory.get(address)

    def name_at(self, address):
        return self.names.get(address, "?")


class Through(unittest.TestCase):
    """A call's way, read from the call instruction its return address names."""

    def way(self, arch, code, pc, called, frame, statics):
        mask = getattr(story.DECODERS[arch], "mask", story.MASK)
        return story.through(called, story.Code(arch, code).call(pc), story.Place(frame, 0, statics, mask))

    def test_real_callers(self):
        # Each frame's base or stack pointer at 0x7000, the slots where the
        # listing's program keeps them.
        base = 0x7000
        struct = ("struct", [("on_click", 0, FP, 8)])
        handlers = {0x1139: "hello", 0x1160: "bye", 0x11b0: "the_slot", 0x11c0: "the_handler"}
        # (listing, the frame, the statics, [(return address, the function called, (via, via_slot))])
        table = [
            # The lesson's init: through its parameter, then through the slot.
            (("x86-64", "gdb", "g++", "lesson", "init"),
             Frame(None, {"rbp": base}, [("func", base - 8, FP, 8)]), {"savedfunc": (0x4090, FP, 8)},
             [(0x11df, "myfunc", ("func", None)), (0x11f8, "myfunc", ("savedfunc", None)),
              (0x1206, "myfunc", ("savedfunc", None))]),
            (("x86-64", "lldb", "clang++", "lesson", "init"),
             Frame(None, {"rbp": base}, [("func", base - 8, FP, 8)]), {"savedfunc": (0x4058, FP, 8)},
             [(0x129f, "myfunc", ("func", None)), (0x12b5, "myfunc", ("savedfunc", None))]),
            # Two calls on one line, two slots that hold the same handler: each by its instruction.
            (("x86-64", "lldb", "clang++", "one_line", "main"), Frame(None), {"a": (0x4020, FP, 8), "b": (0x4028, FP, 8)},
             [(0x1176, "hello", ("b", None)), (0x1181, "hello", ("a", None))]),
            (("x86-64", "gdb", "g++", "name_and_slot", "main"), Frame(None, names={0x1139: "h"}),
             {"a": (0x4020, FP, 8)}, [(0x11a3, "h", (None, None)), (0x11b1, "hello", ("a", None))]),
            # Through a pointer to the slot, and a pointer to that.
            (("x86-64", "gdb", "g++", "through_pointer", "main"),
             Frame(None, {"rbp": base}, [("p", base - 16, pointer(FP), 8), ("s", base - 8, pointer(pointer(FP)), 8)],
                   {base - 16: 0x4020, base - 8: base - 16, 0x4020: 0x1139}),
             {"slot": (0x4020, FP, 8)}, [(0x1197, "hello", ("*p", "slot")), (0x11a8, "hello", ("**s", "slot"))]),
            (("x86-64", "lldb", "clang++", "through_pointer", "main"),
             Frame(None, {"rbp": base}, [("p", base - 16, pointer(FP), 8), ("s", base - 24, pointer(pointer(FP)), 8)],
                   {base - 16: 0x4020, base - 24: base - 16, 0x4020: 0x11a0}),
             {"slot": (0x4020, FP, 8)}, [(0x117b, "hello", ("*p", "slot")), (0x1189, "hello", ("**s", "slot"))]),
            # What a function returned: the pointer to the slot, or the handler.
            (("x86-64", "gdb", "g++", "returned", "main"), Frame(None, names={0x1160: "the_slot", 0x116d: "the_handler"}),
             {"slot": (0x4020, FP, 8)},
             [(0x1191, "the_slot", (None, None)), (0x119b, "hello", ("*the_slot()", None)),
              (0x11a7, "hello", ("the_handler()", None))]),
            (("x86-64", "lldb", "clang++", "returned", "main"), Frame(None, names=handlers), {"slot": (0x4020, FP, 8)},
             [(0x1169, "hello", ("*the_slot()", None)), (0x1175, "hello", ("the_handler()", None))]),
            # A conditional's two ways, in a register (g++) or through a place of the compiler's own (clang).
            (("x86-64", "gdb", "g++", "conditional", "main"),
             Frame(None, {"rbp": base}, [("argc", base - 0x14, ("other",), 4)], names={0x1139: "hello", 0x1160: "bye"}),
             {}, [(0x11bd, "hello", (story.CONDITIONAL, None))]),
            (("x86-64", "lldb", "clang++", "conditional", "main"),
             Frame(None, {"rbp": base}, [("argc", base - 8, ("other",), 4), ("late", base - 0x11, ("other",), 1)],
                   names={0x11d0: "hello", 0x11a0: "bye"}),
             {}, [(0x1197, "hello", (story.CONDITIONAL, None))]),
            # std::function's operator(), called on the slot, called the lambda.
            (("x86-64", "gdb", "g++", "function", "main"), Frame(None, names={0x17da: "std::function<void (int)>::operator()"}),
             {"savedfunc": (0x4060, ("std::function",), 32)}, [(0x11c0, "lambda in main (line 13)", ("savedfunc", None))]),
            (("x86-64", "lldb", "clang++", "function", "main"), Frame(None, names={0x17b0: "std::function<void (int)>::operator()"}),
             {"savedfunc": (0x4050, ("std::function",), 32)}, [(0x120f, "lambda in main (line 13)", ("savedfunc", None))]),
            # A reference to a struct of file scope: its member, and the slot it is.
            (("x86-64", "gdb", "g++", "reference", "press"),
             Frame(None, {"rbp": base}, [("b", base - 8, ("reference", struct, 8), 8), ("n", base - 12, ("other",), 4)],
                   {base - 8: 0x4040}),
             {"ok": (0x4040, struct, 8)}, [(0x1181, "clicked", ("b.on_click", "ok.on_click"))]),
            (("x86-64", "lldb", "g++", "table", "main"), Frame(None), {"table": (0x4030, ("array", 2, FP, 8), 16)},
             [(0x11b5, "goodbye", ("table[1]", None)), (0x11c3, "hello", ("table[0]", None))]),
            (("x86-64", "gdb", "clang++", "member", "main"), Frame(None), {"hook": (0x4020, ("struct", [("fn", 0, FP, 8)]), 8)},
             [(0x1168, "hello", ("hook.fn", None))]),
            # arm64: the frame's places from sp or x29, a static's page by adrp
            # (gdb names its address, lldb its count of pages from the pc's).
            (("aarch64", "gdb", "g++", "through_pointer", "main"),
             Frame(None, {"sp": base}, [("p", base + 16, pointer(FP), 8), ("s", base + 24, pointer(pointer(FP)), 8)],
                   {base + 16: 0x20040, base + 24: base + 16, 0x20040: 0x7a8}),
             {"slot": (0x20040, FP, 8)}, [(0x810, "hello", ("*p", "slot")), (0x824, "hello", ("**s", "slot"))]),
            (("aarch64", "lldb", "clang++", "through_pointer", "main"),
             Frame(None, {"sp": base}, [("p", base + 16, pointer(FP), 8), ("s", base + 8, pointer(pointer(FP)), 8)],
                   {base + 16: 0x20040, base + 8: base + 16, 0x20040: 0x860}),
             {"slot": (0x20040, FP, 8)}, [(0x834, "hello", ("*p", "slot")), (0x848, "hello", ("**s", "slot"))]),
            (("aarch64", "lldb", "g++", "conditional", "main"),
             Frame(None, {"sp": base}, [("argc", base + 28, ("other",), 4)], names={0x7a8: "hello", 0x7d0: "bye"}),
             {}, [(0x844, "hello", (story.CONDITIONAL, None))]),
            (("aarch64", "gdb", "clang++", "conditional", "main"),
             Frame(None, {"sp": base, "x29": base + 0x20}, [("argc", base + 0x18, ("other",), 4),
                                                             ("late", base + 0x13, ("other",), 1)],
                   names={0x884: "hello", 0x858: "bye"}),
             {}, [(0x848, "hello", (story.CONDITIONAL, None))]),
            (("aarch64", "lldb", "clang++", "function", "main"),
             Frame(None, {"sp": base, "x29": base + 0x20}, [("calls", base + 0x18, ("other",), 4)],
                   {base: 0x20070}, {0x1070: "std::function<void (int)>::operator()"}),
             {"savedfunc": (0x20070, ("std::function",), 32)}, [(0xb2c, "lambda in main (line 13)", ("savedfunc", None))]),
            (("aarch64", "gdb", "clang++", "local_copy", "main"),
             Frame(None, {"sp": base, "x29": base + 0x20}, [("f", base + 16, FP, 8)], {base + 16: 0x840}),
             {"savedfunc": (0x20040, FP, 8)}, [(0x824, "myfunc", ("f", None)), (0x830, "myfunc", ("f", None))]),
            (("aarch64", "lldb", "g++", "returned", "main"), Frame(None, names={0x7d0: "the_slot", 0x7dc: "the_handler"}),
             {"slot": (0x20040, FP, 8)},
             [(0x808, "the_slot", (None, None)), (0x814, "hello", ("*the_slot()", None)),
              (0x824, "hello", ("the_handler()", None))]),
            (("aarch64", "lldb", "clang++", "reference", "press"),
             Frame(None, {"sp": base, "x29": base + 0x20}, [("b", base + 0x18, ("reference", struct, 8), 8)],
                   {base + 0x18: 0x20040}),
             {"ok": (0x20040, struct, 8)}, [(0x88c, "clicked", ("b.on_click", "ok.on_click"))]),
            # 32-bit ARM: g++'s Thumb-2 from r7, clang's ARM from sp or r11; a
            # static, or a function's address, by a word of the literal pool
            # (memory here) added to the pc; a Thumb function's address odd,
            # and one below the pc wrapping at 32 bits.
            (("arm", "gdb", "g++", "lesson", "init"),
             Frame(None, {"r7": base, "sp": base}, [("func", base + 4, FP, 4)],
                   {base + 4: 0x761, 0x754: 0x1936, 0x758: 0x192e, 0x75c: 0x1924}),
             {"savedfunc": (0x2068, FP, 4)},
             [(0x72c, "myfunc", ("func", None)), (0x73e, "myfunc", ("savedfunc", None)),
              (0x748, "myfunc", ("savedfunc", None)),
              # The return address as lr holds it, its lowest bit set for Thumb.
              (0x749, "myfunc", ("savedfunc", None))]),
            (("arm", "lldb", "clang++", "lesson", "init"),
             Frame(None, {"sp": base, "r11": base + 8}, [("func", base + 4, FP, 4)],
                   {base + 4: 0x910, 0x900: 0x1774, 0x904: 0x1788, 0x908: 0x1794}),
             {"savedfunc": (0x2064, FP, 4)},
             [(0x8c0, "myfunc", ("func", None)), (0x8e4, "myfunc", ("savedfunc", None)),
              (0x8f8, "myfunc", ("savedfunc", None))]),
            (("arm", "lldb", "g++", "through_pointer", "main"),
             Frame(None, {"r7": base, "sp": base}, [("p", base, pointer(FP, 4), 4), ("s", base + 4, pointer(pointer(FP, 4), 4), 4)],
                   {base: 0x2040, base + 4: base, 0x2040: 0x565, 0x5bc: 0x1ab0, 0x5c0: 0x1aa6}),
             {"slot": (0x2040, FP, 4)}, [(0x5a6, "hello", ("*p", "slot")), (0x5b0, "hello", ("**s", "slot"))]),
            (("arm", "gdb", "clang++", "through_pointer", "main"),
             Frame(None, {"sp": base, "r11": base + 16}, [("p", base + 8, pointer(FP, 4), 4),
                                                         ("s", base + 4, pointer(pointer(FP, 4), 4), 4)],
                   {base + 8: 0x2040, base + 4: base + 8, 0x2040: 0x634, 0x628: 0x44, 0x62c: 0x1a48, 0x630: 0x1a64}),
             {"slot": (0x2040, FP, 4)}, [(0x608, "hello", ("*p", "slot")), (0x61c, "hello", ("**s", "slot"))]),
            (("arm", "gdb", "g++", "conditional", "main"),
             Frame(None, {"r7": base, "sp": base}, [("argc", base + 4, ("other",), 4), ("late", base + 15, ("other",), 1)],
                   {0x5d8: 0xffffffbf, 0x5dc: 0xffffff99}, {0x565: "hello", 0x585: "bye"}),
             {}, [(0x5ce, "hello", (story.CONDITIONAL, None))]),
            (("arm", "lldb", "clang++", "conditional", "main"),
             Frame(None, {"sp": base, "r11": base + 24}, [("argc", base + 16, ("other",), 4),
                                                         ("late", base + 11, ("other",), 1)],
                   {0x634: 0x50, 0x638: 0x34}, {0x668: "hello", 0x63c: "bye"}),
             {}, [(0x628, "hello", (story.CONDITIONAL, None))]),
            (("arm", "gdb", "g++", "returned", "main"), Frame(None, names={0x5ac: "the_slot", 0x5c4: "the_handler"}),
             {"slot": (0x2040, FP, 4)},
             [(0x5ee, "the_slot", (None, None)), (0x5f6, "hello", ("*the_slot()", None)),
              (0x600, "hello", ("the_handler()", None))]),
            (("arm", "lldb", "clang++", "reference", "press"),
             Frame(None, {"sp": base, "r11": base + 16}, [("b", base + 12, ("reference", ("struct", [("on_click", 0, FP, 4)]), 4), 4)],
                   {base + 12: 0x2040}),
             {"ok": (0x2040, ("struct", [("on_click", 0, FP, 4)]), 4)}, [(0x684, "clicked", ("b.on_click", "ok.on_click"))]),
            (("arm", "lldb", "g++", "local_copy", "main"),
             Frame(None, {"r7": base, "sp": base}, [("f", base + 4, FP, 4)], {base + 4: 0x565}),
             {"savedfunc": (0x2040, FP, 4)}, [(0x5a2, "myfunc", ("f", None)), (0x5a8, "myfunc", ("f", None))]),
            (("arm", "gdb", "clang++", "one_line", "main"), Frame(None, {"sp": base, "r11": base + 8}, memory={
                0x62c: 0x1a28, 0x630: 0x1a40}), {"a": (0x2040, FP, 4), "b": (0x2044, FP, 4)},
             [(0x60c, "hello", ("b", None)), (0x620, "hello", ("a", None))]),
        ]
        for key, frame, statics, calls in table:
            frame.listing = LISTINGS[key]
            for pc, called, way in calls:
                with self.subTest(listing=" ".join(key), pc=hex(pc)):
                    self.assertEqual(self.way(key[0], frame.listing, pc, called, frame, statics), way)

    def test_rules(self):
        # Listings written by hand, for what no shape's code does: (what
        # the case is, the instructions, the function called, the way).
        base = 0x7000
        frame = Frame(None, {"rbp": base, "sp": base, "r11": base}, [("f", base - 8, FP, 8), ("g", base, FP, 8)],
                      {base - 8: 0x1139, base - 0x20: 0x1139, base - 0x14: 1}, {0x1139: "hello", 0x1200: "pick"})
        slot = {"low": (0xf07, FP, 8), "table": (0x4020, ("array", 2, FP, 8), 16)}
        table = [
            ("a value moved between registers", "x86-64",
             ["mov rdx, qword ptr [rbp - 0x8]", "mov rax, rdx", "call rax"], ("f", None)),
            ("gdb's displacement, sign-extended", "x86-64",
             ["mov    rax,QWORD PTR [rip+0xffffffffffffff00]", "call   rax"], ("low", None)),
            ("a call between the load and the call: what it returned", "x86-64",
             ["mov rax, qword ptr [rbp - 0x8]", "call 0x1200", "call rax"], ("pick()", None)),
            ("the register's low byte written after the load", "x86-64",
             ["mov rax, qword ptr [rbp - 0x8]", "mov al, 0x1", "call rax"], ("?", None)),
            ("an instruction the rules do not read", "x86-64",
             ["mov rax, qword ptr [rbp - 0x8]", "pop rax", "call rax"], ("?", None)),
            ("a place of the compiler's own, nothing stored there", "x86-64",
             ["mov rax, qword ptr [rbp - 0x20]", "call rax"], ("?", None)),
            ("a place of the compiler's own, one value stored there", "x86-64",
             ["mov rax, qword ptr [rbp - 0x8]", "mov qword ptr [rbp - 0x20], rax", "mov rax, qword ptr [rbp - 0x20]",
              "call rax"], ("f", None)),
            ("an address the code holds", "x86-64", ["mov eax, 0x1139", "call rax"], ("&hello", None)),
            # table[i](i), the index's value read when called: gdb writes the
            # scale after the register, lldb before it.
            ("an element by its index, gdb", "x86-64",
             ["mov    eax,DWORD PTR [rbp-0x14]", "cdqe", "lea    rdx,[rax*8+0x0]", "lea    rax,[rip+0x3004]",
              "mov    rdx,QWORD PTR [rdx+rax*1]", "call   rdx"], ("table[1]", None)),
            ("an element by its index, lldb", "x86-64",
             ["mov eax, dword ptr [rbp - 0x14]", "cdqe", "lea rdx, [8*rax]", "lea rax, [rip + 0x3004]",
              "mov rdx, qword ptr [rdx + rax]", "call rdx"], ("table[1]", None)),
            ("a direct call of another function, on no std::function", "x86-64",
             ["lea rdi, [rbp - 0x8]", "call 0x1200"], ("?", None)),
            ("arm64: the value through a register of the frame's", "aarch64",
             ["ldr x8, [sp, #-8]", "mov x1, x8", "blr x1"], ("f", None)),
            ("arm64: a load whose base is written back", "aarch64",
             ["ldr x8, [sp, #-8]!", "blr x8"], ("f", None)),
            ("arm64: a post-indexed load, from the base as it was", "aarch64",
             ["ldr x8, [sp], #16", "blr x8"], ("g", None)),
            # 32-bit ARM, in ARM's encoding (each instruction 4 bytes).
            ("arm: gcc's ARM mode, its frame's base named fp", "arm",
             ["ldr\tr3, [fp, #-8]", "blx\tr3"], ("f", None)),
            ("arm: a static by movw and movt", "arm",
             ["movw r3, #0xf07", "movt r3, #0x0", "ldr r3, [r3]", "blx r3"], ("low", None)),
            ("arm: the older call, mov lr, pc and a jump", "arm",
             ["ldr r3, [r11, #-0x8]", "mov lr, pc", "bx r3"], ("f", None)),
            ("arm: a load done only where its condition holds", "arm",
             ["ldr r3, [sp]", "cmp r0, #0", "ldrne r3, [r11, #-0x8]", "blx r3"], (story.CONDITIONAL, None)),
            ("arm: a post-indexed load, from the base as it was", "arm",
             ["ldr r3, [sp], #4", "blx r3"], ("g", None)),
            ("arm: a call between the load and the call", "arm",
             ["ldr r0, [r11, #-0x8]", "bl 0x1200", "blx r0"], ("pick()", None)),
        ]
        for case, arch, texts, way in table:
            code, at = [], 0x1000
            for text in texts:
                length = 7 if arch == "x86-64" else 4
                code.append((at, length, text))
                at += length
            with self.subTest(case):
                self.assertEqual(self.way(arch, code, at, "hello", frame, slot), way)
        # No call ends at the return address: nothing tells.
        self.assertEqual(self.way("x86-64", [(0x1000, 2, "call rax")], 0x1004, "hello", frame, slot), ("?", None))

    def test_a_long_function_read_at_once(self):
        # Each load before the call is read only where it writes what is
        # followed: otherwise every address asks after its registers in turn,
        # and a function of a few hundred loads takes minutes.
        for arch, body, tail in [
                ("aarch64", ["ldr x1, [x2, #8]", "ldr x2, [x1, #16]", "str x3, [x1, #8]", "ldr x8, [sp, #16]"],
                 ["ldr x8, [sp, #-8]", "blr x8"]),
                ("x86-64", ["mov rdx, qword ptr [rcx + 0x8]", "mov rcx, qword ptr [rdx + 0x10]",
                            "mov qword ptr [rdx], rcx"], ["mov rax, qword ptr [rbp - 0x8]", "call rax"])]:
            code = [(0x1000 + 4 * n, 4, text) for n, text in enumerate(body * 100 + tail)]
            frame = Frame(code, {"rbp": 0x7000, "sp": 0x7000}, [("f", 0x7000 - 8, FP, 8)])
            began = time.monotonic()
            with self.subTest(arch):
                self.assertEqual(self.way(arch, code, code[-1][0] + 4, "hello", frame, {}), ("f", None))
                self.assertLess(time.monotonic() - began, 5)

    def test_readings_alike_in_both_debuggers(self):
        # gdb's and lldb's text of one program's code read alike, origin for origin.
        pairs = [(a, b) for a in LISTINGS for b in LISTINGS
                 if a[0] == b[0] and a[1] == "gdb" and b[1] == "lldb" and a[2:] == b[2:]]
        self.assertTrue(pairs, "tests/calls.txt holds no program in both debuggers")
        for gdb_key, lldb_key in pairs:
            with self.subTest(" ".join(gdb_key)):
                read = [story.Code(k[0], LISTINGS[k]) for k in (gdb_key, lldb_key)]
                calls = [[code.call(insn.end) for insn in code.insns] for code in read]
                self.assertEqual(calls[0], calls[1])



class Invokers(unittest.TestCase):
    """A lambda's invoker is known by its code, whatever a compiler names it."""

    # Written by hand, in gdb's spelling of Debian 13's g++ 14 on arm64: a
    # function that gives the lambda the closure in its frame.
    ARM64_RELAY = [(0x7a8, 4, "stp\tx29, x30, [sp, #-32]!"), (0x7ac, 4, "mov\tx29, sp"),
                   (0x7b0, 4, "str\tw0, [sp, #28]"), (0x7b4, 4, "add\tx0, sp, #0x18"),
                   (0x7b8, 4, "ldr\tw1, [sp, #28]"), (0x7bc, 4, "bl\t0x780 <operator()(int) const>"),
                   (0x7c0, 4, "nop"), (0x7c4, 4, "ldp\tx29, x30, [sp], #32"), (0x7c8, 4, "ret")]
    # x86-64 code that is no invoker, written for the rules: two calls of
    # the lambda, and one call of a function that is no lambda's.
    TWICE = [(0x1165, 1, "push rbp"), (0x1166, 3, "mov rbp, rsp"), (0x1175, 5, "mov edi, 0x0"),
             (0x117a, 5, "call 0x113a"), (0x117f, 5, "mov edi, 0x0"), (0x1184, 5, "call 0x113a"),
             (0x1189, 1, "leave"), (0x118a, 1, "ret")]
    OTHER = [(0x1165, 1, "push rbp"), (0x1166, 3, "mov rbp, rsp"), (0x1175, 5, "mov edi, 0x0"),
             (0x117a, 5, "call 0x1200"), (0x117f, 1, "leave"), (0x1180, 1, "ret")]

    def test_by_their_code(self):
        g_lambda = "main::{lambda(int)#1}::operator()(int) const"
        c_lambda = "main::$_0::operator()(int) const"
        g_held = "relay(int)::{lambda(int)#1}::operator()(int) const"
        c_held = "relay(int)::$_0::operator()(int) const"
        # Names no compiler gave an invoker: one within the closure, and
        # names with none (a learner's own function of g++'s name, say).
        renamed_g = "main::{lambda(int)#1}::__static_call_invoker(int)"
        renamed_c = "main::$_0::__static_call_invoker(int)"
        bare = ("_FUN(int)", "relay(int)")
        both = ("gdb", "lldb")
        # (architecture, the function's code, the lambda's start and name,
        # the names the function is tried by, whether it is the invoker)
        table = [(key[0], LISTINGS[key], lam, lambda_name, names, invoker)
                 for key, lam, lambda_name, names, invoker in
                 # Calls made on no object: invokers, by any name.
                 [(("x86-64", d, "g++", "lambda_slot", "_FUN"), 0x113a, g_lambda,
                   ("main::{lambda(int)#1}::_FUN(int)", renamed_g) + bare, True) for d in both]
                 + [(("x86-64", d, "clang++", "lambda_slot", "__invoke"), 0x11c0, c_lambda,
                     ("main::$_0::__invoke(int)", renamed_c) + bare, True) for d in both]
                 + [(("arm", d, "g++", "lambda_slot", "_FUN"), 0x564, g_lambda,
                     ("main::{lambda(int)#1}::_FUN(int)", renamed_g) + bare, True) for d in both]
                 + [(("arm", d, "clang++", "lambda_slot", "__invoke"), 0x660, c_lambda,
                     ("main::$_0::__invoke(int)", renamed_c) + bare, True) for d in both]
                 + [(("aarch64", "gdb", "g++", "lambda_slot", "_FUN"), 0x7a8, g_lambda,
                     ("main::{lambda(int)#1}::_FUN(int)", renamed_g) + bare, True)]
                 # clang 19's invoker gives an object of its frame: an
                 # invoker where it is named within the lambda's closure.
                 + [(("aarch64", "gdb", "clang++", "lambda_slot", "__invoke"), 0x880, c_lambda,
                     ("main::$_0::__invoke(int)", renamed_c), True)]
                 + [(("aarch64", "gdb", "clang++", "lambda_slot", "__invoke"), 0x880, c_lambda, bare, False)]
                 # A function that calls a lambda it holds, on its closure
                 # in its frame: no invoker, whatever its name.
                 + [(("x86-64", d, c, "lambda_relay", "relay"), lam, held,
                     bare + ("main::{lambda(int)#1}::_FUN(int)", "main::$_0::__invoke(int)"), False)
                    for d in both for c, lam, held in (("g++", 0x113a, g_held), ("clang++", 0x1190, c_held))]
                 + [(("arm", d, c, "lambda_relay", "relay"), lam, held,
                     bare + ("main::{lambda(int)#1}::_FUN(int)", "main::$_0::__invoke(int)"), False)
                    for d in both for c, lam, held in (("g++", 0x58c, g_held), ("clang++", 0x608, c_held))]
                 + [(("aarch64", "gdb", "clang++", "lambda_relay", "relay"), 0x840, c_held,
                     bare + ("main::$_0::__invoke(int)",), False)]]
        table += [
            ("aarch64", self.ARM64_RELAY, 0x780, g_held, bare + ("main::{lambda(int)#1}::_FUN(int)",), False),
            ("x86-64", self.TWICE, 0x113a, g_lambda, ("main::{lambda(int)#1}::_FUN(int)",) + bare, False),
            ("x86-64", self.OTHER, 0x1200, "hello(int)", ("main::{lambda(int)#1}::_FUN(int)",) + bare, False),
        ]
        for arch, code, lam, lambda_name, names, invoker in table:
            start = code[0][0]
            for name in names:
                with self.subTest(arch=arch, at=hex(start), name=name, lam=lambda_name):
                    functions = {start: (name, code), lam: (lambda_name, [(lam, 1, "ret")])}
                    self.assertEqual(story.invokers(arch, functions), {start: lam} if invoker else {})
        # The lambda itself is no invoker of its own, and where the rules
        # read no instructions none is found.
        self.assertEqual(story.invokers("x86-64", {0x113a: (g_lambda, self.TWICE)}), {})
        self.assertEqual(story.invokers("mips", {0x1165: ("main::{lambda(int)#1}::_FUN(int)", self.TWICE),
                                                 0x113a: (g_lambda, [])}), {})


class Arguments(unittest.TestCase):
    """A call's arguments in the order the function declares them, an unnamed one in its place."""

    def test_in_order(self):
        base = 0x7000
        h_gdb = LISTINGS["x86-64", "gdb", "g++", "unnamed", "h"]
        h_lldb = LISTINGS["x86-64", "lldb", "clang++", "unnamed", "h"]
        # A lambda's operator(): its closure comes first, in rdi.
        lam = [(0x1000, 1, "push rbp"), (0x1001, 3, "mov rbp, rsp"), (0x1004, 4, "mov qword ptr [rbp - 0x8], rdi"),
               (0x1008, 3, "mov dword ptr [rbp - 0xc], esi"), (0x100b, 3, "mov eax, dword ptr [rbp - 0xc]")]
        # A double comes in a register of another kind: its place is not told.
        real = [(0x1000, 1, "push rbp"), (0x1001, 3, "mov rbp, rsp"), (0x1004, 5, "movsd qword ptr [rbp - 0x8], xmm0"),
                (0x1009, 3, "mov dword ptr [rbp - 0xc], edi"), (0x100c, 3, "mov eax, dword ptr [rbp - 0xc]")]
        arm = [(0x800, 4, "sub\tsp, sp, #0x20"), (0x804, 4, "str\tw0, [sp, #28]"), (0x808, 4, "str\tw1, [sp, #24]"),
               (0x80c, 4, "str\tw2, [sp, #20]"), (0x810, 4, "ldr\tw0, [sp, #28]")]
        named = [("a", base - 4, 1), ("c", base - 12, 3)]
        # (what the case is, architecture, the parameters read, the arguments told)
        table = [
            ("gdb, g++: the unnamed one in its place", "x86-64",
             story.Parameters(named, 3, 0, h_gdb, 0x114a, {"rbp": base}.get), {"a": 1, "2": "unknown", "c": 3}),
            ("lldb, clang++", "x86-64",
             story.Parameters(named, 3, 0, h_lldb, 0x1181, {"rbp": base}.get), {"a": 1, "2": "unknown", "c": 3}),
            ("the closure first, left out", "x86-64",
             story.Parameters([("v", base - 12, 5)], 1, 1, lam, 0x100b, {"rbp": base}.get), {"v": 5}),
            ("a place not told: the named ones first, in the debugger's order", "x86-64",
             story.Parameters([("n", base - 12, 2)], 2, 0, real, 0x100c, {"rbp": base}.get), {"n": 2, "2": "unknown"}),
            ("arm64, from the stack pointer", "aarch64",
             story.Parameters([("a", base + 28, 1), ("c", base + 20, 3)], 3, 0, arm, 0x810, {"sp": base}.get),
             {"a": 1, "2": "unknown", "c": 3}),
            ("armhf, gdb and lldb, g++'s Thumb-2 from r7", "arm",
             story.Parameters([("a", base + 12, 1), ("c", base + 4, 3)], 3, 0,
                              LISTINGS["arm", "gdb", "g++", "unnamed", "h"], 0x598, {"r7": base}.get),
             {"a": 1, "2": "unknown", "c": 3}),
            ("lldb", "arm",
             story.Parameters([("a", base + 12, 1), ("c", base + 4, 3)], 3, 0,
                              LISTINGS["arm", "lldb", "g++", "unnamed", "h"], 0x598, {"r7": base}.get),
             {"a": 1, "2": "unknown", "c": 3}),
            ("no code to read", "x86-64", story.Parameters(named, 3), {"a": 1, "c": 3, "3": "unknown"}),
        ]
        for case, arch, parameters, told in table:
            with self.subTest(case):
                self.assertEqual(list(story.arguments(arch, parameters).items()), list(told.items()))

    def test_each_function_read_once(self):
        # Its first instructions are read once, by where its call stops; the
        # places each call, from the frame as it is then.
        code = LISTINGS["x86-64", "gdb", "g++", "unnamed", "h"]
        read, real = [], story.Code
        prologues = {}
        try:
            story.Code = lambda arch, instructions: read.append(arch) or real(arch, instructions)
            for base in (0x7000, 0x6000):
                named = [("a", base - 4, 1), ("c", base - 12, 3)]
                parameters = story.Parameters(named, 3, 0, code, 0x114a, {"rbp": base}.get)
                self.assertEqual(story.arguments("x86-64", parameters, prologues), {"a": 1, "2": "unknown", "c": 3})
        finally:
            story.Code = real
        self.assertEqual((read, list(prologues)), (["x86-64"], [0x114a]))


class Values(unittest.TestCase):
    """Each value in the core's words, from the typed reading an adapter gives."""

    class Program:
        # One page of memory, the next not mapped: a read that runs into it fails whole.
        page = bytearray(4096)
        for at, data in ((0, b"two\nlines, \"quoted\"\0"), (0x100, b"tab\there, \x01, \xc3\xbc\0"),
                         (4096 - 11, b"to the end\0")):
            page[at:at + len(data)] = data

        def read(self, address, size):
            if 0x5000 <= address and address + size <= 0x6000:
                return bytes(self.page[address - 0x5000:address - 0x5000 + size])
            return None

        def name_at(self, address):
            return {0x1139: "hello"}.get(address, "?")

        def function_at(self, address):
            return {0x1139: "hello"}.get(address)

        def variables(self):
            return [("savedfunc", 0x4010), ("count", 0x7ffc)]

        def machine(self):
            return "i386:x86-64", 8

    class Even(Program):
        # A function whose code starts at 0x1138, on the machine given.
        def __init__(self, arch):
            self.arch = arch

        def function_at(self, address):
            return {0x1138: "hello"}.get(address)

        def machine(self):
            return self.arch, 4

    def test_a_thumb_functions_address(self):
        # Its lowest bit set names the function on 32-bit ARM (Thumb code),
        # and nothing on another machine.
        table = [("armv7", 0x1139, "&hello"), ("arm", 0x1138, "&hello"), ("armv7", 0x113a, "a pointer"),
                 ("i386:x86-64", 0x1139, "a pointer"), ("aarch64", 0x1139, "a pointer")]
        for arch, address, words in table:
            with self.subTest(arch=arch, address=address):
                self.assertEqual(story.formatted(("pointer", address), self.Even(arch)), words)

    def test_words(self):
        def double(x):
            return ("float", struct.pack("<d", x))
        point = ("struct", [("x", ("int", 2)), ("y", double(0.25))])
        # (the reading, the words)
        table = [
            (("int", -3), -3),
            (("char", 0x78), "'x'"),
            (("char", 0x0a), "'\\n'"),
            (("char", 0x27), "'\\''"),
            (("char", 0xff), "'\\xff'"),
            (double(1.5), 1.5),
            (("float", struct.pack("<f", 0.1)), 0.1),
            (double(float("inf")), "inf"),
            (double(float("nan")), "nan"),
            (("float", b"\0" * 16), "unknown"),  # a long double: not read
            (("string", 0x5000), '"two\\nlines, \\"quoted\\""'),
            (("string", 0x5100), '"tab\\there, \\x01, \u00fc"'),
            (("string", 0x6000 - 11), '"to the end"'),  # at a page's end
            (("string", 0x9000), "unknown"),
            (("string", 0), "0"),
            (("function", 0x1139), "hello"),
            (("function", 0), "0"),
            (("pointer", 0x4010), "&savedfunc"),
            (("pointer", 0x7ffc), "&count"),
            (("pointer", 0x1139), "&hello"),
            (("pointer", 0x7f0000), "a pointer"),
            (("reference", 0x7ffc), "count"),
            (("reference", 0x7f0000), "a reference"),
            (point, "{x = 2, y = 0.25}"),
            (("struct", [("p", point), ("name", ("string", 0x5000))]),
             '{p = {x = 2, y = 0.25}, name = "two\\nlines, \\"quoted\\""}'),
            (("array", [("int", n) for n in range(12)]), "{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...}"),
            (("unknown",), "unknown"),
        ]
        for reading, words in table:
            with self.subTest(reading=reading):
                said = story.formatted(reading, self.Program())
                self.assertEqual((type(said), said), (type(words), words))
                self.assertNotIn("\n", json.dumps(said))


class Slots(unittest.TestCase):
    def test_the_parts_that_hold_a_callback(self):
        fp = ("function pointer",)
        table = [
            ("savedfunc", fp, 8, [("savedfunc", 0)], []),
            ("table", ("array", 3, fp, 8), 24, [("table[0]", 0), ("table[1]", 8), ("table[2]", 16)], []),
            ("hook", ("struct", [("fn", 0, fp, 8), ("n", 8, ("other",), 4), ("ctx", 16, ("other",), 8)]),
             24, [("hook.fn", 0)], []),
            ("hooks", ("array", 2, ("struct", [("n", 0, ("other",), 4), ("fn", 8, fp, 8)]), 16), 32,
             [("hooks[0].fn", 8), ("hooks[1].fn", 24)], []),
            ("sf", ("std::function",), 32, [], ["sf"]),
            ("ctx", ("other",), 8, [], []),  # a void *: a value, not a slot
        ]
        for name, kind, size, watched, unwatchable in table:
            with self.subTest(name):
                self.assertEqual(story.slots_of(name, kind, size), (watched, unwatchable))

    def test_std_function_in_either_library(self):
        # Each library's name for the class, as gdb and lldb give it, and
        # the library's own classes within it, which are no std::function.
        table = [
            ("std::function<void (int)>", True),  # libstdc++
            ("std::__1::function<void (int)>", True),  # libc++, its ABI's inline namespace
            ("const std::__1::function<void (int)>", True),
            ("const std::function<void(int)>", True),
            ("std::__1::__function::__value_func<void (int)>", False),
            ("std::_Function_base", False),
            ("std::function_ref<void (int)>", False),
            ("my::function<void (int)>", False),
            ("", False),
            (None, False),
        ]
        for name, expected in table:
            with self.subTest(name):
                self.assertEqual(story.std_function(name), expected)

    def test_as_many_watched_as_the_machine_watches(self):
        fp = ("function pointer",)
        statics = {"e": (40, fp, 8), "t": (0, ("array", 2, fp, 8), 16), "c": (16, fp, 8),
                   "d": (24, fp, 8), "sf": (48, ("std::function",), 32), "ctx": (80, ("other",), 8)}
        self.assertEqual(story.planned("x86-64", statics),
                         ([("t[0]", 0), ("t[1]", 8), ("c", 16), ("d", 24)], ["sf", "e"],
                          story.NOT_A_POINTER + "; " + story.MORE_THAN_WATCHED % 4))
        self.assertEqual(story.planned("arm", {"c": (16, fp, 8), "d": (8, fp, 8)}),
                         ([("d", 8)], ["c"], story.MORE_THAN_WATCHED % 1))
        self.assertEqual(story.planned("aarch64", {"ctx": (80, ("other",), 8)}), ([], [], ""))


class Made(unittest.TestCase):
    """Who made a call, and how, from the frames older than it."""

    class Frames(Frame):
        def __init__(self, frames, lines, called, code, pc, **reading):
            super().__init__(code, **reading)
            self.seen, self.lines, self.called, self.at = frames, lines, called, pc

        def frames(self):
            return iter(self.seen)

        def line(self, i):
            return self.lines[i]

        def called_there(self, i):
            return self.called

        def pc(self, i):
            return self.at

    def test_callers(self):
        lesson = LISTINGS["x86-64", "gdb", "g++", "lesson", "init"]
        init = {"registers": {"rbp": 0x7000}, "variables": [("func", 0x7000 - 8, FP, 8)]}
        statics = {"savedfunc": (0x4090, FP, 8), "sf": (0x4020, ("std::function",), 32)}
        lam = "main::{lambda(int)#1}::_FUN(int)"
        # main's call of init, and init's call of std::function's operator() on sf.
        main = [(0x1000, 5, "call 0x1150")]
        on_sf = [(0x1000, 7, "lea rdi, [rip + 0x3019]"), (0x1007, 5, "call 0x1300")]
        names = {0x1150: "init", 0x1300: "std::function<void (int)>::operator()"}
        # (the called function, the older frames, their lines, what the call
        # instruction names, the caller's code and pc, (caller, via, line, via_slot))
        table = [
            ("myfunc", [("init", "init(void (*)(int))", False, "init"), ("main", "main", False, "main")],
             [15, 32], "", lesson, 0x11df, ("init", "func", 15, None)),
            ("myfunc", [("init", "init(void (*)(int))", False, "init")], [17], "", lesson, 0x11f8,
             ("init", "savedfunc", 17, None)),
            ("init", [("main", "main", False, "main")], [32], "", main, 0x1005, ("main", None, 32, None)),
            # Past the lambda's invoker (none of the program's own, as the
            # adapters give it) and std::function's code, to the caller.
            ("lambda in main (line 17)", [(None, lam, False, "_FUN"),
                                          (None, None, False, "std::__invoke_impl"), ("init", "init", False, "init")],
             [18, 200, 18], "", on_sf, 0x100c, ("init", "sf", 18, None)),
            # The C library calls back: the function main called names it.
            ("cmp", [(None, None, True, "msort_with_tmp"), (None, None, True, "__GI___qsort_r"),
                     ("main", "main", False, "main")], [0, 0, 9], "qsort@plt", main, 0x1005,
             ("the C library (qsort)", None, 9, None)),
            # The C++ library's code calls back: its oldest frame, which main
            # called by name on no std::function, names it.
            ("show", [(None, None, False, "__gnu_cxx::__ops::_Iter_comp_iter<bool (*)(int, int)>::operator()"),
                      (None, None, False, "void (*std::for_each<int*, void (*)(int)>(int*, int*, "
                                          "void (*)(int)))(int)"),
                      ("main", "main", False, "main")], [0, 0, 32], "", main, 0x1005,
             ("the C++ library (std::for_each)", None, 32, None)),
            # After main has returned: the first public function of the C library's.
            ("goodbye", [(None, None, True, "__run_exit_handlers"), (None, None, True, "__GI_exit"),
                         (None, None, False, "_start")], [0, 0, 0], "", main, 0x1005,
             ("the C library (exit)", None, None, None)),
            ("f", [(None, None, False, "_start")], [0], "", main, 0x1005, ("?", "?", None, None)),
        ]
        for called, frames, lines, named, code, pc, said in table:
            with self.subTest(called=called, said=said):
                found = self.Frames(frames, lines, named, code, pc, names=names, **init)
                self.assertEqual(story.made(called, found, "x86-64", statics), said)
        # Where the rules read no call instructions, the way is not known.
        found = self.Frames([("init", "init", False, "init")], [15], "", lesson, 0x11df, **init)
        self.assertEqual(story.made("myfunc", found, "arm", statics), ("init", "?", 15, None))

    def test_each_call_read_once(self):
        # The rules' reading of a call instruction is kept by its return address.
        lesson = LISTINGS["x86-64", "gdb", "g++", "lesson", "init"]
        found = self.Frames([("init", "init", False, "init")], [15], "", lesson, 0x11df,
                            registers={"rbp": 0x7000}, variables=[("func", 0x7000 - 8, FP, 8)])
        read = []
        found.code = lambda i: read.append(i) or lesson
        calls = {}
        for _ in range(3):
            self.assertEqual(story.made("myfunc", found, "x86-64", {}, calls), ("init", "func", 15, None))
        self.assertEqual(read, [0])
        self.assertEqual(list(calls), [0x11df])


class Told(unittest.TestCase):
    """A Story's events, from the adapters' calls, as they are written."""

    def setUp(self):
        self.read, self.written = os.pipe()
        self.out = story.OUT
        story.OUT = self.written

    def tearDown(self):
        story.OUT = self.out
        os.close(self.written)
        os.close(self.read)

    def events(self):
        os.close(self.written)
        self.written = os.open(os.devnull, os.O_WRONLY)
        with os.fdopen(os.dup(self.read)) as f:
            return [json.loads(line) for line in f]

    def test_a_run(self):
        tale = story.Story("i386:x86-64", 8)
        tale.start({"savedfunc": "0"})
        tale.call("init", {"func": "myfunc"}, "main", None, {"savedfunc": "0"})
        tale.access("savedfunc", "myfunc", [("init", "mov QWORD PTR [rip+0x2ea6],rax", 16)])
        # A call through the slot stops at the function called, before any
        # instruction of its own: the caller's call made the read.
        tale.access("savedfunc", "myfunc", [("myfunc", None, None), ("init", "call QWORD PTR [rip+0x2e91]", 17)])
        tale.call("myfunc", {"value": 1}, "init", "savedfunc", {"savedfunc": "myfunc"})
        tale.access("savedfunc", "0", [("main", "mov QWORD PTR [rip+0x2e91],0x0", 30)])
        tale.exit({"savedfunc": "0"}, None)
        tale.ended(status=0)
        told = self.events()
        self.assertEqual([e["kind"] for e in told], ["start", "call", "write", "read", "call", "write", "exit", "end"])
        self.assertEqual((told[2]["by"], told[2]["old"], told[2]["new"]), ("init", "0", "myfunc"))
        self.assertEqual((told[3]["by"], told[3]["slot"]), ("init", "myfunc"))
        self.assertEqual((told[5]["by"], told[5]["old"], told[5]["new"]), ("main", "myfunc", "0"))
        self.assertEqual((told[4]["value"], told[4]["via"], told[4]["slot"]), (1, "savedfunc", "myfunc"))
        self.assertIsNone(told[1]["value"])  # a pointer is no integer argument

    def test_no_instruction_is_a_fault_said(self):
        tale = story.Story("aarch64", 8)
        with self.assertRaises(story.Failed) as said:
            tale.access("hook.fn", "f", [("main", None, None), ("?", None, None)])
        self.assertIn("hook.fn", str(said.exception))
        with self.assertRaises(story.Failed) as said:
            tale.access("hook.fn", "f", [("main", "add x0, x0, #1", 3)])
        self.assertIn("cannot tell whether main reads or writes hook.fn", str(said.exception))

    def test_cut(self):
        # Whoever read the story has gone: nothing more is written, and the run ends quietly.
        tale = story.Story("i386:x86-64", 8)
        os.close(self.read)
        self.read = os.open(os.devnull, os.O_RDONLY)
        signal = __import__("signal")
        old = signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        try:
            tale.start({"savedfunc": "0"})
            self.assertTrue(tale.cut)
            tale.call("myfunc", {"value": 0}, "init", "func", {"savedfunc": "0"})
        finally:
            signal.signal(signal.SIGPIPE, old)

    def test_internal_errors_are_told_as_such(self):
        said = []
        write = story.os.write
        story.os.write = lambda fd, data: said.append(data.decode())
        try:
            story.fail(story.Failed("the program has no savedfunc"))
            try:
                {}["x"]
            except KeyError as e:
                story.fail(e)
        finally:
            story.os.write = write
        self.assertEqual(said[0], "walkthrough: the program has no savedfunc\n")
        self.assertTrue(said[1].startswith("walkthrough: internal error: KeyError: 'x' (story_test.py:"),
                        said[1])


# A program as a fake adapter gives it: the lesson's, its functions at
# these addresses, its slot at SLOT.
SOURCE = """static void (*savedfunc)(int);
static void myfunc(int value) { }
static void init(void (*func)(int)) {
    func(0);
    savedfunc = func;
    savedfunc(1);
}
int main(void) {
    init(myfunc);
}
"""
SLOT, MYFUNC, INIT, MAIN = 0x4010, 0x1130, 0x1150, 0x1190
# Where each line starts, a call's breakpoint among them; the end's
# breakpoint, on _exit, and the watch's id, as the fake gives them.
LINES = {4: 0x1160, 5: 0x1168, 6: 0x1170, 9: 0x119c}
END, WATCH = "_exit", "watch savedfunc"
FUNCTIONS = {MYFUNC: "myfunc", INIT: "init", MAIN: "main"}
CODE_END = 0x11c0


def function_at(pc):
    """The function whose code holds pc, or None."""
    starts = [start for start in FUNCTIONS if start <= pc < CODE_END]
    return FUNCTIONS[max(starts)] if starts else None


# Each call's instruction in SOURCE, by the line that makes it: init's
# through its parameter and through the slot, main's of init by name.
BASE = 0x7000
CALLS = {4: [(0x1160, 4, "mov rax, qword ptr [rbp - 0x8]"), (0x1164, 2, "call rax")],
         6: [(0x1170, 7, "mov rax, qword ptr [rip + 0x2e99]"), (0x1177, 2, "call rax")],
         9: [(0x11a0, 5, "call 0x%x" % INIT)]}


class Older:
    """The frames older than a call's, as made() asks after them."""

    def __init__(self, frames, held):
        self.seen, self.held = frames, held

    def frames(self):
        return [(f, f, False, f) for f, _ in self.seen]

    def line(self, i):
        return self.seen[i][1]

    def called_there(self, i):
        return ""

    def code(self, i):
        return CALLS[self.line(i)]

    def pc(self, i):
        return CALLS[self.line(i)][-1][0] + CALLS[self.line(i)][-1][1]

    def register(self, i, name):
        return BASE if name == "rbp" else None

    def variables(self, i):
        return [("func", BASE - 8, ("function pointer",), 8)] if self.seen[i][0] == "init" else []

    def read(self, address, size):
        return {BASE - 8: MYFUNC}.get(address)

    def name_at(self, address):
        return function_at(address) or "?"


class Fake:
    """An adapter without a debugger: each stop is given as a state of the
    program (what the slot holds, the frames, what stopped it), and every
    primitive the driver calls is logged."""

    def __init__(self, states, source):
        self.states = list(states)
        self.source_path = source
        self.now = {}
        self.log = []
        self.placed = []
        self.entry_at = None
        self.file = "/nonexistent/program"
        self.arch = ("i386:x86-64", 8)

    def __getattr__(self, name):
        # What the program is, for the driver's setting up; logged.
        facts = {
            "path": lambda: self.file,
            "facts": lambda: {"main": story.Function(True), "init": story.Function(True),
                              "myfunc": story.Function(True)},
            "machine": lambda: self.arch,
            "disassembly": lambda flavor: None,
            "start": lambda output: None,
            "entry": lambda: self.entry_at,
            "statics": lambda: {"savedfunc": (SLOT, ("function pointer",), 8)},
            "source": lambda: self.source_path,
            "watch": lambda name, address, size: WATCH,
            "followed": lambda: [("myfunc", MYFUNC + 4), ("init", LINES[4])],
            "break_at": self.break_at,
            "break_on": lambda function: function,
            "line_starts": lambda: set(LINES.values()),
            "delete": lambda number: None,
            "signals": lambda names: None,
            "kill": lambda: None,
        }
        if name not in facts:
            raise AttributeError(name)

        def logged(*args):
            self.log.append(name)
            return facts[name](*args)
        return logged

    def read(self, address, size):
        # The C library's restorer at RESTORER (mov rax, 15; syscall), else nothing.
        code = bytes.fromhex("48c7c00f0000000f05")
        return code[:size] if address == RESTORER else None

    def break_at(self, pc):
        """A breakpoint's id: its address, and how many were set there before it."""
        self.placed.append(pc)
        return (pc, self.placed.count(pc) - 1)

    def resume(self):
        self.log.append("resume")
        if not self.states:
            raise AssertionError("resumed after the last stop")
        self.now = self.states.pop(0)
        return self.now["stop"]

    def read_pointer(self, address):
        self.assert_slot(address)
        return self.now.get("slot", 0)

    def assert_slot(self, address):
        if address != SLOT:
            raise AssertionError("read at 0x%x" % address)

    def name_at(self, pc):
        return function_at(pc) or "?"

    def in_function(self, pc):
        return function_at(pc) is not None

    def pcs(self):
        return self.now["pcs"]

    def stack(self):
        # Each frame's pc and stack pointer, and its function where it is the program's.
        return self.now.get("stack") or [(pc, 0, function_at(pc), "") for pc in self.now["pcs"]]

    def arguments(self):
        return story.Parameters([(name, None, shown) for name, shown in self.now["args"].items()],
                                len(self.now["args"]))

    def older(self, name):
        slot = self.now.get("slot", 0)
        return Older(self.now["older"], function_at(slot) if slot else "0")

    def frames_now(self):
        return self.now["frames"]

    def where(self):
        # Fresh each time, as a debugger's frames are.
        return [dict(f) for f in self.now.get("where", [])]

    def exit_by(self):
        return self.now.get("by")


def frame(function, line, **params):
    return {"function": function, "line": line, "params": params}


# The stops of the lesson's run, each a state of the program.
# A call's breakpoint is set before a line's at the same address.
CALL_INIT = {"stop": story.Stop(breakpoints=[(LINES[4], 0)], pc=LINES[4]), "args": {"func": "myfunc"},
             "older": [("main", 9)], "where": [frame("init", 4, func="myfunc"), frame("main", 9)]}
CALL_MYFUNC = {"stop": story.Stop(breakpoints=[(MYFUNC + 4, 0)], pc=MYFUNC + 4), "args": {"value": 0},
               "older": [("init", 4), ("main", 9)]}
WRITE = {"stop": story.Stop(counts={WATCH: 1}, pc=LINES[6]), "slot": MYFUNC,
         "frames": [("init", "mov QWORD PTR [rip+0x2ea6],rax", 5), ("main", None, None)]}
EXIT = {"stop": story.Stop(breakpoints=[END], pc=0x7f00), "slot": MYFUNC, "by": None}
ENDED = {"stop": story.Stop(status=0)}
# A call of the C library's that starts a child process, by main at line 9,
# and one the C library makes within it.
FORK = {"stop": story.Stop(breakpoints=["fork"], pc=0x7f10), "older": [("main", 9)], "by": "main"}
SYSTEM = {"stop": story.Stop(breakpoints=["system"], pc=0x7f20), "older": [("main", 9)], "by": "main"}
SPAWNED = {"stop": story.Stop(breakpoints=["posix_spawn"], pc=0x7f30), "older": [("system", 4), ("main", 9)],
           "by": "main"}
EXIT_3 = {"stop": story.Stop(status=3)}


# A call through the null pointer, and its handler's call: the signal's own
# frame, then the frame it stopped, at pc 0.
SEGV = {"stop": story.Stop(signal="SIGSEGV", pc=0), "pcs": [0, INIT + 8],
        "stack": [(0, 0x178, None, ""), (INIT + 8, 0x180, "init", "")]}
# The C library's restorer, the code a handler returns to.
RESTORER = 0x7f80
HANDLER = dict(CALL_MYFUNC, stack=[(MYFUNC + 4, 0x100, "myfunc", ""), (0x7f00, 0x108, None, "")] + SEGV["stack"])


def stopped(state, **changed):
    state = dict(state, **changed)
    state["stop"] = story.Stop(**dict(vars(state["stop"]), **changed.pop("stop_as", {})))
    return state


class Driven(Told):
    """The one run loop, story.Driver, on stops a fake adapter gives."""

    def setUp(self):
        super().setUp()
        self.source = os.path.join(os.environ.get("TMPDIR", "/tmp"), "story_test.%d.c" % os.getpid())
        with open(self.source, "w") as f:
            f.write(SOURCE)
        self.trace = os.environ.pop("WALKTHROUGH_TRACE", None)

    def tearDown(self):
        os.unlink(self.source)
        if self.trace is not None:
            os.environ["WALKTHROUGH_TRACE"] = self.trace
        else:
            os.environ.pop("WALKTHROUGH_TRACE", None)
        super().tearDown()

    def drive(self, states, trace=False, entry=None, at=None, machine=None, program=None):
        """The events, the failure and the primitives called of a run of
        states; entry is the program's entry point, at the pcs it starts at,
        machine the debugger's (architecture, pointer size), program the
        file's bytes."""
        if trace:
            os.environ["WALKTHROUGH_TRACE"] = "1"
        else:
            os.environ.pop("WALKTHROUGH_TRACE", None)
        fake = Fake(states, self.source)
        fake.entry_at = entry
        fake.arch = machine or fake.arch
        if program is not None:
            fake.file = self.source + ".program"
            with open(fake.file, "wb") as f:
                f.write(program)
        if at is not None:
            fake.now = {"pcs": at}
        failed = None
        try:
            story.drive(fake)
        except story.Failed as e:
            failed = str(e)
        finally:
            if program is not None:
                os.unlink(fake.file)
        return [self.summary(e) for e in self.events()], failed, fake.log

    @staticmethod
    def summary(event):
        """An event by its kind and what tells it apart, without a trace's stack."""
        keys = {"call": ("function", "caller", "via"), "write": ("name", "by", "old", "new"),
                "read": ("name", "by", "slot"), "exit": ("slots", "by"), "signal": ("signal", "function", "caller"),
                "end": ("status", "signal"), "step": ("line",), "start": ("slots",), "cut": ("after",),
                "fork": ("by", "call")}
        return (event["kind"],) + tuple(event.get(k) for k in keys.get(event["kind"], ()))

    def test_stops(self):
        start = ("start", {"savedfunc": "0"})
        # (what the case is, tracing, the stops, the events told, the failure said)
        table = [
            ("a call stop", False, [CALL_INIT, ENDED],
             [start, ("call", "init", "main", None), ("end", 0, None)], None),
            ("a call through a parameter", False, [CALL_MYFUNC, ENDED],
             [start, ("call", "myfunc", "init", "func"), ("end", 0, None)], None),
            ("an access stop", False, [WRITE, ENDED],
             [start, ("write", "savedfunc", "init", "0", "myfunc"), ("end", 0, None)], None),
            # Told by its instruction, not by a change of value, as both
            # debuggers' watches of reads and writes stop at it.
            ("a store of the value the slot held already: a write too", False,
             [WRITE, stopped(WRITE, stop_as={"counts": {WATCH: 2}}), ENDED],
             [start, ("write", "savedfunc", "init", "0", "myfunc"),
              ("write", "savedfunc", "init", "myfunc", "myfunc"), ("end", 0, None)], None),
            ("a watch's count that has not grown is no access", False,
             [WRITE, stopped(EXIT, stop_as={"counts": {WATCH: 1}}), ENDED],
             [start, ("write", "savedfunc", "init", "0", "myfunc"), ("exit", {"savedfunc": "myfunc"}, None),
              ("end", 0, None)], None),
            # lldb 19 on arm64: the breakpoint alone is the stop's reason.
            ("a watch hit reported only by its count, at a call", False,
             [stopped(CALL_MYFUNC, slot=MYFUNC, stop_as={"counts": {WATCH: 1}},
                      frames=[("myfunc", None, None), ("init", "call QWORD PTR [rip+0x2e91]", 6)],
                      older=[("init", 6), ("main", 9)]), ENDED],
             [start, ("read", "savedfunc", "init", "myfunc"), ("call", "myfunc", "init", "savedfunc"),
              ("end", 0, None)], None),
            ("a trace's line stop that is also a call: one record", True,
             [stopped(CALL_INIT, stop_as={"breakpoints": [(LINES[4], 1), (LINES[4], 0)]}),
              {"stop": story.Stop(breakpoints=[(LINES[5], 0)], pc=LINES[5]),
               "where": [frame("init", 5, func="myfunc"), frame("main", 9)]}, ENDED],
             [start, ("call", "init", "main", None), ("step", 5), ("end", 0, None)], None),
            # x86-64 stops once the access is done, perhaps on the next line.
            ("a trace's access stop at a line's start: the line's step too", True,
             [stopped(WRITE, where=[frame("init", 6, func="myfunc"), frame("main", 9)]), ENDED],
             [start, ("write", "savedfunc", "init", "0", "myfunc"), ("step", 6), ("end", 0, None)], None),
            ("a trace's access stop within a line: no step", True,
             [stopped(WRITE, stop_as={"pc": LINES[5] + 4}, where=[frame("init", 6, func="myfunc"), frame("main", 9)]),
              ENDED],
             [start, ("write", "savedfunc", "init", "0", "myfunc"), ("end", 0, None)], None),
            ("the end's breakpoint, then the exit", False, [EXIT, ENDED],
             [start, ("exit", {"savedfunc": "myfunc"}, None), ("end", 0, None)], None),
            ("an exit status other than 0", False, [EXIT_3],
             [start, ("end", 3, None)], "the program exited with status 3"),
            ("a signal, in a call through a bad pointer, then the end", False,
             [SEGV, {"stop": story.Stop(killed="SIGSEGV")}],
             [start, ("signal", "SIGSEGV", None, "init"), ("exit", {"savedfunc": "0"}, None),
              ("end", None, "SIGSEGV")], "the program was killed by SIGSEGV"),
            ("a signal in a function of the program's", False,
             [{"stop": story.Stop(signal="SIGABRT", pc=MYFUNC + 8), "pcs": [MYFUNC + 8]},
              {"stop": story.Stop(killed="SIGABRT")}],
             [start, ("signal", "SIGABRT", "myfunc", "?"), ("exit", {"savedfunc": "0"}, None),
              ("end", None, "SIGABRT")], "the program was killed by SIGABRT"),
            # In the C library's raise: told as a call the program's newest frame made.
            ("a signal in the C library", False,
             [{"stop": story.Stop(signal="SIGUSR1", pc=0x7f00), "pcs": [0x7f00, 0x7f40],
               "stack": [(0x7f00, 0x100, None, ""), (0x7f40, 0x140, None, ""), (INIT + 8, 0x180, "init", "")]},
              {"stop": story.Stop(killed="SIGUSR1")}],
             [start, ("signal", "SIGUSR1", None, "init"), ("exit", {"savedfunc": "0"}, None),
              ("end", None, "SIGUSR1")], "the program was killed by SIGUSR1"),
            # lldb 14 tells a death by a signal as an exit with its number:
            # gone without passing END once given a signal, it was killed.
            ("a signal, then an exit that never passed END", False,
             [SEGV, {"stop": story.Stop(status=11)}],
             [start, ("signal", "SIGSEGV", None, "init"), ("exit", {"savedfunc": "0"}, None),
              ("end", None, "SIGSEGV")], "the program was killed by SIGSEGV"),
            # A handler's call: the frame the signal stopped is among its
            # older ones, past the signal's own; its calls in turn are
            # told with the signal too. Then the program ends as it does.
            ("a signal handled, and the program's end", False,
             [SEGV, HANDLER, dict(CALL_MYFUNC, stack=[(MYFUNC + 4, 0xd0, "myfunc", "")] + HANDLER["stack"]),
              EXIT, ENDED],
             [start, ("signal", "SIGSEGV", None, "init"), ("call", "myfunc", "the signal SIGSEGV", None),
              ("call", "myfunc", "init", "func"), ("exit", {"savedfunc": "myfunc"}, None), ("end", 0, None)],
             None),
            # Where the unwinding ends at the code the handler returns to
            # (lldb 19 on 32-bit ARM): that code tells the handler's call.
            ("a signal handled, unwound only to its return", False,
             [SEGV, dict(CALL_MYFUNC, stack=[(MYFUNC + 4, 0x100, "myfunc", ""), (RESTORER, 0x108, None, "")]),
              EXIT, ENDED],
             [start, ("signal", "SIGSEGV", None, "init"), ("call", "myfunc", "the signal SIGSEGV", None),
              ("exit", {"savedfunc": "myfunc"}, None), ("end", 0, None)], None),
            # The same place, but no longer under the handler's frames: a call as any other.
            ("a call once the handler has returned", False,
             [SEGV, dict(CALL_MYFUNC, stack=[(MYFUNC + 4, 0xd0, "myfunc", ""), (INIT + 8, 0x180, "init", "")]),
              EXIT, ENDED],
             [start, ("signal", "SIGSEGV", None, "init"), ("call", "myfunc", "init", "func"),
              ("exit", {"savedfunc": "myfunc"}, None), ("end", 0, None)], None),
            ("a child process started: told once, by the call that started it", False, [FORK, ENDED],
             [start, ("fork", "main", "fork"), ("end", 0, None)], None),
            ("a child process started within the call told: not told again", False, [SYSTEM, SPAWNED, ENDED],
             [start, ("fork", "main", "system"), ("end", 0, None)], None),
            ("another from the same place, as in a loop: told again", False, [FORK, FORK, ENDED],
             [start, ("fork", "main", "fork"), ("fork", "main", "fork"), ("end", 0, None)], None),
            ("another from elsewhere, once the one told has returned: told", False,
             [SYSTEM, stopped(FORK, older=[("init", 6), ("main", 4)], by="init"), ENDED],
             [start, ("fork", "main", "system"), ("fork", "init", "fork"), ("end", 0, None)], None),
            ("two of the calls at one stop: the one listed first", False,
             [stopped(FORK, stop_as={"breakpoints": ["_Fork", "fork"]}), ENDED],
             [start, ("fork", "main", "fork"), ("end", 0, None)], None),
            ("a stop for a reason none of ours", False,
             [{"stop": story.Stop(foreign=True, pc=0x7f00)}], [start], "the program stopped before it ended"),
            ("a breakpoint none of ours", False,
             [{"stop": story.Stop(breakpoints=[(0x7f00, 0)], pc=0x7f00)}], [start],
             "the program stopped before it ended"),
        ]
        for case, trace, states, told, failed in table:
            with self.subTest(case):
                try:
                    events, said, log = self.drive(states, trace)
                    self.assertEqual(events, told)
                    self.assertEqual(said, failed)
                    # Each debugger is set to stop for the same signals and give them on.
                    self.assertEqual(log.count("signals"), 1, log)
                finally:
                    os.close(self.written)
                    os.close(self.read)
                    self.read, self.written = os.pipe()
                    story.OUT = self.written

    def test_run_on_to_the_entry_point(self):
        # The slots at start are read once the loader has relocated them,
        # at the program's entry point, and watched from there on: no store
        # of the loader's is told.
        loader, entry = 0x7f001000, 0x1040
        at_entry = {"stop": story.Stop(breakpoints=[(entry, 0)], pc=entry), "slot": MYFUNC}
        start = ("start", {"savedfunc": "myfunc"})
        x86, arm = ("i386:x86-64", 8), ("arm", 4)
        # A static PIE starts at its entry point, and is relocated by its C
        # library's start-up: it runs on to its .init code, or to main.
        static_pie = elf(True, False, 3, [1, 2])
        at = {f: dict(at_entry, stop=story.Stop(breakpoints=[f], pc=entry)) for f in ("_init", "main")}
        # (what the case is, the machine, the program's file, the entry
        # point, the pcs at the first instruction, the stops, the events
        # told, the failure said)
        table = [
            ("run on from the loader's first instruction", x86, None, entry, [loader], [at_entry, ENDED],
             [start, ("end", 0, None)], None),
            ("already there, as a program with no loader starts", x86, None, entry, [entry], [ENDED],
             [("start", {"savedfunc": "0"}), ("end", 0, None)], None),
            ("already at a Thumb entry point, its lowest bit set", arm, None, entry | 1, [entry], [ENDED],
             [("start", {"savedfunc": "0"}), ("end", 0, None)], None),
            ("run on to a Thumb entry point", arm, None, entry | 1, [loader],
             [dict(at_entry, stop=story.Stop(breakpoints=[(entry | 1, 0)], pc=entry)), ENDED],
             [start, ("end", 0, None)], None),
            ("no entry point known", x86, None, None, [loader], [ENDED],
             [("start", {"savedfunc": "0"}), ("end", 0, None)], None),
            ("a static PIE, run on to its .init code", x86, static_pie, entry, [entry], [at["_init"], ENDED],
             [start, ("end", 0, None)], None),
            ("a static PIE without it, run on to main", x86, static_pie, entry, [entry], [at["main"], ENDED],
             [start, ("end", 0, None)], None),
            ("ended before it", x86, None, entry, [loader], [ENDED], [],
             "the program stopped before its own code began"),
            ("killed before it", x86, None, entry, [loader], [{"stop": story.Stop(signal="SIGKILL", pc=loader)}],
             [], "the program stopped before its own code began"),
        ]
        for case, machine, program, there, pcs, states, told, failed in table:
            with self.subTest(case):
                try:
                    events, said, log = self.drive(states, entry=there, at=pcs, machine=machine, program=program)
                    self.assertEqual(events, told)
                    self.assertEqual(said, failed)
                    if told and told[0] == start:
                        self.assertLess(log.index("resume"), log.index("watch"), log)
                        self.assertLess(log.index("resume"), log.index("delete"), log)
                finally:
                    os.close(self.written)
                    os.close(self.read)
                    self.read, self.written = os.pipe()
                    story.OUT = self.written

    def test_the_reader_gone(self):
        # Nothing more is told and the program is not run on: killed at
        # the first stop once no one reads.
        os.close(self.read)
        self.read = os.open(os.devnull, os.O_RDONLY)
        signal = __import__("signal")
        old = signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        try:
            fake = Fake([CALL_INIT, ENDED], self.source)
            story.drive(fake)
        finally:
            signal.signal(signal.SIGPIPE, old)
        self.assertEqual(fake.log.count("resume"), 1, fake.log)
        self.assertEqual(fake.log[-1], "kill", fake.log)

    def test_a_trace_past_its_last_step(self):
        # Once the trace has stopped recording, the lines' breakpoints go.
        steps = story.MAX_STEPS
        story.MAX_STEPS = 2
        try:
            os.environ["WALKTHROUGH_TRACE"] = "1"
            line = {"stop": story.Stop(breakpoints=[(LINES[5], 0)], pc=LINES[5]),
                    "where": [frame("init", 5, func="myfunc"), frame("main", 9)]}
            fake = Fake([line, CALL_MYFUNC, ENDED], self.source)
            story.drive(fake)
        finally:
            story.MAX_STEPS = steps
        self.assertEqual([e[0] for e in map(self.summary, self.events())],
                         ["start", "step", "cut", "call", "end"])
        self.assertEqual(fake.log.count("delete"), len(LINES), fake.log)


class Passing(Fake):
    """A fake adapter whose debugger asks, at each breakpoint and watch,
    whether to stop there (as gdb's Breakpoint.stop does): the driver's
    passing() tells there what it can, and only the rest comes back to the
    loop. Where gone is set, the reader goes just before that stop."""

    def __init__(self, states, source, gone=None):
        super().__init__(states, source)
        self.passing = None
        self.taken = []
        self.gone = gone
        self.stops = 0

    def in_passing(self, passing):
        self.log.append("in_passing")
        self.passing = passing

    def arguments(self):
        self.log.append("arguments")
        return super().arguments()

    def resume(self):
        self.log.append("resume")
        while self.states:
            self.now = self.states.pop(0)
            if self.stops == self.gone:
                r, w = os.pipe()
                os.close(r)
                story.OUT = w
            self.stops += 1
            if self.passing is None or not self.passing(self.now["stop"]):
                return self.now["stop"]
            self.taken.append(self.now)
        raise AssertionError("resumed after the last stop")


class InPassing(unittest.TestCase):
    """The driver's stops told while the debugger asks whether to stop."""

    summary = staticmethod(Driven.summary)
    events = Told.events

    def setUp(self):
        Told.setUp(self)
        self.source = os.path.join(os.environ.get("TMPDIR", "/tmp"), "story_test.%d.c" % os.getpid())
        with open(self.source, "w") as f:
            f.write(SOURCE)
        self.trace = os.environ.pop("WALKTHROUGH_TRACE", None)

    def tearDown(self):
        os.unlink(self.source)
        os.environ.pop("WALKTHROUGH_TRACE", None)
        if self.trace is not None:
            os.environ["WALKTHROUGH_TRACE"] = self.trace
        Told.tearDown(self)

    def drive_with(self, adapter, states, trace):
        if trace:
            os.environ["WALKTHROUGH_TRACE"] = "1"
        else:
            os.environ.pop("WALKTHROUGH_TRACE", None)
        fake = adapter(states, self.source)
        failed = None
        try:
            story.drive(fake)
        except story.Failed as e:
            failed = str(e)
        events = [self.summary(e) for e in self.events()]
        os.close(self.written)
        os.close(self.read)
        self.read, self.written = os.pipe()
        story.OUT = self.written
        return events, failed, fake

    def test_the_same_events(self):
        # The events are the loop's, in its order; a call or an access is
        # told in passing, and whatever may end or change the run (the end,
        # a signal, a stop of no one's, a trace) comes back to the loop.
        line = {"stop": story.Stop(breakpoints=[(LINES[5], 0)], pc=LINES[5]),
                "where": [frame("init", 5, func="myfunc"), frame("main", 9)]}
        counted = stopped(CALL_MYFUNC, slot=MYFUNC, stop_as={"counts": {WATCH: 1}},
                          frames=[("myfunc", None, None), ("init", "call QWORD PTR [rip+0x2e91]", 6)],
                          older=[("init", 6), ("main", 9)])
        # (what the case is, tracing, the stops, how many are told in passing)
        table = [
            ("calls, an access, the exit", False, [CALL_INIT, WRITE, CALL_MYFUNC, EXIT, ENDED], 3),
            ("an access and a call at one stop", False, [counted, ENDED], 1),
            ("a signal", False, [CALL_INIT, SEGV, {"stop": story.Stop(killed="SIGSEGV")}], 1),
            ("a breakpoint none of ours", False,
             [CALL_INIT, {"stop": story.Stop(breakpoints=[(0x7f00, 0)], pc=0x7f00)}], 1),
            ("a stop for a reason none of ours", False, [WRITE, {"stop": story.Stop(foreign=True, pc=0x7f00)}], 1),
            ("an exit status other than 0", False, [CALL_INIT, EXIT_3], 1),
            ("a trace", True, [CALL_INIT, line, WRITE, ENDED], 0),
        ]
        for case, trace, states, taken in table:
            with self.subTest(case):
                looped, failed, _ = self.drive_with(Fake, [dict(s) for s in states], trace)
                passed, said, fake = self.drive_with(Passing, [dict(s) for s in states], trace)
                self.assertEqual(passed, looped)
                self.assertEqual(said, failed)
                self.assertEqual(len(fake.taken), taken)
                self.assertTrue(all(not s["stop"].status and not s["stop"].signal for s in fake.taken))

    def test_the_reader_gone_in_passing(self):
        # Cut short while a call is told in passing: the run ends at that
        # stop, the call not told again, the program killed.
        signal = __import__("signal")
        old = signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        try:
            fake = Passing([CALL_INIT, CALL_MYFUNC, ENDED], self.source, gone=0)
            story.drive(fake)
        finally:
            signal.signal(signal.SIGPIPE, old)
            os.close(story.OUT)
            story.OUT = self.written
        self.assertEqual(fake.log.count("resume"), 1, fake.log)
        self.assertEqual(fake.log.count("arguments"), 1, fake.log)
        self.assertEqual(fake.log[-1], "kill", fake.log)
        self.assertEqual(fake.taken, [])


class Readings(unittest.TestCase):
    """The rules the core applies to what either debugger read, the same for both."""

    def test_the_function_table(self):
        # The line table's entries (address, line, its function's start or
        # None, the debugger's handle), as gdb gives them (in address order,
        # its symbol table's names) and as lldb does (unit by unit, a line
        # entry again, a static function's name as its own).
        names = {0x1000: ("main", 30), 0x1040: ("myfunc(int)", 22),
                 0x1080: ("main::{lambda(int)#1}::operator()(int) const", 32)}
        gdb = [(0x1000, 30, 0x1000, "b-main"), (0x1008, 31, 0x1000, "b-main"), (0x1010, 0, 0x1000, "b-main"),
               (0x1040, 22, 0x1040, "b-myfunc"), (0x1048, 23, 0x1040, "b-myfunc"),
               (0x1060, 40, None, "b-libc"),
               (0x1080, 32, 0x1080, "b-lambda"), (0x1084, 32, 0x1080, "b-lambda")]
        lldb = [(0x1080, 32, 0x1080, "f-lambda"), (0x1084, 32, 0x1080, "f-lambda"),
                (0x1048, 23, 0x1040, "f-myfunc"), (0x1040, 22, 0x1040, "f-myfunc"),
                (0x1048, 23, 0x1040, "f-myfunc"), (0x1010, 0, 0x1000, "f-main"),
                (0x1008, 31, 0x1000, "f-main"), (0x1000, 30, 0x1000, "f-main"), (0x1060, 40, None, None)]
        for debugger, entries, handle in (("gdb", gdb, "b-"), ("lldb", lldb, "f-")):
            with self.subTest(debugger):
                table = story.function_table(entries, lambda start, h: names[start])
                self.assertEqual(table, {
                    0x1000: ("main", "main", handle + "main", [0x1000, 0x1008]),
                    0x1040: ("myfunc(int)", "myfunc", handle + "myfunc", [0x1040, 0x1048]),
                    0x1080: (names[0x1080][0], "lambda in main (line 32)", handle + "lambda", [0x1080, 0x1084])})
                self.assertEqual(list(table), [0x1000, 0x1040, 0x1080])
        # A function of line 0 entries alone is the compiler's: none.
        self.assertEqual(story.function_table([(0x10, 0, 0x10, "h")], lambda start, h: ("f", 0)), {})

    def test_functions_followed(self):
        # A function table as gdb and lldb build it, each function's handle
        # saying whether it has parameters, and the lambda's invokers
        # (story.invokers, by their code): those told, where their calls are
        # told.
        table = {0x1000: ("main", "main", True, [0x1000, 0x1008]),
                 0x1040: ("myfunc(int)", "myfunc", True, [0x1040, 0x1048]),
                 0x1060: ("hand_over()", "hand_over", False, [0x1060, 0x1064]),
                 0x1080: ("main::{lambda(int)#1}::operator()(int) const", "lambda in main (line 32)", True,
                          [0x1080, 0x1088]),
                 0x10a0: ("main::{lambda(int)#1}::_FUN(int)", "lambda in main (line 32)", True, [0x10a0, 0x10a4]),
                 0x10c0: ("main::$_1::__invoke(int)", "lambda in main (line 32)", True, [0x10c0, 0x10c4]),
                 0x10e0: ("_GLOBAL__sub_I_main()", "_GLOBAL__sub_I_main", False, [0x10e0, 0x10e4]),
                 0x1100: ("__cxx_global_var_init.1", "__cxx_global_var_init.1", False, [0x1100]),
                 0x1120: ("_FUN(int)", "_FUN", True, [0x1120, 0x1128])}
        self.assertEqual(list(story.followed(table, bool, {0x10a0: 0x1080, 0x10c0: 0x1080})),
                         [("myfunc", 0x1048), ("hand_over", 0x1060), ("lambda in main (line 32)", 0x1088),
                          ("_FUN", 0x1128)])

    def test_where(self):
        # The frames, newest first, as gdb reads them (a frame of the C
        # library: its own line and file) and as lldb does (no file for a
        # frame without a line entry); a lambda's invoker, like the C
        # library's, is none of the program's own functions.
        src, other = "/l/lab/main.cpp", "/l/lab/other.cpp"
        read = []

        def args(name, **params):
            return lambda: read.append(name) or params
        for debugger in ("gdb", "lldb"):
            with self.subTest(debugger):
                del read[:]
                frames = [
                    ("lambda in main (line 7)", 7, src, args("lambda", v=1)),
                    (None, 7, src, args("invoker")),
                    (None, 120, "/usr/src/libc/qsort.c" if debugger == "gdb" else None, args("qsort")),
                    ("fire", 3, other, args("fire", f="lambda")),
                    ("__static_initialization", 0, src, args("compilers")),
                    ("main", 12, src, args("main")),
                ]
                self.assertEqual(story.where(iter(frames), src), [
                    {"function": "lambda in main (line 7)", "line": 7, "params": {"v": 1}},
                    {"function": "fire", "line": 3, "params": {"f": "lambda"}, "file": other},
                    {"function": "main", "line": 12, "params": {}}])
                # Only the frames told have their parameters read.
                self.assertEqual(read, ["lambda", "fire", "main"])
        self.assertEqual(story.where([], src), [])

    def test_exit_by(self):
        # (the frames' pcs, newest first; the program's own code, by the
        # function's range; the function told as the exit's)
        own = {"bye": range(0x1000, 0x1020), "main": range(0x1020, 0x1060)}

        def named(pc):
            return next((name for name, code in own.items() if pc in code), None)
        table = [
            ([0x7000, 0x7100, 0x1040, 0x9000], "main"),  # exit, the C library's, main
            ([0x7000, 0x1010, 0x1040], "bye"),
            # _exit called last in bye: its return address is main's first byte.
            ([0x7000, 0x1020, 0x1040], "bye"),
            ([0x1020], "main"),  # the newest frame's pc is its own
            ([0x7000, 0x9000], None),
            ([], None),
        ]
        for pcs, by in table:
            with self.subTest(pcs=[hex(pc) for pc in pcs]):
                self.assertEqual(story.exit_by(iter(pcs), named), by)

    def test_statics(self):
        # The variables of static storage as gdb reads them (a symbol again
        # in another block; one it cannot place) and as lldb does (a name
        # of none, a variable of the C++ library's header), two files'
        # slots of one name told apart.
        fp, read = ("function pointer",), []

        def kind(name):
            return lambda: read.append(name) or (fp, 8)
        a, b, header = "/l/lab/a.cpp", "/l/lab/b.cpp", "/usr/include/c++/12/iostream"
        found = [("slot", 0x4018, a, kind("slot a")), ("here", 0x4010, a, kind("here")),
                 ("slot", 0x4018, a, kind("slot a again")), ("gone", None, a, kind("gone")),
                 ("slot", 0x4020, b, kind("slot b")), ("", 0x4028, b, kind("unnamed")),
                 ("__ioinit", 0x4030, header, kind("ioinit"))]
        self.assertEqual(list(story.statics(iter(found), {a, b}).items()),
                         [("here", (0x4010, fp, 8)), ("slot (a.cpp)", (0x4018, fp, 8)),
                          ("slot (b.cpp)", (0x4020, fp, 8))])
        self.assertEqual(read, ["slot a", "here", "slot b"])
        self.assertEqual(story.statics([], {a}), {})

    def test_undebugged(self):
        # The calls by name of a function's code, as gdb and lldb disassemble
        # it, to the program's code without debug information: the symbol
        # table's (name, global) there, as each debugger names it.
        symbols = {0x1150: ("fire(int)", True), 0x1200: ("helper", False), 0x1250: ("__aeabi_idiv", True),
                   0x1300: ("std::__throw_bad_alloc()", True), 0x1350: ("hand_over", True)}
        table = [
            ("i386:x86-64", [(0x1000, 5, "call   0x1150 <fire(int)>"), (0x1005, 5, "call   0x1200 <helper>"),
                             (0x100a, 2, "call   rax"), (0x100c, 5, "call   0x1400 <myfunc(int)>"),
                             (0x1011, 5, "call   0x1150 <fire(int)>"), (0x1016, 5, "call   0x1350 <hand_over>")]),
            ("x86_64", [(0x1000, 5, "call 0x1150"), (0x1005, 5, "call 0x1200"), (0x100a, 2, "call rax"),
                        (0x100c, 5, "call 0x1400"), (0x1011, 5, "call 0x1300"), (0x1016, 5, "call 0x1350")]),
            ("aarch64", [(0x1000, 4, "bl 0x1150"), (0x1004, 4, "bl 0x1250"), (0x1008, 4, "blr x8"),
                         (0x100c, 4, "bl 0x1350")]),
        ]
        for arch, code in table:
            with self.subTest(arch):
                self.assertEqual(story.undebugged(arch, code, True, symbols.get), ["fire", "hand_over"])
                # A program without the system's loader has the C library's code in it.
                self.assertEqual(story.undebugged(arch, code, False, symbols.get), [])

    def test_lambdas_invokers(self):
        # The function table as gdb builds it (by the addresses its code is
        # at) and as lldb does (by file addresses, the code read where it is
        # loaded): the invoker found by its code, and named as its lambda.
        g_lambda = "main::{lambda(int)#1}::operator()(int) const"
        for debugger, bias in (("gdb", 0), ("lldb", 0x1000)):
            with self.subTest(debugger):
                code = {"invoker": LISTINGS["x86-64", debugger, "g++", "lambda_slot", "_FUN"],
                        "lambda": [(0x113a, 1, "ret")], "main": Invokers.OTHER}
                table = {0x1165 - bias: ("main::{lambda(int)#1}::_FUN(int)", "invoker", "invoker", [0x1165 - bias]),
                         0x113a - bias: (g_lambda, "lambda in main (line 9)", "lambda", [0x113a - bias]),
                         0x1200 - bias: ("main", "main", "main", [0x1200 - bias]),
                         0x1300 - bias: ("_GLOBAL__sub_I_main()", "_GLOBAL__sub_I_main", "compilers", [])}
                found = story.lambdas_invokers("i386:x86-64" if debugger == "gdb" else "x86_64", table,
                                               code.__getitem__, (lambda a: a + bias) if bias else None)
                self.assertEqual(found, {0x1165 - bias: 0x113a - bias})
                self.assertEqual([name for raw, name, handle, pcs in table.values()],
                                 ["lambda in main (line 9)", "lambda in main (line 9)", "main", "_GLOBAL__sub_I_main"])

    def test_line_starts(self):
        # Each function's line entries but its first, where its prologue's line is.
        table = {0x1000: ("main", "main", "h", [0x1000, 0x1008, 0x1010]),
                 0x1040: ("myfunc(int)", "myfunc", "h", [0x1040, 0x1048]),
                 0x1080: ("f()", "f", "h", [0x1080])}
        self.assertEqual(story.line_starts(table), {0x1008, 0x1010, 0x1048})
        self.assertEqual(story.line_starts({}), set())

    def test_facts_in_order(self):
        # (the functions with code, as a debugger found them; those the source
        # declares; the names in the order judge() is given them, None where no code)
        f = story.Function(code=True)
        table = [
            ({"show": f, "myfunc": f, "main": f, "init": f}, (), ["main", "init", "myfunc", "show"], []),
            ({"show": f, "main": f}, ("init",), ["main", "init", "show"], ["init"]),
            # Declared, but not of the lesson's: no fact, as in neither debugger.
            ({"main": f}, ("helper",), ["main"], []),
            ({"main": f}, (), ["main"], []),
            ({}, ("main", "myfunc"), ["main", "myfunc"], ["main", "myfunc"]),
        ]
        for found, declared, order, none in table:
            with self.subTest(found=list(found), declared=declared):
                facts = story.in_order(found, declared.__contains__)
                self.assertEqual(list(facts), order)
                self.assertEqual([n for n, fact in facts.items() if fact is None], none)
                self.assertTrue(all(facts[n] is f for n in found))


if __name__ == "__main__":
    unittest.main(verbosity=2)
