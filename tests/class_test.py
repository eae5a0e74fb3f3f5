#!/usr/bin/env python3
# class_test - a class's results: exercises/check --json, --all and --output, walkthrough/ready --json, and teacher/gather
#
# usage: tests/class_test.py   (ctest runs it)
#
# Every tool runs as a child, on real files: the lesson's own source and the
# teacher's solutions, judged by the real check; this machine, and this
# machine with a tool taken away (tests/paths.py), told by the real ready.
# The gathering's page is opened in Debian's chromium, headless, through
# python3-selenium and chromium-driver, where they are (else that case is
# skipped with the reason). Where the lesson's source has been changed, or
# a debugger is needed and missing, the cases that need it are skipped.

import datetime
import hashlib
import html.parser
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import browser
import lesson_source
import limits
import unit
from paths import shadowed

browser.on_selenium_python(__file__, "CLASS_TEST_SYSTEM_PYTHON")

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(TOP, "exercises", "check")
READY = os.path.join(TOP, "walkthrough", "ready")
GATHER = os.path.join(TOP, "teacher", "gather")
SOURCE = os.path.join(TOP, "src", "callback.cpp")
EXERCISES = ("register-only", "hand-over", "no-handler")
# A check builds, runs and watches the program; ready tries each debugger:
# seconds here, many times that on an emulated arm64 machine.
LIMIT = limits.seconds(300)
DEBUGGERS = [d for d in ("gdb", "lldb") if shutil.which(d)]
NO_DEBUGGER = "neither gdb nor lldb is here, and only a run they watch can meet an exercise"


def run(cmd, path=None, cwd=None, **env):
    e = dict(os.environ, **env)
    if path is not None:
        e["PATH"] = path
    try:
        return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=e, cwd=cwd,
                              timeout=LIMIT, check=False)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %d s" % (" ".join(cmd), LIMIT)) from None


def records(text):
    return [json.loads(line) for line in text.splitlines()]


def first_version_line(tool):
    """What the tool itself says first of its version, seen here apart from the tools' own way."""
    p = run([tool, "--version"])
    return next(ln for ln in (p.stdout + p.stderr).splitlines() if re.search(r"\d+\.\d+", ln)
                and not ln.startswith((" ", "Traceback")))


def solution(exercise):
    """The teacher's solution, wherever this tree keeps it, or None."""
    for d in ("teacher", "exercises"):
        path = os.path.join(TOP, d, "solutions", exercise + ".patch")
        if os.path.exists(path):
            return path
    return None


def answer(scratch, exercise):
    """src/callback.cpp with the solution applied, in a file of its own."""
    patch = solution(exercise)
    if patch is None:
        raise unittest.SkipTest("the solution of %s is not in this tree: a students' copy leaves it out" % exercise)
    out = os.path.join(scratch, exercise + ".cpp")
    subprocess.run(["patch", "-s", "-f", "-F", "0", "-r", out + ".rejected", "-o", out, "-i", patch, SOURCE],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT, check=True)
    return out


def unchanged(scratch):
    """A folder of answers, each the unchanged program."""
    d = os.path.join(scratch, "unchanged")
    os.makedirs(d, exist_ok=True)
    for e in EXERCISES:
        shutil.copyfile(SOURCE, os.path.join(d, e + ".cpp"))
    return d


def blocks(lines):
    """The check's JSON, one list of records for each exercise."""
    out = []
    for r in lines:
        if r["kind"] == "check":
            out.append([])
        out[-1].append(r)
    return out


class Scratch(unittest.TestCase):
    scratch = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="class-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)


