#!/usr/bin/env python3
# kit_test - the teacher's kit: its plan and pointers, the handout made from the README and printed, the students' copy
#
# usage: tests/kit_test.py [CLASS]   (ctest runs each class as a test of its own)
#   Plan: teacher/README.md's plan fills 90, 60 and 45 minutes with the
#     README's sections, each of its stumbling points fails the property it
#     names, each file it names is there, and its sh blocks run as written
#   Handout: teacher/handout.html is what teacher/handout makes of the README
#     now, holds its tasks and questions and none of its answers, and follows
#     the README's sections wherever they are
#   HandoutPrinted: the handout printed by chromium, on A4 and on Letter, is
#     two pages at most
#   StudentsCopy: teacher/students-copy copies the tree but the kit, and the
#     copy configures, its tests skipping those that need the solutions,
#     saying why
# In a students' copy, which has no teacher/, each is skipped with that
# reason, and the test exits 77; so is HandoutPrinted without chromium, and
# what Plan runs in a debugger without one.

import glob
import hashlib
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import browser
import solutions
import unit
from lesson_source import bound
from paths import shadowed

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "walkthrough"))
import cli  # noqa: E402
KIT = os.path.join(TOP, "teacher")
FACTOR = int(os.environ.get("CALLBACK_TIME_FACTOR", "1"))
# A tool's run, a compile or chromium's print, on a machine busy with other work.
LIMIT = 120 * FACTOR
# A configure, and the build of one test binary with what it runs.
BUILD_LIMIT = 300 * FACTOR
PAGES = 2
GONE = "teacher/solutions/register-only.patch is not in this tree: a students' copy (teacher/students-copy) leaves"
# Points, as chromium writes a page's size into the PDF.
PAPER = {"A4": (595, 842), "Letter": (612, 792)}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def call(cmd, cwd=TOP, limit=LIMIT, env=None):
    try:
        return subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=limit, env=env, check=False)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %d s" % (" ".join(cmd), limit)) from None


def kit_missing():
    return solutions.missing("teacher/")


def slug(heading):
    """A heading's anchor, as GitHub makes it."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose(text):
    """Markdown without its fenced blocks, whose lines starting with # (a
    shell's or a debugger's comments) are no headings."""
    return re.sub(r"^```.*?^```[ \t]*$", "", text, flags=re.M | re.S)


def lesson_sections(text):
    """The README's sections of level 2 before its reference part."""
    found = []
    for heading in re.findall(r"^## +(.+?) *$", prose(text), flags=re.M):
        if heading == "Reference":
            break
        found.append(heading)
    return found


def anchors(text):
    return {slug(h) for h in re.findall(r"^#{1,6} +(.+?) *$", prose(text), flags=re.M)}


def table(text, heading):
    """The first table under a heading of text: its header's cells, then each row's."""
    body = re.split(r"^#+ +%s *$" % re.escape(heading), text, flags=re.M)
    if len(body) < 2:
        raise AssertionError("teacher/README.md has no heading %s" % heading)
    rows = []
    for line in body[1].splitlines():
        if line.startswith("|"):
            rows.append([c.strip() for c in line.strip().strip("|").split(" | ")])
        elif rows:
            break
    return rows[0], [r for r in rows[2:]]


def visible(page):
    """A page's text as a reader sees it: no markup, the spaces as one."""
    page = re.sub(r"<(style|script)\b.*?</\1>", " ", page, flags=re.S)
    page = re.sub(r"<!--.*?-->", " ", page, flags=re.S)
    page = re.sub(r"</?(?:p|li|ol|ul|h\d|t[dhr]|table|br|pre|section|body|head|title)\b[^>]*>", " ", page)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", page)).split())


