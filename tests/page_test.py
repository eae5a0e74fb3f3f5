#!/usr/bin/env python3
# page_test - walkthrough/page's pages of the program and of every experiment, stepped through in a real browser
#
# usage: tests/page_test.py PROGRAM [EXPERIMENT_PROGRAM...]
#   PROGRAM: the test build's unoptimised program (callback_watched);
#   EXPERIMENT_PROGRAM: each experiment's build, callback_NAME (ctest gives them)
#
# Each page is held to a trace this test records itself with walkthrough/run:
# at every step, what the page shows (the line, the slot's and the argument's
# targets, the stack, the sentence, the output so far) must be that step's
# record. The browser is Debian's chromium, headless, driven through
# python3-selenium and chromium-driver; where any of them is missing, the
# test says so and exits 77, which ctest reports as skipped, before it records
# anything. Where both debuggers are missing, the tests are skipped with the
# reason, and it exits 77 too. Where src/callback.cpp is not the lesson's, so
# are the tests of the experiments and of the exercises' check, which are
# bound to the lesson's own source.

import base64
import concurrent.futures
import hashlib
import html.parser
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import browser
import unit

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
RUN = os.path.join(TOP, "walkthrough", "run")
PAGE = os.path.join(TOP, "walkthrough", "page")
sys.path.insert(0, os.path.join(TOP, "walkthrough"))
import limits  # noqa: E402
import story  # noqa: E402
import lesson_source  # noqa: E402

browser.on_selenium_python(__file__, "PAGE_TEST_SYSTEM_PYTHON")

# Every wait: many times what a step takes on a busy machine.
LIMIT = limits.seconds(60)
PROGRAMS = {}
DEBUGGER = None
LLDB = False
TMP = None
RESULTS = {}


def missing_browser():
    return browser.missing()


def ready(debugger):
    p = subprocess.run([sys.executable, RUN, "-d", debugger, "--ready"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT)
    return p.returncode == 0, p.stderr.decode(errors="replace").strip()


def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=LIMIT, **kw)


def trace(program, debugger, whole=True):
    """The records of the program's run, and with whole=False what walkthrough/run said where it failed."""
    p = run([sys.executable, RUN, "-d", debugger, "--json", "--trace", program])
    if p.returncode not in (0, 1):
        if whole:
            raise AssertionError("walkthrough/run %s: %s" % (program, p.stderr.decode(errors="replace")))
        return p.stderr.decode(errors="replace")
    return [json.loads(line) for line in p.stdout.decode().splitlines()]


def page(*args):
    return run([sys.executable, PAGE] + list(args))


def text_at(records, n):
    """The text of the line record n is at, read from the run's own source."""
    with open(records[0]["source"]) as f:
        return f.read().split("\n")[records[n]["line"] - 1].strip()


# The loop that makes a trace longer than the walkthrough records.
LOOP = "for (int i = 2; i < 150; i++) savedfunc(i);"

# The README's examples, built as its watch-* blocks build them: each
# (compiler and flags, source), and the box each call goes through, in
# order (None for a call by name, by the C library, or through a
# std::function, which has no box).
EXAMPLES = {
    "atexit": (["c++", "-std=c++17", "-g"], "examples/atexit.cpp", [None]),
    "context": (["cc", "-std=c11", "-g"], "examples/context.c", [None, "savedfunc", "savedfunc"]),
    "function": (["c++", "-std=c++17", "-g"], "examples/function.cpp", [None, None]),
    # A slot called through pointers to it, (*p)(3) and (**s)(2): its box is marked.
    "through_pointer": (["c++", "-std=c++17", "-g"], "tests/shapes/through_pointer.cpp", ["slot", "slot"]),
    # Slots that hold their handlers from the start, once the loader has relocated them.
    "initialised": (["c++", "-std=c++17", "-g"], "tests/shapes/initialised.cpp", ["slot", "slot"]),
    "changed_table": (["c++", "-std=c++17", "-g"], "tests/shapes/changed_table.cpp",
                      ["actions[0].run", "actions[0].run", "actions[1].run"]),
}
INITIALISED = ("initialised", "changed_table")


def prepare():
    """Records the traces and makes the pages, all at once, before any test looks."""
    global DEBUGGER, LLDB, TMP
    TMP = tempfile.mkdtemp(prefix="page-test-")
    ok, said = ready("gdb")
    if ok:
        DEBUGGER = "gdb"
    LLDB, lldb_said = ready("lldb")
    if DEBUGGER is None and LLDB:
        DEBUGGER = "lldb"
    if DEBUGGER is None:
        return "no debugger works here: %s; %s" % (said, lldb_said)

    program = os.path.join(TMP, "callback")
    shutil.copy(PROGRAMS["program"], program)
    # The page's own tests hold for any source: the lesson's program, made
    # longer, for a trace that is cut.
    source = lesson_source.program(os.path.join(TOP, "src", "callback.cpp"))
    loop = os.path.join(TMP, "loop.cpp")
    with open(loop, "w") as f:
        f.write(source.replace("\tsavedfunc(2);\n", "\t" + LOOP + "\n"))
    optimised = os.path.join(TMP, "optimised.cpp")
    shutil.copy(os.path.join(TOP, "src", "callback.cpp"), optimised)
    tree = os.path.join(TMP, "tree")
    os.makedirs(os.path.join(tree, "src"))
    for d in ("experiments", "walkthrough", "exercises"):
        shutil.copytree(os.path.join(TOP, d), os.path.join(tree, d),
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(TOP, "src", "callback.cpp"), os.path.join(tree, "src"))

    def compiled(src, out, *flags):
        p = run(["c++", "-x", "c++", "-std=c++17"] + list(flags) + ["-o", out, src])
        if p.returncode != 0:
            raise AssertionError("c++ %s: %s" % (src, p.stderr.decode(errors="replace")))
        return out

    built = threading.Lock()

    def looped(what, debugger):
        with built:
            if not os.path.exists(os.path.join(TMP, "loop")):
                compiled(loop, os.path.join(TMP, "loop"), "-O0", "-g")
        if what == "page":
            return page("-d", debugger, "-o", os.path.join(TMP, "loop.%s.html" % debugger), os.path.join(TMP, "loop"))
        return trace(os.path.join(TMP, "loop"), debugger, whole=False)

    def refused():
        compiled(optimised, os.path.join(TMP, "optimised"), "-O2", "-g")
        return page("-d", DEBUGGER, "-o", os.path.join(TMP, "optimised.html"), os.path.join(TMP, "optimised"))

    def two_files():
        # A program of two files: the page draws one file's lines.
        exe = os.path.join(TMP, "two-files")
        p = run(["c++", "-x", "c++", "-std=c++17", "-O0", "-g", "-o", exe,
                 os.path.join(TOP, "tests", "shapes", "two_files.cpp"),
                 os.path.join(TOP, "tests", "shapes", "two_files_other.cpp")])
        if p.returncode != 0:
            raise AssertionError("c++ two_files.cpp two_files_other.cpp: %s" % p.stderr.decode(errors="replace"))
        return page("-d", DEBUGGER, "-o", os.path.join(TMP, "two-files.html"), exe)

    def in_words():
        return run([os.path.join(tree, "exercises", "check"), "-d", DEBUGGER, "--page", "register-only"], cwd=tree)

    def example(name, debugger=None):
        flags, source, _ = EXAMPLES[name]
        exe = os.path.join(TMP, "example-" + name + ("." + debugger if debugger else ""))
        p = run(flags + ["-o", exe, os.path.join(TOP, source)])
        if p.returncode != 0:
            raise AssertionError("%s %s: %s" % (" ".join(flags), source, p.stderr.decode(errors="replace")))
        debugger = debugger or DEBUGGER
        return trace(exe, debugger), page("-d", debugger, "-o", exe + ".html", exe)

    jobs = {
        ("trace", "program"): (trace, PROGRAMS["program"], DEBUGGER),
        # Written where it goes when no -o is given: beside the program.
        ("page", "program"): (page, "-d", DEBUGGER, program),
        ("page", "optimised"): (refused,),
        ("page", "two-files"): (two_files,),
        ("page", "noted"): (page, "-d", DEBUGGER, "-o", os.path.join(TMP, "noted.html"), "--mark", "3",
                            "--note", "The slot was still empty here.", PROGRAMS["program"]),
        ("page", "beyond"): (page, "-d", DEBUGGER, "-o", os.path.join(TMP, "beyond.html"), "--mark", "9999",
                             "--note", "Nowhere.", PROGRAMS["program"]),
        ("try", "store-first"): (run, [os.path.join(tree, "experiments", "try"), "-d", DEBUGGER, "--page",
                                       "--ask", "store-first"]),
        # The unchanged program, judged as an answer to an exercise it does not meet.
        ("check", "register-only"): (run, [os.path.join(tree, "exercises", "check"), "-d", DEBUGGER, "--json",
                                           "--page", "register-only"]),
        ("check", "register-only.words"): (in_words,),
        # In predict mode, of another exercise, so that its page is a file of its own.
        ("check", "hand-over.ask"): (run, [os.path.join(tree, "exercises", "check"), "-d", DEBUGGER, "--page",
                                           "--ask", "hand-over"]),
    }
    for debugger in ("gdb", "lldb"):
        if debugger == DEBUGGER or debugger == "lldb" and LLDB:
            jobs[("loop", debugger)] = (looped, "page", debugger)
            jobs[("trace", "loop." + debugger)] = (looped, "trace", debugger)
    if LLDB and DEBUGGER != "lldb":
        jobs[("trace", "program.lldb")] = (trace, PROGRAMS["program"], "lldb")
        jobs[("page", "program.lldb")] = (page, "-d", "lldb", "-o", os.path.join(TMP, "program.lldb.html"),
                                          PROGRAMS["program"])
    for name, exe in PROGRAMS.items():
        if name != "program":
            jobs[("trace", name)] = (trace, exe, DEBUGGER)
    for name in EXAMPLES:
        jobs[("example", name)] = (example, name)
        # A slot that holds its handler from the start, drawn from lldb's run too.
        if LLDB and DEBUGGER != "lldb" and name in INITIALISED:
            jobs[("example", name + ".lldb")] = (example, name, "lldb")
    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        futures = {k: pool.submit(*v) for k, v in jobs.items()}
        # The experiments' pages are held against the program's trace as a file.
        against = os.path.join(TMP, "program.jsonl")
        with open(against, "w") as f:
            f.write("".join(json.dumps(r) + "\n" for r in futures[("trace", "program")].result()))
        for name, exe in PROGRAMS.items():
            if name != "program":
                futures[("page", name)] = pool.submit(page, "-d", DEBUGGER, "--against", against,
                                                      "-o", os.path.join(TMP, name + ".html"), exe)
        for k, f in futures.items():
            RESULTS[k] = f.result()
    RESULTS["tree"] = tree
    return None