class CheckRecords(Scratch):
    """Who, when, what source and which tools: the record each exercise's results carry."""

    def test_a_real_run_of_the_lessons_source(self):
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        p = run([CHECK, "--json", "--name", "Ada Lovelace", "register-only"])
        end = datetime.datetime.now(datetime.timezone.utc)
        # Not met, or where no debugger watched it, met as far as judged.
        self.assertIn(p.returncode, (1, 3), p.stdout + p.stderr)
        self.assertEqual(p.stderr, "")
        lines = records(p.stdout)
        # As before: the header first and the verdict last, the record beside them.
        self.assertEqual([r["kind"] for r in lines[:2]], ["check", "about"])
        self.assertEqual(lines[-1]["kind"], "verdict")
        about = lines[1]
        self.assertEqual(set(about), {"kind", "name", "name_from", "when", "sha256", "system", "versions"})
        self.assertEqual((about["name"], about["name_from"]), ("Ada Lovelace", "--name"))
        when = datetime.datetime.strptime(about["when"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        self.assertTrue(start <= when <= end, (start, about["when"], end))
        with open(SOURCE, "rb") as f:
            self.assertEqual(about["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertIn(platform.machine(), about["system"])
        debugger = lines[0]["debugger"] if lines[0]["unwatched"] is None else None
        self.assertEqual(about["versions"], {
            "compiler": first_version_line("c++"),
            "debugger": first_version_line(debugger) if debugger else None,
            # The Python the check runs with, its #! line's python3 on this PATH.
            "python": run(["python3", "--version"]).stdout.strip()})

    def test_who(self):
        # (how, arguments, stand-ins, hidden, environment, the name, where it came from).
        # Without a debugger, so that each is a quick run: who is told alike.
        failing_git = "#!/bin/sh\nexit 1\n"
        rows = [
            ("--name", ["--name", "Grace Hopper"], {}, (), {}, "Grace Hopper", "--name"),
            ("git's user.name", [], {}, (),
             {"GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "user.name", "GIT_CONFIG_VALUE_0": "Git Learner"},
             "Git Learner", "git"),
            ("git with no user.name", [], {"git": failing_git}, (), {}, "learner7", "login"),
            ("no git", [], {}, ("git",), {}, "learner7", "login"),
        ]
        for how, args, stand_ins, hide, env, name, whence in rows:
            with self.subTest(how=how):
                path = shadowed(self.scratch, ("gdb", "lldb") + hide, stand_ins)
                p = run([CHECK, "--json"] + args + ["register-only"], path=path, LOGNAME="learner7",
                        USER="learner7", **env)
                self.assertIn(p.returncode, (1, 3), p.stdout + p.stderr)
                about = records(p.stdout)[1]
                self.assertEqual((about["name"], about["name_from"]), (name, whence))
                self.assertIsNone(about["versions"]["debugger"])

    def test_output_holds_a_learners_every_exercise(self):
        out = os.path.join(self.scratch, "ada.json")
        # Judged in any order, kept in the lesson's; judged again, in place of the first.
        for exercise in ("hand-over", "register-only", "hand-over"):
            p = run([CHECK, "--name", "Ada", "--output", out, exercise])
            self.assertIn(p.returncode, (1, 3), p.stdout + p.stderr)
            # The words still reach the learner.
            self.assertTrue(p.stdout.startswith("check: %s, " % exercise), p.stdout)
        with open(out) as f:
            text = f.read()
        held = blocks(records(text))
        self.assertEqual([b[0]["exercise"] for b in held], ["register-only", "hand-over"])
        for b in held:
            self.assertEqual([b[0]["kind"], b[1]["kind"], b[-1]["kind"]], ["check", "about", "verdict"])
            self.assertEqual(b[1]["name"], "Ada")

        ready = os.path.join(self.scratch, "ready.json")
        with open(ready, "w") as f:
            f.write('{"kind": "ready", "name": "Ada"}\n')
        garbage = os.path.join(self.scratch, "garbage.json")
        with open(garbage, "w") as f:
            f.write("not JSON\n")
        # (whose, the file, what is said): each refused, the file as it was.
        for name, path, said in (("Bob", out, "holds the results of Ada, not of Bob"),
                                 ("Ada", ready, "is not a file of exercises/check's results"),
                                 ("Ada", garbage, "is not the JSON of exercises/check")):
            with self.subTest(refused=said):
                with open(path) as f:
                    before = f.read()
                p = run([CHECK, "--name", name, "--output", path, "register-only"])
                self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
                self.assertEqual(p.stderr, "check: %s%s %s; it is left as it is%s\n" % (
                    path, ", line 1," if path == garbage else "", said,
                    " (--name says who you are)" if name == "Bob" else ""))
                with open(path) as f:
                    self.assertEqual(f.read(), before)


class KeptAnswer(Scratch):
    """A met answer of the tree's own source is kept in answers/, which --all
    then judges; run in a copy of the tools, so that this tree's answers/ is
    left alone."""

    def tree(self, name):
        t = os.path.join(self.scratch, name)
        for d in ("exercises", "walkthrough", "src"):
            shutil.copytree(os.path.join(TOP, d), os.path.join(t, d),
                            ignore=shutil.ignore_patterns("pages", "__pycache__"))
        return t

    def test_a_met_answer_is_kept(self):
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        if not DEBUGGERS:
            self.skipTest(NO_DEBUGGER)
        solved = answer(self.scratch, "register-only")
        kept = os.path.join("answers", "register-only.cpp")
        # (case, the tree's source, the operand, what is there before, the
        # status, kept, what standard error says)
        rows = [("met", solved, None, None, 0, True, ""),
                ("not met", SOURCE, None, None, 1, False, ""),
                ("met, another file judged", SOURCE, solved, None, 0, False, ""),
                ("met, answers/ a file", solved, None, "answers", 0, False,
                 "check: cannot keep the answer as %s: " % kept)]
        for case, source, operand, before, status, keeps, err in rows:
            with self.subTest(case=case):
                t = self.tree(case)
                shutil.copyfile(source, os.path.join(t, "src", "callback.cpp"))
                if before:
                    with open(os.path.join(t, before), "w") as f:
                        f.write("in the way\n")
                check = os.path.join(t, "exercises", "check")
                p = run([check, "register-only"] + ([operand] if operand else []), cwd=t)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertTrue(p.stderr.startswith(err) and bool(p.stderr) == bool(err), p.stderr)
                self.assertEqual(os.path.isfile(os.path.join(t, kept)), keeps, sorted(os.listdir(t)))
                self.assertEqual("check: kept as %s\n" % kept in p.stdout, keeps, p.stdout)
                if not keeps:
                    continue
                with open(os.path.join(t, kept), "rb") as a, open(source, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                p = run([check, "--all"], cwd=t)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertIn("check: all answers: register-only all met\n", p.stdout)


class CheckAll(Scratch):
    """--all: every answer kept in a folder judged in one run, each built
    once; the exit status the worst."""

    def test_the_worst_status(self):
        check = unit.tool(CHECK, "check")
        # 0 all met, 3 met as far as judged, 1 not met, 2 cannot judge.
        for statuses, worst in (([0, 0, 0], 0), ([0, 3, 0], 3), ([3, 1, 0], 1), ([1, 0, 1], 1),
                                ([0, 2, 1], 2), ([3, 2, 0], 2), ([2, 2, 2], 2)):
            with self.subTest(statuses=statuses):
                self.assertEqual(check.worst(statuses), worst)

    def folder(self, name, answers):
        """A folder of answers: each exercise's file copied from its source, or left out."""
        d = os.path.join(self.scratch, name)
        os.mkdir(d)
        for e, source in answers.items():
            shutil.copyfile(source, os.path.join(d, e + ".cpp"))
        return d

    def test_each_answer_judged_once(self):
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        if not DEBUGGERS:
            self.skipTest(NO_DEBUGGER)
        broken = os.path.join(self.scratch, "broken.cpp")
        with open(broken, "w") as f:
            f.write("int main() { return missing; }\n")
        solved = {e: answer(self.scratch, e) for e in EXERCISES}
        # (folder, each answer's status, the exit status, the builds made):
        # an answer not kept (the extra exercise not done) is said, and not judged.
        rows = [(self.folder("solved", solved), {e: 0 for e in EXERCISES}, 0, 3),
                (self.folder("partly", {"register-only": solved["register-only"], "hand-over": SOURCE}),
                 {"register-only": 0, "hand-over": 1}, 1, 2),
                (self.folder("broken", dict.fromkeys(EXERCISES, broken)), {e: 2 for e in EXERCISES}, 2, 3)]
        log = os.path.join(self.scratch, "builds")
        # The compiler, counting the builds it makes (not its --version).
        cxx = ('#!/bin/sh\ncase " $* " in *" -o "*) echo built >>%s ;; esac\nexec %s "$@"\n'
               % (log, shutil.which("c++")))
        path = shadowed(self.scratch, (), {"c++": cxx})
        for folder, statuses, status, builds in rows:
            with self.subTest(folder=os.path.basename(folder)):
                for words in (False, True):
                    if os.path.exists(log):
                        os.unlink(log)
                    p = run([CHECK] + ([] if words else ["--json"]) + ["--all", folder], path=path)
                    self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                    with open(log) as f:
                        self.assertEqual(f.read(), "built\n" * builds)
                    if words:
                        continue
                    held = blocks(records(p.stdout))
                    self.assertEqual({b[0]["exercise"]: b[-1]["status"] for b in held}, statuses, p.stdout)
                    self.assertEqual([b[0]["exercise"] for b in held], [e for e in EXERCISES if e in statuses])
                    for b in held:
                        answered = os.path.join(folder, b[0]["exercise"] + ".cpp")
                        self.assertEqual(b[0]["source"], answered)
                        self.assertEqual(b[1]["sha256"], self.sha256(answered))
                # In words, each verdict, then all in one line; an answer
                # that is not there is named.
                self.assertEqual(p.stdout.count("check: all answers: "), 1, p.stdout)
                for e in EXERCISES:
                    s = statuses.get(e)
                    if s is None:
                        self.assertIn("check: no answer for %s: %s is not there" % (e, os.path.join(folder, e + ".cpp")),
                                      p.stderr)
                    elif s == 2:
                        self.assertIn("%s does not compile" % os.path.join(folder, e + ".cpp"), p.stderr)
                    else:
                        self.assertIn("check: %s, %s, watched with " % (e, os.path.join(folder, e + ".cpp")),
                                      p.stdout)

    def sha256(self, path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_usage(self):
        # The one operand of --all is a folder of answers.
        empty = os.path.join(self.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        p = run([CHECK, "--all", empty])
        self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
        self.assertIn("check: no answer kept in %s" % empty, p.stderr)
        for args in (["--all", self.scratch, SOURCE], ["--all", SOURCE], ["--name", "", "hand-over"],
                     ["--output", "", "hand-over"], []):
            with self.subTest(args=args):
                p = run([CHECK] + args)
                self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
                self.assertIn("usage: exercises/check ", p.stderr)


def ready_lines(text):
    """The words' lines of walkthrough/ready: (its first word, the part)."""
    return [(ln.split()[0], ln[11:].split(":", 1)[0]) for ln in text.splitlines()[1:]
            if not ln.startswith("  note ")]


class ReadyJson(Scratch):
    """walkthrough/ready --json: the same verdicts as its words, for the machine."""

    def test_this_machine(self):
        words = run([READY])
        p = run([READY, "--json", "--name", "Ada"])
        self.assertEqual((p.returncode, p.stderr), (words.returncode, ""), p.stdout)
        lines = records(p.stdout)
        head, parts, verdict = lines[0], lines[1:-1], lines[-1]
        self.assertEqual(head["kind"], "ready")
        self.assertEqual((head["name"], head["name_from"]), ("Ada", "--name"))
        datetime.datetime.strptime(head["when"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertIn(platform.machine(), head["system"])
        self.assertEqual(set(head["versions"]), {"compiler", "cmake", "gdb", "lldb", "python"})
        for tool in ("gdb", "lldb", "cmake"):
            self.assertEqual(head["versions"][tool], first_version_line(tool) if shutil.which(tool) else None)
        self.assertEqual([(r["result"], r["part"]) for r in parts], ready_lines(words.stdout))
        self.assertEqual(verdict, {"kind": "verdict", "status": p.returncode,
                                   "missing": [r["part"] for r in parts if r["result"] == "missing"]})

    def test_without_a_tool(self):
        # (taken away, the part, the words in the command that brings it)
        rows = [("gdb", "watching it in gdb", "gdb"), ("patch and git", "experiments", "patch")]
        for what, part, package in rows:
            with self.subTest(without=what):
                out = os.path.join(self.scratch, "machine.json")
                p = run([READY, "--json", "--output", out], path=shadowed(self.scratch, tuple(what.split(" and "))))
                self.assertEqual(p.stderr, "")
                self.assertTrue(p.stdout.startswith("ready: written to %s: " % out), p.stdout)
                with open(out) as f:
                    lines = records(f.read())
                said = next(r for r in lines if r.get("part") == part)
                self.assertIn(said["result"], ("missing", "optional"))
                if shutil.which("apt-get"):
                    self.assertIsNotNone(said["bring"], said)
                    self.assertEqual(said["bring"].split()[-1], package, said)
                    self.assertIn(said["bring"], said["said"])
                if what == "gdb":
                    self.assertIsNone(lines[0]["versions"]["gdb"])

    def test_usage(self):
        for args in (["--name", "Ada"], ["--output", "x.json"], ["--json", "--name", ""]):
            with self.subTest(args=args):
                p = run([READY] + args)
                self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
                self.assertTrue(p.stderr.startswith("usage: walkthrough/ready "), p.stderr)


class Page(html.parser.HTMLParser):
    """The page's tables, its scripts, its policy and every address it names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.scripts, self.addresses, self.csp, self.style = [], 0, [], None, ""
        self.cell = None
        self.inside = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and a.get("http-equiv", "").lower() == "content-security-policy":
            self.csp = a["content"]
        self.addresses += [(tag, k) for k in ("src", "href", "action", "srcset", "data") if k in a]
        self.scripts += tag == "script"
        self.inside = tag
        if tag == "table":
            self.tables.append({"caption": "", "rows": []})
        elif tag == "tr":
            self.tables[-1]["rows"].append([])
        elif tag in ("th", "td"):
            self.cell = [tag, a.get("scope"), ""]
            self.tables[-1]["rows"][-1].append(self.cell)

    def handle_endtag(self, tag):
        if tag in ("th", "td"):
            self.cell = None
        self.inside = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[2] += data
        elif self.inside == "caption":
            self.tables[-1]["caption"] += data
        elif self.inside == "style":
            self.style += data


# Who met what: Ada every exercise, Bob one of the two he tried, Cy none.
WHO = [["Ada", "met", "met", "met"], ["Bob", "met", "not met", "not tried"],
       ["Cy", "not met", "not met", "not met"]]


def shape(cell):
    """A verdict's cell without its count of properties not met."""
    return re.sub(r" \(\d+\)$", "", cell)


class Gather(Scratch):
    """Three learners (one met all, one part, one none) and two machines, gathered."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.why = None
        if not os.path.exists(GATHER):
            cls.why = "teacher/gather is not in this tree: a students' copy leaves the teacher's kit out"
        elif lesson_source.bound():
            cls.why = lesson_source.bound()
        elif not DEBUGGERS:
            cls.why = NO_DEBUGGER
        if cls.why:
            return
        d = cls.scratch
        try:
            answers = {e: answer(d, e) for e in EXERCISES}
        except unittest.SkipTest as e:
            cls.why = str(e)
            return
        cls.files = [os.path.join(d, n) for n in ("ada.json", "bob.json", "cy.json", "ada-machine.json",
                                                  "bob-machine.json")]
        made = [[CHECK, "--name", "Ada", "--output", cls.files[0], e, answers[e]] for e in EXERCISES]
        made += [[CHECK, "--name", "Bob", "--output", cls.files[1], "register-only", answers["register-only"]],
                 [CHECK, "--name", "Bob", "--output", cls.files[1], "hand-over"],
                 [CHECK, "--name", "Cy", "--output", cls.files[2], "--all", unchanged(d)]]
        for cmd in made:
            p = run(cmd)
            if p.returncode not in (0, 1):
                raise AssertionError("%s: exit %d: %s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr))
        # Bob's machine lacks gdb and patch: the parts they serve say so.
        for name, out, path in (("Ada", cls.files[3], None),
                                ("Bob", cls.files[4], shadowed(d, ("gdb", "patch", "git")))):
            p = run([READY, "--json", "--name", name, "--output", out], path=path)
            if p.returncode not in (0, 1):
                raise AssertionError("walkthrough/ready: exit %d: %s" % (p.returncode, p.stderr))
        cls.page = os.path.join(d, "class.html")
        cls.gathered = run([GATHER, "--page", cls.page] + cls.files)

    def setUp(self):
        if self.why:
            self.skipTest(self.why)

    def table(self, caption):
        """A table of the terminal's, as rows of cells, by its caption's start."""
        text = self.gathered.stdout
        at = text.index("\n" + caption if not text.startswith(caption) else caption)
        lines = text[at:].strip("\n").split("\n\n")[0].splitlines()
        widths = [len(c) for c in lines[2].split()]
        rows = []
        for ln in [lines[1]] + lines[3:]:
            cells, start = [], 2
            for w in widths:
                cells.append(ln[start:start + w].strip())
                start += w + 2
            rows.append(cells)
        return rows

    def expected_parts(self):
        """Each part's works, missing and optional counts on the two machines, from their files."""
        counts = {}
        for path in self.files[3:]:
            with open(path) as f:
                for r in records(f.read()):
                    if r["kind"] == "part":
                        c = counts.setdefault(r["part"], [0, 0, 0])
                        c[("works", "missing", "optional").index(r["result"])] += 1
        return counts

    def expected_failures(self):
        """Each property not met, its exercise and how many learners missed it, from their files."""
        count = {}
        for path in self.files[:3]:
            with open(path) as f:
                for r in records(f.read()):
                    if r["kind"] == "check":
                        exercise = r["exercise"]
                    elif r["kind"] == "property" and r["met"] is False:
                        count[(r["property"], exercise)] = count.get((r["property"], exercise), 0) + 1
        return [[prop, e, str(n)] for (prop, e), n in count.items()]

    def expected_lacks(self):
        rows = []
        for path in self.files[3:]:
            with open(path) as f:
                lines = records(f.read())
            rows.append([lines[0]["name"], lines[0]["system"], ", ".join(lines[-1]["missing"]) or "nothing"])
        return rows

    def test_the_terminal(self):
        p = self.gathered
        self.assertEqual((p.returncode, p.stderr), (0, ""), p.stdout)
        who = self.table("Who met what")
        self.assertEqual(who[0], ["learner", "register-only", "hand-over", "no-handler", "checked (UTC)"])
        self.assertEqual([[shape(c) for c in r[:4]] for r in who[1:]], WHO)
        each = self.table("Each exercise")
        self.assertEqual(each, [["exercise", "met", "not met", "met as far as judged", "cannot judge", "not tried"],
                                ["register-only", "2", "1", "0", "0", "0"],
                                ["hand-over", "1", "2", "0", "0", "0"],
                                ["no-handler", "1", "1", "0", "0", "1"]])
        # Counted from the files: Bob's and Cy's hand-over, the unchanged
        # program, fail the same properties, which come first.
        most = self.table("The properties not met")
        self.assertEqual(most[0], ["property", "exercise", "learners"])
        self.assertEqual(sorted(most[1:]), sorted(self.expected_failures()))
        counts = [int(r[2]) for r in most[1:]]
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(most[1][1:], ["hand-over", "2"])
        parts = self.table("Each part of the lesson")
        self.assertEqual({r[0]: [int(x) for x in r[1:4]] for r in parts[1:]}, self.expected_parts())
        lacks = self.table("What each machine lacks")
        self.assertEqual([r[:3] for r in lacks[1:]], self.expected_lacks())
        self.assertIn("experiments", lacks[2][2])
        self.assertTrue(p.stdout.endswith("\nThe page: %s\n" % self.page), p.stdout)

    def test_bad_input(self):
        d = self.scratch
        with open(self.files[0]) as f:
            cut = "".join(f.readlines()[:3])
        files = {"garbage.txt": "not JSON at all\n", "events.json": '{"kind": "start", "slot": "0"}\n',
                 "empty.json": "", "cut.json": cut}
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        twice = os.path.join(d, "ada-again.json")
        shutil.copy(self.files[0], twice)
        # (files, the line that says why)
        rows = [(["garbage.txt"], "garbage.txt, line 1, is not JSON"),
                (["events.json"], "events.json is neither exercises/check's results nor walkthrough/ready's"),
                (["empty.json"], "empty.json is empty"),
                (["cut.json"], "cut.json: the results of register-only end before their verdict"),
                (["ada-again.json"], "%s and %s are both Ada's exercises' results" % (self.files[0], twice)),
                ([self.files[3], "ada-machine-again.json"], "are both Ada's machine"),
                (["nonesuch.json"], "nonesuch.json: No such file or directory")]
        for names, said in rows:
            with self.subTest(said=said):
                paths = [n if os.path.isabs(n) else os.path.join(d, n) for n in names]
                if "ada-machine-again.json" in names:
                    shutil.copy(self.files[3], paths[1])
                cmd = [GATHER, "--page", os.path.join(d, "bad.html"), self.files[1]] + paths
                if "ada-again.json" in names:
                    cmd.insert(3, self.files[0])
                p = run(cmd, cwd=d)
                self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
                self.assertIn(said, p.stderr)
                self.assertTrue(p.stderr.endswith("gather: nothing gathered\n"), p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(d, "bad.html")))

    def parsed(self):
        page = Page()
        with open(self.page, encoding="utf-8") as f:
            page.feed(f.read())
        return page

    def test_the_page_stands_alone(self):
        import base64
        page = self.parsed()
        # No script, nothing fetched, the style allowed by its hash alone.
        self.assertEqual((page.scripts, page.addresses), (0, []))
        digest = "'sha256-%s'" % base64.b64encode(hashlib.sha256(page.style.encode()).digest()).decode()
        self.assertEqual(page.csp, "default-src 'none'; style-src %s; base-uri 'none'; form-action 'none'" % digest)
        # Every table with its caption, its column headers and each row's header.
        self.assertEqual(len(page.tables), 5)
        for t in page.tables:
            self.assertTrue(t["caption"])
            self.assertTrue(all(c[:2] == ["th", "col"] for c in t["rows"][0]), t)
            self.assertTrue(all(r[0][:2] == ["th", "row"] for r in t["rows"][1:]), t)
        # The same cells as the terminal's.
        for n, caption in enumerate(("Who met what", "Each exercise", "The properties not met",
                                     "Each part of the lesson", "What each machine lacks")):
            self.assertTrue(page.tables[n]["caption"].startswith(caption))
            self.assertEqual([[c[2] for c in r] for r in page.tables[n]["rows"]], self.table(caption))

    def test_the_page_in_chromium(self):
        why = browser.missing()
        if why:
            self.skipTest(why)
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        o = webdriver.ChromeOptions()
        o.binary_location = browser.chromium()
        for a in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=self.scratch)):
            o.add_argument(a)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(browser.driver(), log_path=os.devnull), options=o)
        try:
            driver.set_page_load_timeout(LIMIT)
            driver.set_script_timeout(LIMIT)
            driver.get("file://" + self.page)
            # The tables as the browser built them: each header cell's scope
            # and text, each cell's text, as the page shows them.
            shown = driver.execute_script("""
return [...document.querySelectorAll('table')].map((t) => ({
  caption: t.caption ? t.caption.innerText : null,
  headers: [...t.tHead.rows[0].cells].map((c) => [c.tagName, c.scope, c.innerText]),
  rows: [...t.tBodies[0].rows].map((r) => [...r.cells].map((c) => [c.tagName, c.scope, c.innerText])),
  shown: t.getBoundingClientRect().height > 0,
}));""")
            self.assertEqual(driver.execute_script("return document.scripts.length"), 0)
            self.assertEqual(len(shown), 5)
            for t in shown:
                self.assertTrue(t["shown"] and t["caption"], t)
                self.assertEqual({(c[0], c[1]) for c in t["headers"]}, {("TH", "col")}, t)
                self.assertEqual({(r[0][0], r[0][1]) for r in t["rows"]}, {("TH", "row")}, t)
            self.assertEqual([c[2] for c in shown[0]["headers"]],
                             ["learner", "register-only", "hand-over", "no-handler", "checked (UTC)"])
            self.assertEqual([[shape(c[2]) for c in r[:4]] for r in shown[0]["rows"]], WHO)
            self.assertEqual([[c[2] for c in r] for r in shown[1]["rows"]],
                             [["register-only", "2", "1", "0", "0", "0"], ["hand-over", "1", "2", "0", "0", "0"],
                              ["no-handler", "1", "1", "0", "0", "1"]])
            self.assertEqual({r[0][2]: [int(c[2]) for c in r[1:4]] for r in shown[3]["rows"]},
                             self.expected_parts())
            self.assertEqual([e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"], [])
        finally:
            driver.quit()


if __name__ == "__main__":
    sys.exit(unit.run())