def plain(markdown):
    """Markdown's prose without its marks, the spaces as one."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", markdown)
    text = re.sub(r"<[^>]+>", " ", text)
    # Emphasis marks outside code spans: a code span keeps its stars.
    parts = text.split("`")
    parts[::2] = [re.sub(r"\*{1,2}([^*\s][^*]*?)\*{1,2}", r"\1", p) for p in parts[::2]]
    return " ".join("".join(parts).split())


class Plan(unittest.TestCase):
    """teacher/README.md: the plan, the stumbling points, the files named."""

    @classmethod
    def setUpClass(cls):
        if kit_missing():
            raise unittest.SkipTest(kit_missing())
        cls.page = read(os.path.join(KIT, "README.md"))
        cls.readme = read(os.path.join(TOP, "README.md"))

    def test_plan_fills_each_length_with_the_lessons_sections(self):
        header, rows = table(self.page, "The plan")
        self.assertEqual(header[:4], ["section", "90", "60", "45"])
        sums = {}
        for row in rows:
            for length, cell in zip(header[1:4], row[1:4]):
                m = re.fullmatch(r"(?:demo )?(\d+)|—|before", cell)
                self.assertIsNotNone(m, "the plan's cell for %s minutes, %r, is none of N, demo N, —, before "
                                     "in: %s" % (length, cell, row[0]))
                sums[length] = sums.get(length, 0) + int(m.group(1) or 0)
            self.assertTrue(all(row[4:6]), "the plan's row %s says nothing of what students or the teacher do"
                            % row[0])
        self.assertEqual(sums, {"90": 90, "60": 60, "45": 45}, "the minutes of each length of the plan")

        linked = [a for row in rows for a in re.findall(r"\(\.\./README\.md#([^)]+)\)", row[0])]
        known = anchors(self.readme)
        for a in linked:
            self.assertIn(a, known, "the plan links README.md#%s, which is no heading of the README" % a)
        for heading in lesson_sections(self.readme):
            self.assertIn(slug(heading), linked, "the README's section \"## %s\" is in no row of the plan"
                          % heading)

    def test_links_to_the_readme_are_its_headings(self):
        known = anchors(self.readme)
        for a in re.findall(r"\(\.\./README\.md#([^)]+)\)", self.page):
            self.assertIn(a, known, "teacher/README.md links README.md#%s, which is no heading" % a)
        own = anchors(self.page)
        for a in re.findall(r"\]\(#([^)]+)\)", self.page):
            self.assertIn(a, own, "teacher/README.md links #%s, which is none of its own headings" % a)

    def test_files_named_are_there(self):
        named = set(re.findall(r"`((?:teacher|tests|exercises|experiments|walkthrough|src|sessions)/[^`\s]*)`",
                               self.page))
        self.assertTrue(named)
        for path in sorted(named):
            if "NAME" in path:
                continue
            self.assertTrue(os.path.exists(os.path.join(TOP, path)), "teacher/README.md names %s, which is "
                            "not in the tree" % path)
        for path in glob.glob(os.path.join(KIT, "solutions", "*.patch")):
            rel = os.path.relpath(path, TOP)
            self.assertIn(rel, named, "teacher/README.md does not name the solution %s" % rel)

    def test_blocks_run_as_written(self):
        # Each line of each sh block, in a scratch tree as a teacher has it
        # after the quick start and the debug build: a git checkout.
        if bound():
            self.skipTest(bound())
        p = call([sys.executable, os.path.join(TOP, "walkthrough", "run"), "--ready"])
        if p.returncode != 0:
            self.skipTest("the blocks watch runs: %s" % p.stderr.strip())
        scratch = tempfile.mkdtemp(prefix="kit-test-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        tree = os.path.join(scratch, "tree")
        shutil.copytree(TOP, tree, ignore=lambda d, names: [n for n in names if d == TOP and n in ("build", ".git")])
        for args in (["init", "-q"], ["add", "-A"], ["-c", "user.name=kit test", "-c", "user.email=",
                                                    "-c", "commit.gpgsign=false", "commit", "-q", "--no-verify",
                                                    "-m", "the tree"]):
            self.assertEqual(call(["git"] + args, cwd=tree).returncode, 0, args)
        os.makedirs(os.path.join(tree, "build", "debug"))
        p = call(cli.debuggable("c++", "src/callback.cpp", "build/debug/callback"), cwd=tree)
        self.assertEqual(p.returncode, 0, p.stderr)
        lesson = read(os.path.join(tree, "src", "callback.cpp"))
        found = re.findall(r"^```sh\n(.*?)^```", self.page, flags=re.S | re.M)
        self.assertTrue(found)
        for block in found:
            wrong = "tests/exercises/" in block
            for line in block.splitlines():
                with self.subTest(line=line):
                    p = call(["bash", "-c", line], cwd=tree)
                    judged = line.startswith("exercises/check ")
                    self.assertEqual(p.returncode, 1 if judged and wrong else 0, p.stdout + p.stderr)
                    if judged:
                        self.assertIn("check: 1 not met" if wrong else "check: all met", p.stdout)
        self.assertEqual(read(os.path.join(tree, "src", "callback.cpp")), lesson)
        self.assertTrue(os.path.isdir(os.path.join(scratch, "callback-class", "src")))

    def stumbles(self):
        """The stumbling points of the exercises: (exercise, patch or None, property)."""
        header, rows = table(self.page, "Known stumbling points")
        self.assertEqual(header[:3], ["exercise", "what the student wrote", "not met"])
        found = []
        for row in rows:
            exercise = row[0].strip("`")
            patch = re.search(r"`(tests/exercises/[^`]+\.patch)`", row[1])
            found.append((exercise, patch.group(1) if patch else None, row[2]))
        return found

    def properties(self, exercise):
        """The exercise's properties, as the check lists them: without a
        debugger, it names each one, judged or not."""
        scratch = tempfile.mkdtemp(prefix="kit-test-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        env = dict(os.environ, PATH=shadowed(scratch, ("gdb", "lldb")))
        p = call([os.path.join(TOP, "exercises", "check"), "--json", exercise], env=env)
        lines = [json.loads(line) for line in p.stdout.splitlines()]
        self.assertTrue(lines, p.stderr)
        return [x["property"] for x in lines if x["kind"] == "property"]

    def test_stumbling_points_name_the_checks_properties(self):
        points = self.stumbles()
        self.assertTrue(points)
        known = {}
        for exercise, patch, prop in points:
            with self.subTest(exercise=exercise, patch=patch):
                if exercise not in known:
                    known[exercise] = self.properties(exercise)
                if patch is None:
                    self.assertTrue(prop.startswith("("), "a stumbling point with no patch names no "
                                    "property: %s" % prop)
                    continue
                self.assertIn(prop, known[exercise], "not a property of %s" % exercise)
                self.assertTrue(os.path.basename(patch).startswith(exercise + "-"), patch)

    def test_each_stumbling_point_fails_what_it_names(self):
        # The answers' patches are the lesson's own source's.
        if bound():
            self.skipTest(bound())
        p = call([sys.executable, os.path.join(TOP, "walkthrough", "run"), "-d", "gdb", "--ready"])
        if p.returncode != 0:
            self.skipTest("the check's verdicts are read in gdb: %s" % p.stderr.strip())
        scratch = tempfile.mkdtemp(prefix="kit-test-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        for exercise, patch, prop in self.stumbles():
            if patch is None:
                continue
            with self.subTest(patch=patch):
                source = os.path.join(scratch, os.path.basename(patch) + ".cpp")
                p = call(["patch", "-s", "-f", "-F", "0", "-r", source + ".rejected", "-o", source, "-i",
                          os.path.join(TOP, patch), os.path.join(TOP, "src", "callback.cpp")])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                p = call([os.path.join(TOP, "exercises", "check"), "--json", "-d", "gdb", exercise, source])
                lines = [json.loads(line) for line in p.stdout.splitlines()]
                unmet = [x["property"] for x in lines if x["kind"] == "property" and x["met"] is False]
                self.assertIn(prop, unmet, "the check says of %s:\n%s" % (patch, p.stdout + p.stderr))


def made(readme_text, scratch):
    """teacher/handout's run on a README of that text: (status, the page or
    None, what it said)."""
    readme = os.path.join(scratch, "README.md")
    out = os.path.join(scratch, "handout.html")
    if os.path.exists(out):
        os.unlink(out)
    with open(readme, "w", encoding="utf-8") as f:
        f.write(readme_text)
    p = call([os.path.join(KIT, "handout"), "-o", out, "--readme", readme])
    return p.returncode, read(out) if os.path.exists(out) else None, p.stdout + p.stderr


def checkpoint_items(page):
    part = page.split("<h2>Checkpoint</h2>", 1)
    if len(part) < 2:
        raise AssertionError("the handout has no checkpoint")
    return [visible(i) for i in re.findall(r"<li>(.*?)</li>", part[1], flags=re.S)]


def exercise_headings(page):
    return [visible(h) for h in re.findall(r"<h3>(.*?)</h3>", page, flags=re.S)]


def readme_questions(readme):
    """The README's checkpoint questions, by their numbered lines outside its
    <details>: the start of each."""
    body = re.split(r"^## Checkpoint *$", readme, flags=re.M)[1]
    body = re.split(r"^## ", body, flags=re.M)[0]
    body = re.sub(r"<details\b.*?</details>", "", body, flags=re.S)
    return [plain(q)[:30] for q in re.findall(r"^\d+\. +(.+)$", body, flags=re.M)]


class Handout(unittest.TestCase):
    """The handout is the README's: its tasks and questions, none of its answers."""

    @classmethod
    def setUpClass(cls):
        if kit_missing():
            raise unittest.SkipTest(kit_missing())
        cls.readme = read(os.path.join(TOP, "README.md"))
        cls.shipped = read(os.path.join(KIT, "handout.html"))

    def scratch(self):
        d = tempfile.mkdtemp(prefix="kit-test-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def test_shipped_is_made_from_the_readme_now(self):
        status, page, said = made(self.readme, self.scratch())
        self.assertEqual(status, 0, said)
        self.assertTrue(page == self.shipped, "teacher/handout.html is not what teacher/handout makes of "
                        "README.md now; if the change is meant, remake it with teacher/handout")

    def test_holds_the_tasks_and_questions(self):
        questions = readme_questions(self.readme)
        self.assertTrue(questions)
        items = checkpoint_items(self.shipped)
        self.assertEqual(len(items), len(questions), items)
        for item, start in zip(items, questions):
            self.assertTrue(item.startswith(start), "%r does not start %r" % (item, start))
        exercises = re.findall(r"^### +(\d+\. .+?) *$", re.split(r"^## Exercises *$", self.readme, flags=re.M)[1]
                               .split("\n## ")[0], flags=re.M)
        self.assertEqual(exercise_headings(self.shipped), [plain(e) for e in exercises])
        for name in re.findall(r"^### +\d+\. `([^`]+)`", self.readme, flags=re.M):
            self.assertIn("exercises/check %s" % name, visible(self.shipped))

    def test_holds_no_answer(self):
        # Whatever the README folds away, each sentence of it of a few words.
        folded = re.findall(r"<details\b.*?</details>", self.readme, flags=re.S)
        self.assertTrue(folded)
        shown = visible(self.shipped)
        for block in folded:
            block = re.sub(r"^ *```.*?^ *```", " ", block, flags=re.S | re.M)
            for sentence in re.split(r"(?<=[.:;?!])\s+", plain(block)):
                if len(sentence.split()) >= 5:
                    self.assertTrue(sentence.rstrip(".:;") not in shown, "an answer or a hint of the README's "
                                    "is on the handout: %s" % sentence)
        self.assertNotIn("<details", self.shipped)

    def test_self_contained(self):
        for outside in ("src=", "href=", "<link", "<script", "url(", "@import", "http"):
            self.assertNotIn(outside, self.shipped)

    def test_follows_the_sections_wherever_they_are(self):
        d = self.scratch()
        _, base, said = made(self.readme, d)
        self.assertIsNotNone(base, said)
        questions = checkpoint_items(base)
        asked, folded = self.asked()
        items = re.findall(r"^\d+\. .*\n(?:   .*\n)*", asked, flags=re.M)
        self.assertEqual(len(items), len(questions))
        more = "%d. What does `init` keep in `savedfunc`, and for how long?\n" % (len(items) + 1)
        each = "".join(i + "\n   <details>\n   <summary>Answer</summary>\n\n   A folded answer.\n\n   </details>\n\n"
                       for i in items)

        def checkpoint(questions_part):
            return self.readme.replace(asked + folded, questions_part + folded, 1)

        section = re.search(r"^## Checkpoint *\n.*?(?=^## )", self.readme, flags=re.S | re.M).group(0)
        # (what is done to the README, the questions then, the exercises then, or None for those of now)
        cases = [
            ("moved down by a new section", self.readme.replace("## Exercises", "## Before\n\n" + "Prose.\n\n" * 40
                                                                + "## Exercises", 1), questions, None),
            ("a question more", checkpoint(asked.rstrip("\n") + "\n" + more + "\n"),
             questions + ["What does init keep in savedfunc, and for how long?"], None),
            ("a question less", checkpoint(asked.replace(items[-1], "")), questions[:-1], None),
            ("each answer under its question", checkpoint(each), questions, None),
            ("the checkpoint before the exercises", self.readme.replace(section, "").replace(
                "## Exercises", section + "## Exercises", 1), questions, None),
            ("an exercise less", re.sub(r"^### 2\. .*?(?=^## )", "", self.readme, count=1, flags=re.S | re.M),
             questions, exercise_headings(base)[:1]),
        ]
        for what, text, want, exercises in cases:
            with self.subTest(what):
                self.assertNotEqual(text, self.readme)
                status, page, said = made(text, d)
                self.assertEqual(status, 0, said)
                self.assertEqual(checkpoint_items(page), want)
                self.assertEqual(exercise_headings(page), exercises or exercise_headings(base))
                self.assertNotIn("folded answer", page)
                if what.startswith("moved"):
                    self.assertEqual(page, base)

    def asked(self):
        """The README's checkpoint: its questions' part, and from its first <details> on."""
        body = re.search(r"^## Checkpoint *\n(.*?)(?=^## )", self.readme, flags=re.S | re.M).group(1)
        at = body.index("<details>")
        return body[:at], body[at:]

    def test_refuses_a_readme_without_what_it_needs(self):
        d = self.scratch()
        cases = [
            ("no checkpoint", self.readme.replace("## Checkpoint", "## Questions"), "## Checkpoint"),
            ("no exercises", self.readme.replace("## Exercises", "## Tasks"), "## Exercises"),
            ("questions not numbered", self.readme.replace(self.asked()[0], re.sub(
                r"^\d+\. ", "- ", self.asked()[0], flags=re.M), 1), "numbered questions"),
            ("a command changed", self.readme.replace("cmake --workflow --preset debug\n",
                                                      "cmake --workflow --preset dbg\n"),
             "cmake --workflow --preset debug"),
            ("an exercise without its check", self.readme.replace("<!-- checked: shell exercise-hand-over -->",
                                                                  "<!-- checked: shell -->"),
             "shell exercise-hand-over"),
        ]
        for what, text, named in cases:
            with self.subTest(what):
                status, page, said = made(text, d)
                self.assertEqual((status, page), (1, None), said)
                self.assertIn(named, said)
                self.assertIn("no handout was written", said)


def pages(pdf):
    """A PDF's pages, by its page tree, each page's size in points."""
    with open(pdf, "rb") as f:
        data = f.read()
    count = [int(n) for n in re.findall(rb"/Type\s*/Pages\b[^>]*?/Count\s+(\d+)", data, flags=re.S)] or \
        [int(n) for n in re.findall(rb"/Count\s+(\d+)[^>]*?/Type\s*/Pages\b", data, flags=re.S)]
    sizes = [tuple(round(float(x)) for x in m.split()[2:4])
             for m in re.findall(rb"/MediaBox\s*\[([^\]]+)\]", data)]
    return max(count) if count else 0, sizes


def printed(page, paper, scratch):
    """The page printed by chromium on that paper: its pages, and their sizes."""
    name = os.path.join(scratch, "handout-%s.html" % paper)
    with open(name, "w", encoding="utf-8") as f:
        f.write(page.replace("</style>", "@page { size: %s; }</style>" % paper, 1))
    pdf = name[:-len(".html")] + ".pdf"
    cmd = [browser.chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(scratch, "profile"),
           "--no-pdf-header-footer", "--print-to-pdf-no-header", "--print-to-pdf=" + pdf]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")
    p = call(cmd + ["file://" + name], cwd=scratch)
    if not os.path.exists(pdf):
        raise AssertionError("chromium printed no PDF (exit %d): %s" % (p.returncode, p.stderr.strip()[-2000:]))
    return pages(pdf)


class HandoutPrinted(unittest.TestCase):
    """The handout on paper: two pages at most, on A4 and on Letter."""

    @classmethod
    def setUpClass(cls):
        if kit_missing():
            raise unittest.SkipTest(kit_missing())
        if browser.chromium() is None:
            raise unittest.SkipTest("chromium was not found as %s (on Debian: apt-get install chromium)"
                                    % " or ".join(browser.BROWSERS))
        cls.page = read(os.path.join(KIT, "handout.html"))

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kit-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_at_most_two_pages(self):
        for paper, size in PAPER.items():
            with self.subTest(paper=paper):
                n, sizes = printed(self.page, paper, self.dir)
                print("the handout on %s: %d pages" % (paper, n))
                self.assertTrue(1 <= n <= PAGES, "the handout prints on %d pages of %s, not %d at most"
                                % (n, paper, PAGES))
                self.assertEqual(set(sizes), {size}, "not printed on %s" % paper)

    def test_a_longer_one_is_counted_so(self):
        # The count is the printed pages': a handout with its exercises thrice
        # (each on a page of its own) is longer than two.
        part = re.search(r'<section class="page">.*?</section>', self.page, flags=re.S).group(0)
        longer = self.page.replace(part, part * 3)
        n, _ = printed(longer, "A4", self.dir)
        self.assertGreater(n, PAGES)


class StudentsCopy(unittest.TestCase):
    """teacher/students-copy: the tree but the kit, which still builds and tests."""

    @classmethod
    def setUpClass(cls):
        if kit_missing():
            raise unittest.SkipTest(kit_missing())
        cls.dir = tempfile.mkdtemp(prefix="kit-test-")
        cls.copy = os.path.join(cls.dir, "class")
        cls.made = call([os.path.join(KIT, "students-copy"), cls.copy])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def files(self, top):
        found = set()
        for d, dirs, names in os.walk(top):
            # Python's caches of what a run of the copy's tools compiled are none of its files.
            dirs[:] = [x for x in dirs if not (d == top and x in (".git", "build")) and x != "__pycache__"]
            found.update(os.path.relpath(os.path.join(d, n), top) for n in names)
        return found

    def tracked(self):
        if shutil.which("git") is None or not os.path.exists(os.path.join(TOP, ".git")):
            return self.files(TOP)
        p = call(["git", "ls-files", "-z"])
        self.assertEqual(p.returncode, 0, p.stderr)
        return {f for f in p.stdout.split("\0") if f and os.path.lexists(os.path.join(TOP, f))}

    def test_every_file_but_the_kit(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        copied = self.files(self.copy)
        kit = {f for f in self.tracked() if f.startswith("teacher/")}
        self.assertTrue(kit)
        self.assertEqual(copied, self.tracked() - kit)
        self.assertFalse(os.path.exists(os.path.join(self.copy, "teacher")))
        # No file of the kit under another name either: a solution left behind.
        digest = {sha256(os.path.join(TOP, f)): f for f in kit}
        for f in sorted(copied):
            self.assertNotIn(sha256(os.path.join(self.copy, f)), digest, f)
        for f in ("exercises/check", "walkthrough/run"):
            self.assertTrue(os.access(os.path.join(self.copy, f), os.X_OK), "%s is no longer executable" % f)

    def test_a_repository_where_git_checkout_takes_a_change_out(self):
        if shutil.which("git") is None:
            self.skipTest("git was not found (on Debian or Ubuntu: apt-get install git)")
        status = call(["git", "status", "--porcelain"], cwd=self.copy)
        self.assertEqual((status.returncode, status.stdout), (0, ""), status.stderr)
        source = os.path.join(self.copy, "src", "callback.cpp")
        lesson = read(source)
        with open(source, "a") as f:
            f.write("// a learner's change\n")
        p = call(["git", "checkout", "src/callback.cpp"], cwd=self.copy)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(source), lesson)

    def test_without_git_a_walk_of_the_tree(self):
        # A tree unpacked from an archive, with a build in it, and no git on PATH.
        tree = os.path.join(self.dir, "unpacked")
        shutil.copytree(self.copy, tree, ignore=lambda d, names: [n for n in names if d == self.copy
                                                                  and n in (".git", "build")])
        shutil.copytree(KIT, os.path.join(tree, "teacher"))
        os.makedirs(os.path.join(tree, "build", "test"))
        open(os.path.join(tree, "build", "test", "junk"), "w").close()
        out = os.path.join(self.dir, "from-unpacked")
        env = dict(os.environ, PATH=shadowed(self.dir, ("git",)))
        p = call([os.path.join(tree, "teacher", "students-copy"), out], env=env)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(self.files(out), self.files(self.copy))
        self.assertFalse(os.path.exists(os.path.join(out, ".git")))

    def test_refuses(self):
        full = os.path.join(self.dir, "full")
        os.makedirs(full)
        open(os.path.join(full, "mine"), "w").close()
        for args, said in [([], "usage"), ([full], "is there already"),
                           ([os.path.join(TOP, "build", "class")], "inside this tree"),
                           (["--bad", self.dir + "/x"], "usage")]:
            with self.subTest(args=args):
                p = call([os.path.join(KIT, "students-copy")] + args)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertIn(said, p.stderr)
        self.assertEqual(os.listdir(full), ["mine"])
        self.assertFalse(os.path.exists(os.path.join(TOP, "build", "class")))

    def test_configures_and_skips_what_needs_the_solutions(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        p = call(["cmake", "--preset", "test"], cwd=self.copy, limit=BUILD_LIMIT)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        p = call(["cmake", "--build", "--preset", "test", "--target", "callback_exercises_tests"], cwd=self.copy,
                 limit=BUILD_LIMIT)
        self.assertEqual(p.returncode, 0, p.stdout[-3000:] + p.stderr)
        p = call([os.path.join(self.copy, "build", "test", "tests", "callback_exercises_tests"),
                  "--gtest_filter=Exercises/Answer.JudgedAsMeant/RegisterOnlySolved_gdb"], cwd=self.copy)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("[  SKIPPED ] 1 test", p.stdout)
        self.assertIn(GONE, p.stdout)
        # The Python tests say the same, in their skips' reasons.
        p = call([sys.executable, "-m", "unittest", "-v", "undebugged_test.Undebugged.test_check_draws_no_page"],
                 cwd=os.path.join(self.copy, "tests"))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn(GONE, p.stderr)
        # And so does this test, for the kit as a whole.
        p = call([sys.executable, os.path.join(self.copy, "tests", "kit_test.py"), "Plan"])
        self.assertEqual(p.returncode, 77, p.stdout + p.stderr)
        self.assertIn("skipped: teacher/ is not in this tree", p.stdout)


def main(argv):
    result = unittest.main(argv=argv, exit=False, verbosity=2).result
    return unit.status(result)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