def folded(records):
    """The runs of steps the page folds into one, (first, last): in the
    lesson's program, main's line steps after `init(myfunc);` to its end,
    where nothing of the story is left (its check of the output, its return)."""
    with open(records[0]["source"]) as f:
        lines = f.read().split("\n")
    try:
        start = lines.index("\tinit(myfunc);") + 1
        end = lines.index("}", lines.index("\treturn 0;", start)) + 1
    except ValueError:
        return []
    inside = [n for n, r in enumerate(records) if r["kind"] == "step" and start < r["line"] <= end]
    runs = []
    for n in inside:
        if runs and runs[-1][1] == n - 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return [tuple(r) for r in runs if r[1] > r[0]]


def functions_of(records):
    """Every function the run names: called, on a stack, or held by a slot."""
    names = set()
    for r in records:
        if r["kind"] == "call":
            names.add(r["function"])
        names.update(f["function"] for f in r.get("stack") or [])
        names.update(r.get("held", {}).values())
    return names - {"0", "?"}


def pointer_params(records):
    """The (function, parameter) pairs drawn as pointers: those that hold one of the run's functions at some step."""
    known = functions_of(records)
    return sorted({(f["function"], k) for r in records for f in r.get("stack") or []
                   for k, v in f["params"].items() if v in known})


def way(r, boxes):
    """The box a call went through, by its via: the caller's parameter, else a slot; None for none."""
    if r["kind"] != "call" or r["via"] in (None, "?") or len(r["stack"]) < 2:
        return None
    caller = r["stack"][1]
    if r["via"] in caller["params"]:
        box = "%s (%s)" % (r["via"], caller["function"])
        return box if box in boxes else None
    for name in (r["via"], r.get("via_slot")):
        if name in r["held"]:
            return name
    return None


def file_url(path, step=None):
    return "file://" + os.path.abspath(path) + ("" if step is None else "#step=%d" % step)


class Parts(html.parser.HTMLParser):
    """The page's script and style elements, its CSP and every address it names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.scripts, self.styles, self.csp, self.addresses = [], [], None, []
        self.inside = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and a.get("http-equiv", "").lower() == "content-security-policy":
            self.csp = a["content"]
        for k in ("src", "href", "action", "srcset", "data", "style"):
            if k in a:
                self.addresses.append((tag, k, a[k]))
        if tag in ("script", "style"):
            self.inside = tag
            (self.scripts if tag == "script" else self.styles).append("")

    def handle_endtag(self, tag):
        self.inside = None

    def handle_data(self, data):
        if self.inside == "script":
            self.scripts[-1] += data
        elif self.inside == "style":
            self.styles[-1] += data


def sha256(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def parts(path):
    p = Parts()
    with open(path, encoding="utf-8") as f:
        p.feed(f.read())
    return p


class Tool(unittest.TestCase):
    """walkthrough/page and experiments/try --page as a learner runs them."""

    def setUp(self):
        if DEBUGGER is None:
            self.skipTest(SKIPPED)

    def test_exit_statuses_and_where_the_page_goes(self):
        # (page, exit status, what it says on standard output, on standard error, the file)
        program = os.path.join(TMP, "callback")
        table = [("program", 0, "The page: %s.html\n" % program, "", program + ".html")]
        if "no-store" in PROGRAMS:
            out = os.path.join(TMP, "no-store.html")
            # Marked where it went another way: step 7, the call with 1 where the store was.
            table.append(("no-store", 1, "The page: %s#step=7\n" % out,
                          "walkthrough: the program was killed by SIGSEGV\n", out))
        table.append(("optimised", 2, "", "the program was built with optimisation", None))
        table.append(("beyond", 2, "", "page: --mark 9999: the trace has records 0 to ", None))
        # Never the second file's lines drawn on the first's.
        table.append(("two-files", 2, "", "page: the page draws the lines of one source file, two_files.cpp, "
                      "and this run went into two_files_other.cpp too, whose lines it would draw on that one's "
                      "(walkthrough/run tells the whole run)\n", None))
        for name, status, out, err, path in table:
            with self.subTest(name):
                if name == "no-store" and BOUND:
                    self.skipTest(BOUND)
                p = RESULTS[("page", name)]
                said = p.stderr.decode()
                self.assertEqual(p.returncode, status, said)
                self.assertEqual(p.stdout.decode(), out)
                self.assertIn(err, said)
                if path is not None:
                    self.assertTrue(os.path.isfile(path))
                else:
                    self.assertTrue(said.endswith("page: no page was written\n"), said)
                    self.assertFalse(os.path.exists(os.path.join(TMP, name + ".html")))

    def test_a_signal_handled_is_no_kill(self):
        # The run's end is asked where it ends: at the signal that killed it,
        # or, where the program handled its signals, at its exit.
        drawn = unit.tool(PAGE, "page")
        for source, killed in (("raised.cpp", False), ("killed.cpp", True)):
            with self.subTest(source):
                program = os.path.join(TMP, "shape-" + os.path.splitext(source)[0])
                built = run(["c++", "-x", "c++", "-std=c++17", "-O0", "-g", "-o", program,
                             os.path.join(TOP, "tests", "shapes", source)])
                self.assertEqual(built.returncode, 0, built.stderr.decode(errors="replace"))
                records = trace(program, DEBUGGER)
                self.assertTrue(any(r["kind"] == "signal" for r in records), records)
                ends = [q for q in drawn.questions(records) if q[6] == "end"]
                self.assertEqual(len(ends), 1, ends)
                n, _, _, answer, why = ends[0][:5]
                self.assertEqual(records[n]["kind"], "signal" if killed else "end")
                self.assertEqual(answer, drawn.KILLED if killed else "it exits with status 0")
                self.assertEqual("kills the program" in why, killed, why)

    def test_bad_options(self):
        for args in (["--mark", "3"], ["--note", "x"], ["--mark", "x", "--note", "y"], ["--mark", "-1", "--note", "y"],
                     ["--mark", "3", "--note", ""], ["-d", "dbx"], ["-o"], [], ["a", "b"], ["--frobnicate"]):
            with self.subTest(args=args):
                out = os.path.join(TMP, "bad.html")
                if os.path.exists(out):
                    os.unlink(out)
                p = page(*(args + (["-o", out, PROGRAMS["program"]] if args and args != ["-o"] else [])))
                self.assertEqual(p.returncode, 2)
                self.assertTrue(p.stderr.decode().startswith("usage: walkthrough/page"), p.stderr)
                self.assertFalse(os.path.exists(out))

    def test_small_and_self_contained(self):
        path = os.path.join(TMP, "callback.html")
        self.assertLess(os.path.getsize(path), 100 * 1024)
        p = parts(path)
        self.assertEqual(len(p.scripts), 1)
        self.assertEqual(len(p.styles), 1)
        # Nothing is fetched: the only addresses are the page's own steps.
        for tag, attr, value in p.addresses:
            self.assertEqual(attr, "href", (tag, attr, value))
            self.assertRegex(value, r"^#step=\d+$")
        directives = dict(d.strip().split(" ", 1) for d in p.csp.split(";"))
        self.assertEqual(directives["default-src"], "'none'")
        self.assertEqual(directives["script-src"], sha256(p.scripts[0]))
        self.assertEqual(directives["style-src"], sha256(p.styles[0]))
        self.assertEqual(directives["base-uri"], "'none'")
        self.assertEqual(directives["form-action"], "'none'")

    def test_output_elsewhere(self):
        # The output box is a terminal's; where a file or a pipe got other
        # output (no-store's, killed with its lines in the buffer), the page says what.
        table = [("program", os.path.join(TMP, "callback.html"), None)]
        if "no-store" in PROGRAMS and not BOUND:
            table.append(("no-store", os.path.join(TMP, "no-store.html"), "the program wrote nothing: "))
        for name, path, held in table:
            with self.subTest(name):
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertIn("What a terminal shows, line by line", text)
                if held is None:
                    self.assertNotIn("Run with its output to a file or a pipe", text)
                else:
                    self.assertEqual(text.count("Run with its output to a file or a pipe (as experiments/try runs it), "
                                                + held), 2, "said above and under the output")
                    self.assertIn("the program was killed by SIGSEGV.", text)

    def test_try_page(self):
        if BOUND:
            self.skipTest(BOUND)
        p = RESULTS[("try", "store-first")]
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        # The transcript as without --page, then where the page is.
        self.assertIn("The walkthrough, in %s:\nsavedfunc at start: 0\n" % DEBUGGER, out)
        # The page's address at the step where the run went another way.
        mine, program = RESULTS[("trace", "store-first")], RESULTS[("trace", "program")]
        parting = next(n for n in range(1, len(program)) if text_at(mine, n) != text_at(program, n))
        self.assertTrue(out.endswith("At the terminal: build/experiments/store-first/callback\n"
                                     "The page: build/experiments/store-first/callback.html#step=%d\n" % parting), out)
        tree = RESULTS["tree"]
        unchanged = os.path.join(tree, "build", "experiments", "unchanged", "callback")
        self.assertTrue(os.access(unchanged, os.X_OK))
        with open(os.path.join(tree, "build", "experiments", "store-first", "callback.html")) as f:
            text = f.read()
        self.assertIn("the run of <code>%s</code>" % unchanged, text)
        # With --ask, in predict mode, asking at the step where the run went another way.
        self.assertIn('"ask": true', text)
        data = json.loads(re.search(r"const PAGE = (.*?);\n", text).group(1))
        self.assertIn(parting, [q[0] for q in data["questions"]])


# Where each experiment's run first goes another way than the program's: the
# text of the line it is at there, and of the line the program is at.
PARTINGS = {
    "store-first": ("savedfunc = func;", "func(0);"),
    "read-once": ("handler f = savedfunc;", "savedfunc(1);"),
    "after-init": ("savedfunc(3);", "int err = 0;"),
    "second-handler": ("savedfunc = otherfunc;", "savedfunc(2);"),
    "no-store": ("savedfunc(1);", "savedfunc = func;"),
    "cleared": ("savedfunc = nullptr;", "}"),
}

# What the page shows at the step it is at, read from what is drawn.
SHOWN = r"""
const q = (s) => document.querySelector(s);
if (arguments.length && arguments[0] !== null)
	q('#timeline button[data-step="' + arguments[0] + '"]').click();
