#!/usr/bin/env python3
# checks - axe-core and html-validate on every step of walkthrough/page's pages, in Debian's chromium
#
# usage: tests/page/checks.py [--cache DIR] MODULES PROGRAM [EXPERIMENT_PROGRAM...]
#   MODULES: a node_modules folder holding this folder's package-lock.json
#            (npm ci); .ci/page-checks makes one
#   PROGRAM: the test build's callback_watched; EXPERIMENT_PROGRAM: each
#            experiment's build, callback_NAME
#
# Draws the program's page (in each debugger that works here, one marked with
# a note), each experiment's against it, and each of the README's examples
# (built as its watch-* blocks build them), then steps through every page in
# headless chromium: at each step, and with a question open in predict mode
# (in the page's view and in the presenter view), axe-core must find no
# violation, and the document as it then stands must pass html-validate (validate.js names the
# rules it leaves out, and why). The page without script is checked as a
# copy without its script element. Prints each finding; exits 0 where there
# is none, 1 where there is one, 2 where it could not check.
#
# With --cache, a page found clean is kept in DIR by its key, the hash of its
# text and of what checks it: this script, validate.js, package-lock.json,
# axe-core's script as installed, and chromium's, chromedriver's, node's and
# selenium's versions. A page whose key is kept is not stepped through again.

import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import browser as found  # noqa: E402
PAGE = os.path.join(TOP, "walkthrough", "page")
RUN = os.path.join(TOP, "walkthrough", "run")
LIMIT = 300
EXAMPLES = {"atexit": ["c++", "-std=c++17", "-g"], "context": ["cc", "-std=c11", "-g"],
            "function": ["c++", "-std=c++17", "-g"]}


def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT, **kw)


def works(debugger):
    return run([sys.executable, RUN, "-d", debugger, "--ready"]).returncode == 0


def pages(tmp, programs):
    """(name, path) of every page, drawn all at once."""
    debuggers = [d for d in ("gdb", "lldb") if works(d)]
    if not debuggers:
        raise SystemExit("checks: no debugger works here")
    main, jobs = programs[0], {}
    for d in debuggers:
        jobs["program, %s" % d] = ["-d", d, main]
    jobs["program, noted"] = ["-d", debuggers[0], "--mark", "3", "--note", "The slot is still empty here.", main]
    for exe in programs[1:]:
        jobs[os.path.basename(exe).replace("callback_", "", 1)] = ["-d", debuggers[0], "--against", main, exe]
    # Built beside the program, not in the scratch folder: a page names its
    # program's path, and a page's key is its text.
    built = os.path.join(os.path.dirname(os.path.abspath(main)), "page-examples")
    os.makedirs(built, exist_ok=True)
    for name, flags in EXAMPLES.items():
        source = next(f for f in os.listdir(os.path.join(TOP, "examples")) if f.startswith(name + "."))
        exe = os.path.join(built, "example-" + name)
        p = run(flags + ["-o", exe, os.path.join(TOP, "examples", source)])
        if p.returncode != 0:
            raise SystemExit("checks: cannot build examples/%s: %s" % (source, p.stderr.strip()))
        jobs["example " + name] = ["-d", debuggers[0], exe]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        drawn = {}
        for n, (name, args) in enumerate(jobs.items()):
            out = os.path.join(tmp, "%d.html" % n)
            drawn[name] = (out, pool.submit(run, [sys.executable, PAGE, "-o", out] + args))
        for name, (out, f) in drawn.items():
            p = f.result()
            if p.returncode not in (0, 1):
                raise SystemExit("checks: no page of %s: %s" % (name, p.stderr.strip()))
    return [(name, out) for name, (out, _) in drawn.items()]


def browser(tmp):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    o = webdriver.ChromeOptions()
    o.binary_location = found.chromium()
    for a in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(tmp, "profile")):
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    d = webdriver.Chrome(service=Service(found.driver(), log_path=os.devnull), options=o)
    d.set_page_load_timeout(LIMIT)
    d.set_script_timeout(LIMIT)
    d.set_window_size(1280, 800)
    return d


ASKED = """
const q = PAGE.questions[0], $ = (id) => document.getElementById(id);
document.querySelector('#timeline button[data-step="' + (q[0] - 1) + '"]').click();
if (!$("ask").checked)
	$("ask").click();
$("next").click();
Array.from(document.querySelectorAll("#choices button")).find((b) => b.textContent !== q[3]).click();
"""

AXE = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ["violations"]}).then(
	(r) => done(r.violations.map((v) => [v.id, v.help, v.nodes.map((n) => n.target.join(" ")).slice(0, 3)])),
	(e) => done([["axe-error", String(e), []]]));
