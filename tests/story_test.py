#!/usr/bin/env python3
# story_test - the walkthrough's rules, each a table of the cases the debuggers give it
#
# usage: tests/story_test.py   (ctest runs it; plain Python, no debugger)
#
# The debuggers give the core plain values: instruction text, where each
# parameter is kept in their own words, what each function's code holds.
# Here those values are given by hand, in both debuggers' spellings and for
# every architecture, so that every rule is held whatever machine runs this.

import os
import sys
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

    def test_reasons(self):
        # (what the debugger found, GCC's recorded options, the refusal's reason or None)
        gcc_o0 = b"GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O0"
        table = [
            ("watched", functions(), gcc_o0, None),
            ("clang records nothing", functions(), b"Debian clang version 14.0.6", None),
            ("no debug information", functions(main=None), gcc_o0,
             "savedfunc is not known: the program needs debug information"),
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
            # The order: debug information, then code, then -O, then places.
            ("inlined and -O2", functions(main=story.Function(code=True, inside=["init"])),
             b"GNU C++17 -O2", "(init was put inside main)"),
            ("-O1 and a register", functions(init=story.Function(
                code=True, inside=["init"], places={"func": "DW_OP_reg5 RDI"})),
             b"GNU C++17 -O1", "(the compiler was given -O1)"),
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


class Events(unittest.TestCase):
    def test_sentences(self):
        table = [
            ({"kind": "start", "slot": "0"}, "savedfunc at start: 0"),
            ({"kind": "call", "function": "myfunc", "value": 1, "caller": "init", "slot": "myfunc"},
             "myfunc(1) called by init, savedfunc holds myfunc"),
            ({"kind": "write", "by": "init", "old": "0", "new": "myfunc"},
             "savedfunc written by init: 0 -> myfunc"),
            ({"kind": "read", "by": "main", "slot": "myfunc"}, "savedfunc read by main: myfunc"),
            ({"kind": "signal", "signal": "SIGSEGV", "function": None, "caller": "init", "slot": "0"},
             "SIGSEGV in a call made by init, savedfunc holds 0"),
            ({"kind": "signal", "signal": "SIGABRT", "function": "myfunc", "caller": "init", "slot": "0"},
             "SIGABRT in myfunc, savedfunc holds 0"),
            ({"kind": "exit", "slot": "myfunc", "by": "init"}, "savedfunc at exit: myfunc"),
            ({"kind": "end", "status": 0}, None),
        ]
        for event, said in table:
            with self.subTest(kind=event["kind"]):
                self.assertEqual(story.sentence(event), said)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