const box = q('#source-box').getBoundingClientRect();
function line(li) {
	if (!li)
		return null;
	const r = li.getBoundingClientRect();
	return {no: Number(li.querySelector('.no').textContent), mark: li.querySelector('.mk').textContent,
		words: li.querySelector('.sr').textContent, background: getComputedStyle(li).backgroundColor,
		seen: r.top >= box.top - 1 && r.bottom <= box.bottom + 1, onscreen: r.top >= 0 && r.bottom <= innerHeight};
}
const arrows = {};
for (const a of document.querySelectorAll('#pointers line[data-slot]')) {
	let to = null;
	if (a.getAttribute('visibility') !== 'hidden') {
		const x = Number(a.getAttribute('x2')), y = Number(a.getAttribute('y2'));
		for (const r of document.querySelectorAll('#pointers rect[data-function]')) {
			const rx = Number(r.getAttribute('x')), ry = Number(r.getAttribute('y'));
			if (x >= rx - 3 && x <= rx + Number(r.getAttribute('width')) && y >= ry && y <= ry + Number(r.getAttribute('height')))
				to = r.dataset.function;
		}
		if (to === null)
			to = 'nowhere';
	}
	arrows[a.dataset.slot] = to;
}
const current = document.querySelectorAll('#timeline button[aria-current]');
const marked = (s) => Array.from(document.querySelectorAll(s), (e) => e.dataset.slot);
const gap = q('#source li.gap');
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
return {
	timeline: rect(q('#timeline')), screen: [innerWidth, innerHeight],
	at: current.length ? rect(current[0]) : null,
	wider: q('#source-box').scrollWidth - q('#source-box').clientWidth,
	where: q('#where').textContent, title: q('#title').textContent, sentence: q('#sentence').textContent,
	asking: document.body.classList.contains('asking'),
	instruction: q('#instruction').textContent, mark: q('#mark').textContent,
	now: document.querySelectorAll('#source li.now').length > 1 ? 'two' : line(q('#source li.now')),
	call: line(q('#source li.call')), access: line(q('#source li.access')),
	reported: q('#reported').textContent,
	plain: getComputedStyle(q('#source li:not(.now):not(.call)')).backgroundColor,
	stack: Array.from(document.querySelectorAll('#stack li'), (li) => li.textContent),
	slots: Array.from(document.querySelectorAll('#slots li'), (li) => [li.dataset.slot, li.textContent]),
	arrows: arrows, output: q('#output').textContent, address: location.hash,
	current: Array.from(current, (b) => b.dataset.step), live: q('#now').getAttribute('aria-live'),
	via: [marked('#pointers rect.via'), marked('#pointers line.via'), marked('#slots li.via')],
	folded: Array.from(document.querySelectorAll('#source li[hidden]'), (li) => Number(li.dataset.line)),
	gap: gap && gap.offsetHeight ? gap.textContent : null
};
"""


class Browser(unittest.TestCase):
    """The pages in chromium: every step against the recorded trace, and how they are used."""

    driver = None

    @classmethod
    def setUpClass(cls):
        if DEBUGGER is None:
            raise unittest.SkipTest(SKIPPED)
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        o = webdriver.ChromeOptions()
        o.binary_location = browser.chromium()
        for a in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-quic",
                  "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=TMP)):
            o.add_argument(a)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(browser.driver(), log_path=os.devnull), options=o)
        cls.driver.set_page_load_timeout(LIMIT)
        cls.driver.set_script_timeout(LIMIT)
        cls.screen(1280, 800)

    @classmethod
    def screen(cls, width, height):
        """A screen of that size: the window's inside, which the window's own size is not."""
        cls.driver.set_window_size(width, height)
        cls.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            cls.driver.quit()

    def tearDown(self):
        # Whatever a test did, the console showed no error of the page's.
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def load(self, path, step=None):
        self.driver.get(file_url(path, step))
        self.assertEqual(self.driver.execute_script("return document.getElementById('view').hidden"), False)

    def shown(self, click=None):
        """What the page shows, once it has clicked the timeline's step click, if given."""
        return self.driver.execute_script(SHOWN, click)

    def keys(self, *keys):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).send_keys(*keys).perform()

    def expect(self, shown, records, n, name):
        """What the page shows at step n is record n."""
        r = records[n]
        said = "%s, step %d (%s)" % (name, n, r["kind"])
        # In predict mode, before the end, the run's length is not told.
        self.assertEqual(shown["where"], "Step %d" % n if shown["asking"] else
                         "Step %d of steps 0 to %d" % (n, len(records) - 1), said)
        self.assertTrue(shown["title"].startswith("Step %d: " % n), said)
        self.assertEqual(shown["sentence"], story.sentence(r) or "", said)
        if r.get("instruction"):
            # Its line, its syntax where a reader could take it for the
            # README's, and names as the source writes them.
            self.assertTrue(shown["instruction"].startswith("The instruction in line %d" % r["line"]), said)
            self.assertTrue(shown["instruction"].endswith(": " + r["instruction"]), said)
            self.assertEqual("in Intel syntax" in shown["instruction"], " PTR " in r["instruction"].upper(), said)
            self.assertNotRegex(shown["instruction"], r"<_Z", said)
        else:
            self.assertEqual(shown["instruction"], "", said)
        if r.get("reported_line") is not None:
            self.assertIn("stopped at line %d, once the %s in line %d was done"
                          % (r["reported_line"], r["kind"], r["line"]), shown["reported"], said)
        else:
            self.assertEqual(shown["reported"], "", said)
        onscreen = shown["screen"] == [1280, 800]
        self.assertEqual(shown["address"], "#step=%d" % n, said)
        self.assertEqual(shown["current"], [str(n)], said)
        self.assertEqual(shown["live"], "polite", said)
        # On a 1280 by 800 screen, the timeline is in sight whole, the step's
        # button in it, and no source line runs past the pane.
        if shown["screen"] == [1280, 800]:
            left, top, right, bottom = shown["timeline"]
            self.assertTrue(0 <= left and 0 <= top and right <= 1280 and bottom <= 800,
                            "%s: the timeline is at %s" % (said, shown["timeline"]))
            b = shown["at"]
            self.assertTrue(left <= b[0] and top <= b[1] and b[2] <= right and b[3] <= bottom,
                            "%s: the step's button is at %s, outside the timeline" % (said, b))
            self.assertLessEqual(shown["wider"], 0, "%s: a source line runs past the pane" % said)
        if r.get("line") is None:
            self.assertIsNone(shown["now"], said)
        else:
            now = shown["now"]
            self.assertIsInstance(now, dict, "%s: the line it is at is marked %s" % (said, now))
            # The line the debugger stopped at; an access's own line is marked besides.
            self.assertEqual(now["no"], r.get("reported_line", r["line"]), said)
            marks = [("\u25B6", "the line it is at: ")]
            if r["kind"] in ("write", "read"):
                access = shown["access"]
                self.assertIsNotNone(access, "%s: the access's line is not marked" % said)
                self.assertEqual(access["no"], r["line"], said)
                self.assertTrue(access["seen"] and (access["onscreen"] or not onscreen), said)
                if access["no"] == now["no"]:
                    marks.insert(0, ("\u270E", "the line that made this access: "))
                else:
                    self.assertEqual((access["mark"], access["words"]), ("\u270E", "the line that made this access: "),
                                     said)
            else:
                self.assertIsNone(shown["access"], said)
            # Marked by a sign and by words, not by colour alone, and in sight.
            self.assertEqual((now["mark"], now["words"]), ("".join(m for m, _ in marks), "".join(w for _, w in marks)),
                             said)
            self.assertNotEqual(now["background"], shown["plain"], said)
            self.assertTrue(now["seen"] and (now["onscreen"] or not onscreen), said)
        if r["kind"] == "call" and r.get("call_line") is not None:
            call = shown["call"]
            self.assertIsNotNone(call, "%s: the call's line is not marked" % said)
            self.assertEqual(call["no"], r["call_line"], said)
            self.assertEqual((call["mark"], call["words"]), ("\u21AA", "the line that made this call: "), said)
            self.assertNotEqual(call["background"], shown["plain"], said)
            self.assertTrue(call["seen"] and (call["onscreen"] or not onscreen), said)
        else:
            self.assertIsNone(shown["call"], said)
        if "stack" not in r:
            self.assertEqual(shown["stack"], ["not recorded: the trace was cut before this step"], said)
            self.assertEqual(shown["output"], "not recorded: the trace was cut before this step", said)
            self.assertTrue(all(to is None for to in shown["arrows"].values()), said)
            return
        self.assertEqual(shown["output"], r["output"], said)
        # The newest frame at the line the debugger stopped at, and the access's.
        frames = ["%s(%s) at line %s" % (f["function"], ", ".join(
            "%s = %s" % (k, v if isinstance(v, str) else json.dumps(v)) for k, v in f["params"].items()),
            "%s (the %s: line %s)" % (r["reported_line"], r["kind"], f["line"])
            if i == 0 and r.get("reported_line") is not None else f["line"])
            for i, f in enumerate(r["stack"])]
        self.assertEqual(shown["stack"], frames or ["no frame of the program's own"], said)
        # Each slot's arrow, and each function-pointer argument's while its
        # function runs, end at the function each holds; none where it holds
        # 0. No other value is drawn as a pointer.
        held = dict(r["held"])
        for function, name in pointer_params(records):
            frame = next((f for f in r["stack"] if f["function"] == function), None)
            held["%s (%s)" % (name, function)] = frame["params"][name] if frame else None
        self.assertEqual(sorted(shown["arrows"]), sorted(held), said)
        slots = dict(shown["slots"])
        for slot, value in held.items():
            self.assertEqual(shown["arrows"].get(slot), None if value in (None, "0") else value,
                             "%s: %s" % (said, slot))
            words = slots[slot]
            if value is None:
                self.assertIn("%s is not running" % slot.split(" (")[1][:-1], words, said)
            elif value == "0":
                self.assertIn(": 0, empty", words, said)
            else:
                self.assertTrue(words.split(" (this call")[0].endswith(" \u2192 " + value), (said, words))
        if not held:
            self.assertEqual(shown["slots"], [[None, "No variable of the program's own holds a function in this run."]],
                             said)
        # A call marks the box it went through, its arrow and its words; no
        # other step marks one.
        box = way(r, held)
        self.assertEqual(shown["via"], [[box]] * 3 if box else [[], [], []], said)
        if box:
            self.assertTrue(slots[box].endswith(" (this call went through it)"), (said, slots[box]))
            self.assertIn(" through %s" % r["via"], shown["sentence"], said)
        # Lines folded away to show a call's two lines together: one run,
        # between the marked lines, that its row names.
        folded = shown["folded"]
        if folded:
            self.assertEqual(folded, list(range(folded[0], folded[-1] + 1)), said)
            marked = [m["no"] for m in (shown["now"], shown["call"], shown["access"]) if isinstance(m, dict)]
            self.assertTrue(min(marked) < folded[0] and folded[-1] < max(marked), (said, folded, marked))
            self.assertIsNotNone(shown["gap"], said)
            self.assertTrue(shown["gap"].startswith("\u22EELines %d to %d are folded here" % (folded[0], folded[-1])),
                            (said, shown["gap"]))
        else:
            self.assertIsNone(shown["gap"], said)

    def test_every_step_by_keyboard(self):
        # The program's page, stepped through with the keys alone, past the
        # folded steps but the first.
        from selenium.webdriver.common.keys import Keys
        records = RESULTS[("trace", "program")]
        inside = [n for first, last in folded(records) for n in range(first + 1, last + 1)]
        self.load(os.path.join(TMP, "callback.html"))
        self.expect(self.shown(), records, 0, "program")
        for n in range(1, len(records)):
            if n in inside:
                continue
            self.keys(Keys.ARROW_RIGHT)
            self.expect(self.shown(), records, n, "program")
        self.keys(Keys.ARROW_RIGHT)
        self.expect(self.shown(), records, len(records) - 1, "program, past the last")
        self.keys(Keys.ARROW_LEFT)
        self.expect(self.shown(), records, len(records) - 2, "program, back one")
        self.keys(Keys.HOME)
        self.expect(self.shown(), records, 0, "program, Home")
        self.keys(Keys.ARROW_LEFT)
        self.expect(self.shown(), records, 0, "program, before the first")
        self.keys(Keys.END)
        self.expect(self.shown(), records, len(records) - 1, "program, End")

    def test_every_step_of_every_experiment(self):
        # Each experiment's page, and the program's in lldb, stepped through
        # by its timeline; the same trace in both debuggers but for the instructions.
        pages = [(name, os.path.join(TMP, name + ".html"), RESULTS[("trace", name)])
                 for name in PROGRAMS if name != "program"]
        if ("trace", "program.lldb") in RESULTS:
            pages.append(("program in lldb", os.path.join(TMP, "program.lldb.html"),
                          RESULTS[("trace", "program.lldb")]))
        for name, path, records in pages:
            with self.subTest(name):
                if name != "program in lldb" and BOUND:
                    self.skipTest(BOUND)
                refused = records[0]["source"] + ".refused"
                if os.path.exists(refused):
                    self.skipTest("the build refused experiments/%s.patch" % name)
                self.load(path)
                for n in range(len(records)):
                    self.expect(self.shown(n), records, n, name)

    def test_every_step_of_every_example(self):
        # The README's examples: a call the C library makes, a context
        # pointer beside the slot, a std::function's slot not watched.
        drawn = list(EXAMPLES.items()) + [(name + ".lldb", EXAMPLES[name]) for name in INITIALISED
                                          if ("example", name + ".lldb") in RESULTS]
        for name, (_, _, ways) in drawn:
            with self.subTest(name):
                records, p = RESULTS[("example", name)]
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                path = os.path.join(TMP, "example-%s.html" % name)
                self.load(path)
                for n in range(len(records)):
                    self.expect(self.shown(n), records, n, name)
                self.assertEqual([way(r, r["held"]) for r in records if r["kind"] == "call"], ways)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for r in records:
                    if r["kind"] == "unwatched":
                        self.assertEqual(text.count("<p>Not watched: %s (%s). " % (", ".join(r["slots"]), r["why"])),
                                         1, name)

    def test_the_way_of_each_call(self):
        # The lesson's calls, in order: by name, through init's argument,
        # then twice through the slot.
        if BOUND:
            self.skipTest(BOUND)
        records = RESULTS[("trace", "program")]
        calls = [n for n, r in enumerate(records) if r["kind"] == "call"]
        self.load(os.path.join(TMP, "callback.html"))
        marked = [self.shown(n)["via"][0] for n in calls]
        self.assertEqual(marked, [[], ["func (init)"], ["savedfunc"], ["savedfunc"]])

    def test_folded_between_a_calls_lines(self):
        # init's call, from line 32 to line 14: the lines between are folded
        # on a 1280 by 800 screen, and its button shows them again, at that
        # step only.
        if BOUND:
            self.skipTest(BOUND)
        records = RESULTS[("trace", "program")]
        n = next(n for n, r in enumerate(records) if r["kind"] == "call")
        self.load(os.path.join(TMP, "callback.html"), n)
        shown = self.shown()
        self.expect(shown, records, n, "folded")
        self.assertTrue(shown["folded"], "nothing folded between lines %d and %d" % (records[n]["call_line"],
                                                                                    records[n]["line"]))
        self.driver.find_element("css selector", "#source li.gap button").click()
        shown = self.shown()
        self.assertEqual((shown["folded"], shown["gap"]), ([], None))
        self.assertTrue(shown["now"]["seen"], shown["now"])
        self.driver.find_element("id", "next").click()
        self.driver.find_element("id", "prev").click()
        self.assertTrue(self.shown()["folded"])

    def test_where_the_run_went_another_way(self):
        if BOUND:
            self.skipTest(BOUND)
        program = RESULTS[("trace", "program")]
        for name in PROGRAMS:
            if name == "program":
                continue
            with self.subTest(name):
                records = RESULTS[("trace", name)]
                self.load(os.path.join(TMP, name + ".html"))
                marked = self.driver.execute_script(
                    "return Array.from(document.querySelectorAll('#timeline button.marked'), (b) => b.dataset.step)")
                self.assertEqual(len(marked), 1, "every experiment's run goes another way")
                n = int(marked[0])
                self.driver.find_element("css selector", '#timeline button[data-step="%d"]' % n).click()
                shown = self.shown()
                self.assertTrue(shown["mark"].startswith("\u2260 Where this run went another way than the run of "),
                                shown["mark"])
                if name in PARTINGS:
                    mine, other = PARTINGS[name]
                    self.assertEqual((text_at(records, n), text_at(program, n)), (mine, other))
                    # The source's text set as code, not between backticks.
                    self.assertIn("here at line %d, %s, there at line %d, %s"
                                  % (records[n]["line"], mine, program[n]["line"], other), shown["mark"])
                    self.assertEqual(self.driver.execute_script(
                        "return Array.from(document.querySelectorAll('#mark code'), (c) => c.textContent)"),
                        [mine, other])

    def test_fold(self):
        # main's end, its check of its output, once nothing of the story is
        # left, is one step until opened, by its button or by going to a step
        # inside.
        from selenium.webdriver.common.keys import Keys
        if BOUND:
            self.skipTest(BOUND)
        records = RESULTS[("trace", "program")]
        runs = folded(records)
        self.assertEqual(len(runs), 1, runs)
        first, last = runs[0]
        hidden = "return Array.from(document.querySelectorAll('#timeline li[hidden] button'), (b) => Number(b.dataset.step))"
        self.load(os.path.join(TMP, "callback.html"), first)
        self.assertEqual(self.driver.execute_script(hidden), list(range(first + 1, last + 1)))
        fold = self.driver.find_element("id", "fold")
        self.assertTrue(fold.is_displayed())
        self.assertTrue(fold.text.startswith("Steps %d to %d are lines " % (first, last)), fold.text)
        self.assertIn(", the rest of main after the last call or access of a slot: Next goes past them.", fold.text)
        self.driver.find_element("id", "next").click()
        self.expect(self.shown(), records, last + 1, "past the fold")
        self.assertFalse(fold.is_displayed())
        self.driver.find_element("id", "prev").click()
        self.expect(self.shown(), records, first, "back to the fold")
        # Opened from the keyboard: Tab reaches its button.
        button = self.driver.find_element("id", "unfold")
        self.assertEqual((button.text, button.get_attribute("aria-expanded")), ("Open them", "false"))
        for _ in range(30):
            self.keys(Keys.TAB)
            if self.driver.execute_script("return document.activeElement.id") == "unfold":
                break
        self.keys(Keys.ENTER)
        self.assertEqual(self.driver.execute_script(hidden), [])
        self.assertEqual((button.text, button.get_attribute("aria-expanded")), ("Fold them", "true"))
        self.driver.find_element("id", "next").click()
        self.expect(self.shown(), records, first + 1, "in the opened fold")
        # An address inside the fold opens it.
        self.load(os.path.join(TMP, "callback.html"), last)
        self.expect(self.shown(), records, last, "opened by its address")
        self.assertEqual(self.driver.execute_script(hidden), [])

    def questions(self):
        return self.driver.execute_script("return PAGE.questions")

    def predict_pages(self):
        """(name, page, records, the other run's records) for the program and every experiment."""
        program = RESULTS[("trace", "program")]
        pages = [("program", os.path.join(TMP, "callback.html"), program, None)]
        if not BOUND:
            pages += [(name, os.path.join(TMP, name + ".html"), RESULTS[("trace", name)], program)
                      for name in PROGRAMS if name != "program"]
        return pages

    def test_every_question_is_the_traces(self):
        # Each call asks through which pointer it goes, the answer the
        # trace's via; a store who writes and what; a read before a call
        # whether the slot is read anew; the rest what is printed next, with
        # the other run's lines among the choices. Every choice but the
        # answer has its reason, and the answer its own; no question has the
        # answer of the one before. Without script, each is listed with its
        # answer and its reason.
        pages = [(name, path, records, other) for name, path, records, other in self.predict_pages()]
        pages += [(name, os.path.join(TMP, "example-%s.html" % name), RESULTS[("example", name)][0], None)
                  for name in EXAMPLES]
        for name, path, records, other in pages:
            with self.subTest(name):
                self.load(path)
                asked = self.questions()
                at = {}
                for q in asked:
                    at.setdefault(q[0], []).append(q)
                printed = records[-1]["output"].splitlines()
                theirs = other[-1]["output"].splitlines() if other else []
                ways = []
                for n, r in enumerate(records):
                    said = "%s, step %d (%s)" % (name, n, r["kind"])
                    kinds = {q[6]: q for q in at.get(n, [])}
                    # (An example's second call by name in a row is not asked: its answer would repeat.)
                    if r["kind"] == "call" and name not in EXAMPLES:
                        self.assertIn("pointer", kinds, said)
                        _, question, choices, right = kinds["pointer"][:4]
                        self.assertEqual((question, right), ("Through which pointer does this call go?",
                                                              r["via"] or "by name"), said)
                        ways.append(right)
                        self.assertIn("by name", choices, said)
                        for box in r["held"]:
                            self.assertIn(box, choices, said)
                        for f in r["stack"][1:2]:
                            for k, v in f["params"].items():
                                if v in functions_of(records):
                                    self.assertIn(k, choices, said)
                    if r["kind"] == "write":
                        self.assertEqual(kinds["store"][3], r["new"], said)
                        self.assertIn("0", kinds["store"][2], said)
                        who = [q for q in at[n] if q[1].startswith("Who writes ")]
                        self.assertEqual([q[3] for q in who], [r["by"]], said)
                    for q in at.get(n, []):
                        if q[6] == "read":
                            # Yes where the trace reads the slot before the call that comes next.
                            call = next(k for k in range(n, len(records)) if records[k]["kind"] == "call")
                            slot = q[1][len("Is "):-len(" read anew before this call?")]
                            before = next((k for k in range(call - 1, 0, -1) if records[k]["kind"] == "call"), 0)
                            read = any(records[k]["kind"] == "read" and records[k]["name"] == slot
                                       for k in range(before + 1, call))
                            self.assertEqual(q[3], "yes" if read else "no", said)
                        if q[6] == "print":
                            later = next((x["output"] for x in records[n:] if x["output"] != records[n - 1]["output"]),
                                         records[n - 1]["output"])
                            new = later[len(records[n - 1]["output"]):]
                            self.assertEqual(q[3], new.split("\n")[0] if new else "nothing more", said)
                            self.assertEqual(q[2], sorted(set(printed + theirs)) + ["nothing more"], said)
                        if q[6] == "end":
                            self.assertEqual(q[3], "the program is killed" if records[-1].get("signal")
                                             else "it exits with status %d" % records[-1]["status"], said)
                for i, q in enumerate(asked):
                    said = "%s, step %d: %s" % (name, q[0], q[1])
                    self.assertIn(q[3], q[2], said)
                    self.assertGreater(len(q[2]), 1, said)
                    self.assertTrue(q[4], said)
                    self.assertEqual(sorted(q[5]), sorted(c for c in q[2] if c != q[3]), said)
                    self.assertTrue(all(q[5].values()), said)
                    if i:
                        self.assertNotEqual(asked[i - 1][3], q[3], "%s repeats the answer before it" % said)
                    # What is printed next is asked again only once something was printed.
                    printing = [p for p in asked[:i] if p[6] == "print"]
                    if q[6] == "print" and printing:
                        self.assertNotEqual(printing[-1][3], q[3], "%s asks again what it asked before" % said)
                if name == "program":
                    self.assertEqual(ways, ["by name", "func", "savedfunc", "savedfunc"])
                if other is not None:
                    # Where it goes another way: what it does there, the other run's deed a choice.
                    parting = int(self.driver.execute_script("return PAGE.diff.step"))
                    q = next(q for q in at[parting] if q[6] == "way")
                    for c in ("the program is killed", "nothing at this step", "nothing more"):
                        self.assertIn(c, q[2], name)
                    self.assertGreaterEqual(len(q[2]), 4, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertEqual(text.count("Asked before this step: "), len(asked))
        # The lines of the run it is held against are offered too.
        for name, line in (("second-handler", "In myfunc() mit 2!"), ("no-store", "In myfunc() mit 1!")):
            if name in PROGRAMS and not BOUND:
                with self.subTest("offered", name=name):
                    self.load(os.path.join(TMP, name + ".html"))
                    self.assertTrue(any(q[6] == "print" and line in q[2] for q in self.questions()), name)

    # What the page shows while a question is open, and what it would give away.
    # With an argument, it first goes on with Next until a question is open or the run ends.
    OPEN = r"""
const q = (s) => document.querySelector(s);
if (arguments[0])
	for (let i = 0; i < 1000 && q('#question').hidden && !q('#next').disabled; i++)
		q('#next').click();
if (q('#question').hidden)
	return null;
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const current = Number(q('#timeline button[aria-current]').dataset.step);
return {
	asked: q('#asked').textContent, current: current, output: q('#output').textContent,
	// All but the source, which is the program's and the same at every step.
	text: [q('header'), q('.controls'), q('#time'), q('.side')].map((e) => e.innerText).join('\n')
		.replace(q('#predict').innerText, ''),
	via: document.querySelectorAll('.via').length,
	told: Array.from(document.querySelectorAll('.told')).some((e) => e.getClientRects().length > 0),
	ahead: Array.from(document.querySelectorAll('#timeline button'), (b) => [Number(b.dataset.step),
		b.firstChild.textContent, b.className, b.getClientRects().length > 0]).filter((b) => b[0] > current),
	where: q('#where').textContent,
	targets: Array.from(document.querySelectorAll('#pointers rect[data-function]'), (r) => [r.dataset.function,
		getComputedStyle(r).visibility === 'visible']),
	rects: {question: rect(q('#question')), pointers: rect(q('#pointers')), output: rect(q('#output')),
		source: rect(q('#source-box'))},
	screen: [innerWidth, innerHeight]
};
"""
    ANSWER = r"""
const [wrong, right] = arguments;
const open = new Function(arguments[2]);
const pick = (c) => Array.from(document.querySelectorAll('#choices button')).find((b) => b.textContent === c.replace(/`/g, ''));
const said = [];
if (wrong !== null) {
	pick(wrong).click();
	said.push(document.getElementById('verdict').textContent);
}
pick(right).click();
said.push(document.getElementById('verdict').textContent);
return [said, open(true)];
"""

    def walk(self, name, records, asked, shot=False):
        """Predict mode from the step shown to the end, with Next: at each
        question, nothing shown answers it, the question, the pointers and
        the output are in sight, a wrong answer is told why and the right one
        goes on; with shot, a screenshot at the last question, where the
        output is longest. Returns the questions met, in order."""
        import struct
        plain = lambda t: t.replace("`", "")  # noqa: E731
        met = []
        signal = records[-1].get("signal")
        parting = self.driver.execute_script("return PAGE.diff && PAGE.diff.step")
        # Each answer, and the way on to the next question, in one script.
        state = self.driver.execute_script(self.OPEN, True)
        for _ in range(len(asked) + 1):
            if state is None:
                break
            n = int(state["asked"].split()[2].rstrip(":"))
            q = next(q for q in asked if q[0] == n and q not in met
                     and state["asked"].startswith("Before step %d: %s" % (n, q[1])))
            met.append(q)
            said = "%s, before step %d: %s" % (name, n, q[1])
            cur = state["current"]
            self.assertLess(cur, n, said)
            # Nothing on screen answers it: no call's pointer marked, no
            # banner, no mark or kind of a step not yet shown, no output not
            # yet printed, not the step's sentence, not the answer in words.
            self.assertEqual(state["via"], 0, said)
            self.assertFalse(state["told"], said)
            self.assertEqual(state["where"], "Step %d" % cur, said)
            # A function is drawn once a box has pointed to it.
            boxes = pointer_params(records)
            pointed = {v for r in records[:cur + 1] if "stack" in r for v in list(r["held"].values()) +
                       [f["params"][k] for f in r["stack"] for k in f["params"] if (f["function"], k) in boxes]}
            self.assertEqual([f for f, seen in state["targets"] if seen], [f for f, _ in state["targets"] if f in pointed],
                             said)
            for step, shows, cls, seen in state["ahead"]:
                self.assertRegex(shows, r"^\d+( \u2026)?$", "%s: step %d shows %r" % (said, step, shows))
                self.assertEqual(cls, "", said)
                self.assertFalse(seen, "%s: step %d is in the timeline" % (said, step))
            self.assertEqual(state["output"], records[cur]["output"] if "stack" in records[cur] else state["output"],
                             said)
            sentence = story.sentence(records[n])
            if sentence and sentence != story.sentence(records[cur]):
                self.assertNotIn(sentence, state["text"], said)
            if " " in q[3]:
                self.assertNotIn(plain(q[3]), state["text"], said)
            if signal and not any(m[6] == "end" for m in met):
                self.assertNotIn(signal, state["text"], said)
            if parting is not None and cur < parting:
                self.assertNotIn("went another way than the run of", state["text"], said)
            # In sight beside it, on a 1280 by 800 screen.
            if state["screen"] == [1280, 800]:
                for what, (left, top, right, bottom) in state["rects"].items():
                    self.assertTrue(0 <= left < right <= 1280 and 0 <= top < bottom <= 800,
                                    "%s: the %s is at %s" % (said, what, state["rects"][what]))
            if shot and q is asked[-1]:
                picture = self.driver.get_screenshot_as_png()
                self.assertEqual(struct.unpack(">II", picture[16:24]), (1280, 800))
            wrong = next((c for c in q[2] if c != q[3]), None)
            verdicts, state = self.driver.execute_script(self.ANSWER, wrong, q[3], self.OPEN)
            if wrong is not None:
                self.assertEqual(verdicts[0], "Wrong: not %s. %s Try again." % (plain(wrong), plain(q[5][wrong])), said)
            self.assertEqual(verdicts[-1], "Right: %s. %s" % (plain(q[3]), plain(q[4])), said)
        return met

    def test_predict_gives_nothing_away(self):
        # The program's page and every experiment's, in predict mode from
        # the start to the end: every question asked once, in order, each
        # with nothing on screen that answers it; at the end, the banners.
        # A screenshot of the program's and of the longest run's.
        longest = max(len(p[2]) for p in self.predict_pages())
        for name, path, records, _ in self.predict_pages():
            with self.subTest(name):
                self.load(path)
                asked = self.questions()
                self.driver.find_element("id", "ask").click()
                met = self.walk(name, records, asked, name == "program" or len(records) == longest)
                self.assertEqual(met, asked, name)
                self.assertEqual(self.shown()["where"], "Step %d of steps 0 to %d" % (len(records) - 1, len(records) - 1))
                self.assertFalse(self.driver.execute_script(self.OPEN))
                if name != "program":
                    self.assertTrue(self.driver.find_element("css selector", "header .told").is_displayed(), name)
                # Each answered wrong once, then right: the pointers' apart.
                pointers = [q for q in asked if q[6] == "pointer"]
                others = [q for q in asked if q[6] != "pointer"]
                tries = lambda qs: len(qs) + sum(len(q[2]) > 1 for q in qs)  # noqa: E731
                self.assertEqual(self.driver.find_element("id", "score").text,
                                 "Your score: %d right of %d answers, at the end of the run. Through which pointer: "
                                 "%d right of %d answers; the other questions: %d right of %d answers."
                                 % (len(asked), tries(asked), len(pointers), tries(pointers), len(others), tries(others)))

    def test_predict_score(self):
        # Switched on, Next before an event asks first; a wrong answer, then
        # the right one, each counts in the score, and the right one goes on.
        # Where the lines stay in sight is held on the lesson's program: with
        # another (register-only's answer), the line before the first
        # question leaves the screen once it is answered wrong.
        if BOUND:
            self.skipTest(BOUND)
        records = RESULTS[("trace", "program")]
        self.load(os.path.join(TMP, "callback.html"))
        switch = self.driver.find_element("id", "ask")
        self.assertFalse(switch.is_selected())
        n, question, choices, right, why, wrongs = self.questions()[0][:6]
        self.driver.find_element("css selector", '#timeline button[data-step="%d"]' % (n - 1)).click()
        self.driver.find_element("id", "next").click()
        self.expect(self.shown(), records, n, "not asked while switched off")
        switch.click()
        self.driver.find_element("id", "prev").click()
        self.driver.find_element("id", "next").click()
        self.expect(self.shown(), records, n - 1, "asked, not yet gone on")
        self.assertEqual(self.driver.find_element("id", "asked").text, "Before step %d: %s" % (n, question))
        buttons = self.driver.find_elements("css selector", "#choices button")
        self.assertEqual([b.text for b in buttons], choices)
        wrong = next(b for b in buttons if b.text != right)
        verdict, score = self.driver.find_element("id", "verdict"), self.driver.find_element("id", "score")
        self.assertEqual(verdict.get_attribute("aria-live"), "assertive")
        wrong.click()
        self.assertEqual((verdict.text, score.text), ("Wrong: not %s. %s Try again." % (wrong.text, wrongs[wrong.text]),
                                                      "Your score: 0 right of 1 answer."))
        self.expect(self.shown(), records, n - 1, "wrong")
        # Nor the timeline nor Last go elsewhere from an open question: it says so, and stays.
        self.driver.find_element("css selector", '#timeline button[data-step="0"]').click()
        self.assertEqual(verdict.text, "First answer the question, or switch Predict off.")
        self.driver.find_element("id", "last").click()
        self.assertEqual(verdict.text, "First answer the question, or switch Predict off.")
        self.assertTrue(self.driver.find_element("id", "question").is_displayed())
        self.expect(self.shown(), records, n - 1, "the timeline clicked while asked")
        next(b for b in buttons if b.text == right).click()
        self.assertEqual((verdict.text, score.text), ("Right: %s. %s" % (right, why), "Your score: 1 right of 2 answers."))
        self.expect(self.shown(), records, n, "right")
        self.assertFalse(self.driver.find_element("id", "question").is_displayed())
        # Last, past the next question, stops before it, and asks it; the
        # timeline shows no step past the one shown.
        later = self.questions()[1][0]
        self.assertFalse(self.driver.find_element("css selector", '#timeline button[data-step="%d"]' % (n + 1))
                         .is_displayed())
        self.driver.find_element("id", "last").click()
        self.assertTrue(self.driver.find_element("id", "question").is_displayed())
        self.assertTrue(self.driver.find_element("id", "asked").text.startswith("Before step %d: " % later))
        self.assertLess(int(self.shown()["where"].split()[1]), later)

    def test_predict_by_keyboard_alone(self):
        # Switched to predict mode, and from the first step to the last,
        # with the keys alone, every question answered right at the first
        # try. (--ask's page starts in it: test_try_page.) Held on the
        # lesson's program, as test_predict_score is: with hand-over's answer
        # a write's line leaves the screen.
        if BOUND:
            self.skipTest(BOUND)
        from selenium.webdriver.common.keys import Keys
        records = RESULTS[("trace", "program")]
        self.load(os.path.join(TMP, "callback.html"))
        for _ in range(12):
            self.keys(Keys.TAB)
            if self.driver.execute_script("return document.activeElement.id") == "ask":
                break
        self.keys(Keys.SPACE)
        self.assertTrue(self.driver.find_element("id", "ask").is_selected())
        asked = self.questions()
        active = "return document.activeElement.textContent"
        state = ("const q = document.getElementById('question'); return [document.getElementById('where').textContent,"
                 " q.hidden ? null : document.getElementById('asked').textContent]")
        met = 0
        for _ in range(4 * len(records)):
            if self.driver.execute_script(state)[0].split()[1] == str(len(records) - 1):
                break
            self.keys(Keys.ARROW_RIGHT)
            while self.driver.execute_script(state)[1] is not None:
                question = self.driver.execute_script(state)[1]
                q = asked[met]
                self.assertTrue(question.startswith("Before step %d: %s" % (q[0], q[1])), (question, q))
                for _ in q[2]:
                    if self.driver.execute_script(active) == q[3]:
                        break
                    self.keys(Keys.TAB)
                self.assertEqual(self.driver.execute_script(active), q[3])
                self.keys(Keys.ENTER)
                met += 1
            if met and asked[met - 1][0] == int(self.driver.execute_script(state)[0].split()[1]):
                self.expect(self.shown(), records, asked[met - 1][0], "answered by keyboard")
        self.assertEqual(met, len(asked))
        self.expect(self.shown(), records, len(records) - 1, "at the end by keyboard")
        pointers = sum(q[6] == "pointer" for q in asked)
        self.assertEqual(self.driver.find_element("id", "score").text,
                         "Your score: %d right of %d answers, at the end of the run. Through which pointer: "
                         "%d right of %d answers; the other questions: %d right of %d answers."
                         % (len(asked), len(asked), pointers, pointers, len(asked) - pointers, len(asked) - pointers))

    def test_presenter_view(self):
        # A switch kept in the address; on a projector's 1280 by 720 at
        # 150%, the source, the pointers and an open question on one screen,
        # in large type: on the program's page and the two experiments' with
        # the longest question to read, the first of its step.
        import struct
        if BOUND:
            self.skipTest(BOUND)

        def longest(qs):
            return max(qs, key=lambda q: len(q[1]) + sum(len(c) + 4 for c in q[2]))

        pages = self.predict_pages()
        tried = []
        for name, path, records, other in pages:
            with open(path, encoding="utf-8") as f:
                asked = json.loads(re.search(r"const PAGE = (.*?);\n", f.read()).group(1))["questions"]
            q = longest(asked)
            tried.append((len(q[1]) + sum(len(c) + 4 for c in q[2]), name, path, q[0]))
        pages = [t[1:] for t in tried[:1] + sorted(tried[1:], reverse=True)[:2]]
        try:
            self.driver.set_window_size(853, 480)
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 853, "height": 480, "deviceScaleFactor": 1.5, "mobile": False})
            for i, (name, path, n) in enumerate(pages):
                with self.subTest(name):
                    if i == 0:
                        # Switched on, it is in the address, and a reload keeps it.
                        self.load(path)
                        self.driver.find_element("id", "present").click()
                        self.assertEqual(self.driver.execute_script("return location.hash"), "#step=0&present")
                        self.driver.refresh()
                    else:
                        self.load(path + "#step=0&present")
                    self.assertTrue(self.driver.find_element("id", "present").is_selected(), name)
                    self.driver.find_element("css selector", '#timeline button[data-step="%d"]' % (n - 1)).click()
                    self.driver.find_element("id", "ask").click()
                    self.driver.find_element("id", "next").click()
                    state = self.driver.execute_script(self.OPEN)
                    self.assertIsNotNone(state, name)
                    self.assertEqual(state["screen"], [853, 480])
                    for what in ("question", "pointers", "source"):
                        left, top, right, bottom = state["rects"][what]
                        self.assertTrue(0 <= left < right <= 853 and 0 <= top < bottom <= 480,
                                        "%s: the %s is at %s" % (name, what, state["rects"][what]))
                    big = self.driver.execute_script(
                        "return parseFloat(getComputedStyle(document.querySelector('#source li')).fontSize)")
                    self.assertGreaterEqual(big, 16, name)
                    if i == 0:
                        shot = self.driver.get_screenshot_as_png()
                        self.assertEqual(struct.unpack(">II", shot[16:24]), (1280, 720))
        finally:
            self.screen(1280, 800)
        # Switched off, the address loses it.
        self.driver.get(file_url(os.path.join(TMP, "callback.html")) + "#step=3&present")
        self.assertTrue(self.driver.find_element("id", "present").is_selected())
        self.driver.find_element("id", "present").click()
        self.assertEqual(self.driver.execute_script("return location.hash"), "#step=3")

    def opened_where_marked(self, job, base):
        """The page a tool printed, opened at the address it printed (a path
        from base): that step's question is open, and the step is not yet
        shown."""
        out = RESULTS[job].stdout.decode()
        address = out.rstrip("\n").rsplit("The page: ", 1)[1]
        path, step = address.split("#step=")
        self.assertTrue(os.path.isfile(os.path.join(base, path)), address)
        self.driver.get(file_url(os.path.join(base, path), int(step)))
        state = self.driver.execute_script(self.OPEN)
        self.assertIsNotNone(state, "no question open at %s" % address)
        self.assertTrue(state["asked"].startswith("Before step %s: " % step), state["asked"])
        self.assertLess(state["current"], int(step))
        self.assertFalse(state["told"])
        return state

    def test_opened_where_try_marks(self):
        # experiments/try --page --ask prints the page's path at the step
        # where the run goes another way.
        if BOUND:
            self.skipTest(BOUND)
        # Its path is from the tree's top, as try names every file.
        state = self.opened_where_marked(("try", "store-first"), RESULTS["tree"])
        self.assertIn(": What does this run do first that the unchanged program does not? (Here this run goes "
                      "another way than the other.)", state["asked"])

    def test_opened_where_check_marks(self):
        # exercises/check --page --ask, at the event its first hint speaks of.
        if BOUND:
            self.skipTest(BOUND)
        self.assertEqual(RESULTS[("check", "hand-over.ask")].returncode, 1,
                         RESULTS[("check", "hand-over.ask")].stderr.decode())
        # Its path is from where it ran, this test's folder.
        self.opened_where_marked(("check", "hand-over.ask"), os.getcwd())

    def test_note(self):
        records = RESULTS[("trace", "program")]
        self.load(os.path.join(TMP, "noted.html"), 3)
        shown = self.shown()
        self.expect(shown, records, 3, "noted")
        self.assertEqual(shown["mark"], "\u2731 The slot was still empty here.")
        self.driver.find_element("id", "next").click()
        self.assertEqual(self.shown()["mark"], "")

    def test_the_check_marks_where_its_hint_looks(self):
        # The exercises' check draws the run it judged, marked at the event
        # its first hint not met speaks of.
        if BOUND:
            self.skipTest(BOUND)
        p = RESULTS[("check", "register-only")]
        said = [json.loads(line) for line in p.stdout.decode().splitlines()]
        self.assertEqual(said[-1]["verdict"], "not met", said)
        path, step = next((s["path"], s["step"]) for s in said if s["kind"] == "page")
        self.assertEqual(path, os.path.join(RESULTS["tree"], "build", "exercises", "register-only.html"))
        unmet = next(s for s in said if s["kind"] == "property" and not s["met"] and s["event"] is not None)
        # The same source as the tests' program: its trace has the same events.
        records = RESULTS[("trace", "program")]
        n = [i for i, r in enumerate(records) if r["kind"] not in ("step", "cut")][unmet["event"]]
        self.assertEqual(step, n)
        # In words, the path ends in the marked step's address.
        words = RESULTS[("check", "register-only.words")]
        self.assertEqual(words.returncode, 1, words.stderr.decode())
        self.assertTrue(words.stdout.decode().endswith("The page: build/exercises/register-only.html#step=%d\n" % n),
                        words.stdout.decode())
        self.load(path, n)
        shown = self.shown()
        self.expect(shown, records, n, "check")
        self.assertEqual(shown["mark"], "\u2731 not met: %s; %s" % (unmet["property"], unmet["hint"]))
        self.driver.find_element("id", "prev").click()
        self.assertEqual(self.shown()["mark"], "")

    def test_address(self):
        # A step's address opens it, a reload keeps it, and stepping changes it.
        records = RESULTS[("trace", "program")]
        path = os.path.join(TMP, "callback.html")
        self.load(path, 11)
        self.expect(self.shown(), records, 11, "opened at 11")
        self.driver.refresh()
        self.expect(self.shown(), records, 11, "reloaded")
        self.driver.find_element("id", "next").click()
        self.assertEqual(self.driver.current_url, file_url(path, 12))
        self.driver.refresh()
        self.expect(self.shown(), records, 12, "reloaded after Next")
        # Another address typed in, on the page already.
        self.driver.get(file_url(path, 4))
        self.expect(self.shown(), records, 4, "address changed")
        self.driver.get(file_url(path, 9999))
        self.expect(self.shown(), records, len(records) - 1, "past the last")

    def test_keyboard_alone(self):
        # Tab reaches the buttons, Enter presses them, and the timeline is one stop.
        from selenium.webdriver.common.keys import Keys
        records = RESULTS[("trace", "program")]
        self.load(os.path.join(TMP, "callback.html"))
        reached = []
        for _ in range(12):
            self.keys(Keys.TAB)
            reached.append(self.driver.execute_script(
                "const e = document.activeElement; return e.id || (e.dataset.step !== undefined ? 'step' : e.tagName)"))
            if reached[-1] == "next":
                break
        self.assertEqual(reached[-1], "next", reached)
        self.keys(Keys.ENTER)
        self.expect(self.shown(), records, 1, "Enter on Next")
        for _ in range(6):
            self.keys(Keys.TAB)
            if self.driver.execute_script("return document.activeElement.dataset.step !== undefined"):
                break
        self.assertEqual(self.driver.execute_script("return document.activeElement.dataset.step"), "1")
        self.keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.driver.execute_script("return document.activeElement.dataset.step"), "2")
        self.keys(Keys.TAB)
        self.assertIsNone(self.driver.execute_script("return document.activeElement.dataset.step"))

    def test_no_request_leaves_the_page(self):
        # A page that asks for an image, a script and a fetch from a server of
        # the test's: without the page's policy the server is asked; with it,
        # each is refused by the policy and the server hears nothing.
        asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(404)
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = "http://127.0.0.1:%d" % server.server_address[1]
            # Done once all three have failed: a request the policy refuses
            # is told as refused before it fails.
            ask = """
const done = arguments[arguments.length - 1], refused = [];
let failed = 0;
const settled = () => failed === 3 && done(refused.sort());
document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective + ' ' + e.blockedURI));
const img = document.createElement('img');
img.onerror = () => { failed++; settled(); };
img.src = '%(u)s/image';
document.body.appendChild(img);
const s = document.createElement('script');
s.onerror = () => { failed++; settled(); };
s.src = '%(u)s/script';
document.body.appendChild(s);
fetch('%(u)s/fetch').then(() => { failed++; settled(); }, () => { failed++; settled(); });
""" % {"u": url}
            path = os.path.join(TMP, "callback.html")
            bare = os.path.join(TMP, "no-policy.html")
            with open(path) as f:
                text = f.read()
            with open(bare, "w") as f:
                f.write(re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", text))
            self.driver.get(file_url(bare))
            self.assertEqual(self.driver.execute_async_script(ask), [])
            self.assertEqual(sorted(asked), ["/fetch", "/image", "/script"])
            self.driver.get_log("browser")
            del asked[:]
            self.load(path)
            refused = self.driver.execute_async_script(ask)
            self.assertEqual(refused, ["connect-src %s/fetch" % url, "img-src %s/image" % url,
                                       "script-src-elem %s/script" % url])
            self.assertEqual(asked, [])
            # The console says why, of each; that is all the errors it shows.
            said = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
            for what in ("image", "script", "fetch"):
                self.assertTrue(any("%s/%s" % (url, what) in s and "Content Security Policy" in s for s in said), said)
            self.assertTrue(all("Content Security Policy" in s for s in said), said)
        finally:
            server.shutdown()
            server.server_close()

    def test_without_script(self):
        # The whole run as a list, each step's line and sentence, and the
        # address still names a step.
        records = RESULTS[("trace", "program")]
        self.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            self.driver.get(file_url(os.path.join(TMP, "callback.html"), 5))
            view = self.driver.find_element("id", "view")
            self.assertFalse(view.is_displayed())
            items = self.driver.find_elements("css selector", "#transcript li")
            self.assertEqual(len(items), len(records))
            for n, (li, r) in enumerate(zip(items, records)):
                self.assertTrue(li.is_displayed())
                text = li.text
                self.assertTrue(text.startswith("Step %d %s: " % (n, r["kind"])), text)
                if story.sentence(r):
                    self.assertIn(story.sentence(r), text)
                if r.get("line") is not None:
                    self.assertIn("line %d %s" % (r["line"], text_at(records, n)), text)
            self.assertEqual(self.driver.find_element("css selector", "#transcript li:target").text, items[5].text)
            # Each question before its step, with its answer and why.
            with open(os.path.join(TMP, "callback.html"), encoding="utf-8") as f:
                data = json.loads(re.search(r"const PAGE = (.*?);\n", f.read()).group(1))
            for q in data["questions"]:
                self.assertIn("Asked before this step: %s The answer: %s. %s" % (q[1], q[3], q[4].replace("`", "")),
                              items[q[0]].text)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})

    def test_screenshot(self):
        # What a 1280 by 800 screen shows, at the start, at each call and at
        # the end of the program's and the longest run's pages: the timeline
        # lies inside the picture.
        import struct
        pages = [(os.path.join(TMP, "callback.html"), RESULTS[("trace", "program")])]
        if ("loop", DEBUGGER) in RESULTS:
            pages.append((os.path.join(TMP, "loop.%s.html" % DEBUGGER), RESULTS[("trace", "loop." + DEBUGGER)]))
        for path, records in pages:
            # The longest run at its ends only: its calls are the program's.
            calls = [n for n, r in enumerate(records) if r["kind"] == "call"][:3] if path == pages[0][0] else []
            for n in [0] + calls + [len(records) - 1]:
                with self.subTest(page=os.path.basename(path), step=n):
                    self.load(path, n)
                    shot = self.driver.get_screenshot_as_png()
                    self.assertEqual(shot[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(struct.unpack(">II", shot[16:24]), (1280, 800))
                    left, top, right, bottom = self.shown()["timeline"]
                    self.assertTrue(0 <= left < right <= 1280 and 0 <= top < bottom <= 800, (left, top, right, bottom))

    def test_narrow(self):
        # A phone's width, and 200% zoom on a small laptop's: nothing wider than the window.
        records = RESULTS[("trace", "program")]
        try:
            for width in (360, 640):
                with self.subTest(width=width):
                    self.screen(width, 900)
                    self.load(os.path.join(TMP, "callback.html"), 4)
                    wide = self.driver.execute_script(
                        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
                    self.assertLessEqual(wide[0], wide[1])
                    # One pane under the other: the source as wide as the page's text.
                    self.assertGreater(self.driver.execute_script(
                        "return document.getElementById('source-box').getBoundingClientRect().width"), width * 0.8)
                    self.expect(self.shown(), records, 4, "%d pixels wide" % width)
        finally:
            self.screen(1280, 800)

    def test_cut(self):
        # A loop the trace stops recording in: the page says so, and shows the
        # steps after as events without a line, stack or output.
        for debugger in ("gdb", "lldb"):
            if ("loop", debugger) not in RESULTS:
                continue
            with self.subTest(debugger):
                p, records = RESULTS[("loop", debugger)], RESULTS[("trace", "loop." + debugger)]
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                self.assertIsInstance(records, list, records)
                path = os.path.join(TMP, "loop.%s.html" % debugger)
                with open(path) as f:
                    self.assertIn("The trace was cut after %d records" % story.MAX_STEPS, f.read())
                cut = next(n for n, r in enumerate(records) if r["kind"] == "cut")
                self.assertEqual(cut, story.MAX_STEPS)
                for n in list(range(cut - 1, cut + 3)) + [len(records) - 2, len(records) - 1]:
                    self.driver.get(file_url(path, n))
                    self.expect(self.shown(), records, n, "loop in " + debugger)


SKIPPED = "no debugger"
BOUND = ""


def main():
    global SKIPPED, BOUND
    args = sys.argv[1:]
    if not args:
        print("usage: tests/page_test.py PROGRAM [EXPERIMENT_PROGRAM...]", file=sys.stderr)
        return 2
    PROGRAMS["program"] = args[0]
    for exe in args[1:]:
        PROGRAMS[os.path.basename(exe).replace("callback_", "", 1)] = exe
    # Without a browser nothing here can run, and the traces and pages are
    # not made for nothing (each takes a while on an emulated machine).
    why = missing_browser()
    if why:
        print("skipped: %s" % why)
        return 77
    try:
        BOUND = lesson_source.bound()
        SKIPPED = prepare() or SKIPPED
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    finally:
        if TMP:
            shutil.rmtree(TMP, ignore_errors=True)
    return unit.status(result)


if __name__ == "__main__":
    sys.exit(main())