"""


def stamp(axe):
    """The hash of what checks a page, but the page."""
    h = hashlib.sha256(axe.encode())
    for name in (os.path.abspath(__file__), os.path.join(HERE, "validate.js"), os.path.join(HERE, "package-lock.json")):
        with open(name, "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
    for cmd in (["chromium", "--version"], ["chromedriver", "--version"], ["node", "--version"],
                [sys.executable, "-c", "import selenium; print(selenium.__version__)"]):
        p = run(cmd)
        if p.returncode != 0:
            return None
        h.update(p.stdout.encode())
    return h.hexdigest()


def main(argv):
    cache = None
    if argv[1:2] == ["--cache"] and len(argv) > 2:
        cache, argv = argv[2], argv[:1] + argv[3:]
    if len(argv) < 3:
        print("usage: tests/page/checks.py [--cache DIR] MODULES PROGRAM [EXPERIMENT_PROGRAM...]", file=sys.stderr)
        return 2
    modules, programs = os.path.abspath(argv[1]), argv[2:]
    with open(os.path.join(modules, "axe-core", "axe.min.js"), encoding="utf-8") as f:
        axe = f.read()
    checker = stamp(axe) if cache else None
    found, documents, steps = {}, [], 0
    tmp = tempfile.mkdtemp(prefix="page-checks-")
    try:
        drawn, keys = pages(tmp, programs), {}
        for name, path in drawn:
            with open(path, "rb") as f:
                keys[name] = checker and hashlib.sha256((checker + "\n").encode() + f.read()).hexdigest()
        if checker:
            os.makedirs(cache, exist_ok=True)
        todo = [(name, path) for name, path in drawn
                if not (keys[name] and os.path.exists(os.path.join(cache, keys[name])))]
        kept = len(drawn) - len(todo)
        driver = browser(tmp) if todo else None
        try:
            for name, path in todo:
                found[name] = []
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                documents.append(["%s (the file)" % name, text, name])
                # Without script: the file as a browser shows it then.
                bare = os.path.join(tmp, "bare.html")
                with open(bare, "w", encoding="utf-8") as f:
                    f.write(re.sub(r"<script>.*?</script>", "", text, flags=re.S))
                views = [("%s, without script" % name, bare, [None])]
                driver.get("file://" + path)
                last = driver.execute_script("return document.querySelectorAll('#timeline button').length") - 1
                views.append((name, path, range(last + 1)))
                for title, where, at in views:
                    driver.get("file://" + where)
                    driver.execute_script(axe)
                    for n in at:
                        said = title
                        if n is not None:
                            said = "%s, step %d" % (title, n)
                            driver.execute_script(
                                "document.querySelector('#timeline button[data-step=\"%d\"]').click()" % n)
                        steps += 1
                        for rule, help, nodes in driver.execute_async_script(AXE):
                            found[name].append("%s: axe-core %s: %s (%s)" % (said, rule, help, ", ".join(nodes)))
                        documents.append([said, driver.execute_script(
                            "return '<!DOCTYPE html>\\n' + document.documentElement.outerHTML"), name])
                    if at == [None]:
                        continue
                    # Predict mode, with its first question asked and answered wrong.
                    said = "%s, a question asked" % title
                    driver.execute_script(ASKED)
                    steps += 1
                    for rule, help, nodes in driver.execute_async_script(AXE):
                        found[name].append("%s: axe-core %s: %s (%s)" % (said, rule, help, ", ".join(nodes)))
                    documents.append([said, driver.execute_script(
                        "return '<!DOCTYPE html>\\n' + document.documentElement.outerHTML"), name])
                    # The presenter view, the question still open.
                    said = "%s, a question asked, in the presenter view" % title
                    driver.execute_script("document.getElementById('present').click()")
                    steps += 1
                    for rule, help, nodes in driver.execute_async_script(AXE):
                        found[name].append("%s: axe-core %s: %s (%s)" % (said, rule, help, ", ".join(nodes)))
                    documents.append([said, driver.execute_script(
                        "return '<!DOCTYPE html>\\n' + document.documentElement.outerHTML"), name])
        finally:
            if driver:
                driver.quit()
    finally:
        # Stopped together with it, the browser may still write its profile a moment.
        for _ in range(50):
            shutil.rmtree(tmp, ignore_errors=True)
            if not os.path.exists(tmp):
                break
            time.sleep(0.1)
    if documents:
        p = subprocess.run(["node", os.path.join(HERE, "validate.js")], input=json.dumps([d[:2] for d in documents]),
                           text=True, capture_output=True, timeout=LIMIT, env=dict(os.environ, NODE_PATH=modules))
        if p.returncode not in (0, 1):
            print(p.stderr, file=sys.stderr, end="")
            return 2
        # Each line names its document first; the longest name that begins it is its own.
        pages_of = sorted(((d[0] + ":", d[2]) for d in documents), key=lambda d: -len(d[0]))
        for line in p.stdout.splitlines():
            # A line of no page's found keeps none clean.
            page = next((page for said, page in pages_of if line.startswith(said)), None)
            found.setdefault(page, []).append("html-validate " + line)
        if p.returncode == 1 and not p.stdout.strip():
            # Passed, as before there was a cache, but kept as clean by none.
            found.setdefault(None, [])
            print("checks: html-validate exited 1 and named no finding; no page is kept as clean (%s)"
                  % p.stderr.strip()[-300:])
    for name in [n for n in found if n is not None] + [None] * (None in found):
        for line in found[name]:
            print(line)
        if keys.get(name) and not found[name] and None not in found:
            new = os.path.join(cache, "%s.%d" % (keys[name], os.getpid()))
            with open(new, "w", encoding="utf-8") as f:
                f.write("%s: clean\n" % name)
            os.replace(new, os.path.join(cache, keys[name]))
    said = sum(len(lines) for lines in found.values())
    print("checks: %d pages (%d clean before with the same checks, not stepped through again), %d views, "
          "%d documents validated: %s" % (len(drawn), kept, steps, len(documents),
                                          "%d found" % said if said else "nothing found"))
    return 1 if said else 0


if __name__ == "__main__":
    # Stopped, it still ends the browser and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    sys.exit(main(sys.argv))
