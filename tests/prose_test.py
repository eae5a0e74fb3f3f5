#!/usr/bin/env python3
# prose_test - the README's learner's path read in the time its table gives: few words, short sentences, each objective asked
#
# usage: tests/prose_test.py            (ctest runs it)
#        tests/prose_test.py --figures  (prints the figures, and the longest sentences)
#
# The learner's path is README.md from its top to the end of its Checkpoint
# section. Its prose is what a learner reads as sentences: fenced blocks,
# HTML comments and tags, link targets and emphasis marks are left out;
# headings, table cells and lines of HTML (a <summary>) count as words but
# are no sentences. Inline code is words, one for each piece between
# spaces, and ends no sentence. A sentence ends at ".", "!" or "?" before a
# space, and at the end of a paragraph or a list item; ":" and ";" end none.
#
# The time table ("The lesson, and its time") adds up, for a learner with
# gdb and one with lldb alike, within the lab's time, each row's reading at
# least the prose of the sections it links at a novice's pace; and each
# checkpoint question names the objective it checks, every objective asked.

import math
import os
import re
import sys
import unittest

import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(TOP, "README.md")

# A novice in a timed lab: the path read in 25 minutes at most.
MOST_WORDS = 3500
MOST_MEAN = 20
MOST_IN_A_SENTENCE = 40
WORDS_A_MINUTE = 140
MOST_MINUTES = 90


def heads(lines):
    """The indices of the headings, and their levels: "#" lines outside
    fenced blocks (a debugger session's notes start with "#" too)."""
    found = []
    fenced = False
    for i, line in enumerate(lines):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#{1,6} ", line):
            found.append((i, len(line) - len(line.lstrip("#"))))
    return found


def learners_path(lines):
    """The lines from the top to the end of the Checkpoint section: up to
    the next heading of its level or above."""
    at = heads(lines)
    for k, (i, level) in enumerate(at):
        if lines[i].startswith("## Checkpoint"):
            end = next((j for j, lv in at[k + 1:] if lv <= level), len(lines))
            return lines[:end]
    raise AssertionError("README.md has no Checkpoint section")


def inline(text):
    """A line's text as it reads: links by their words, tags and emphasis
    gone, inline code kept with its dots hidden from the sentence split."""
    text = re.sub(r"<!--.*?-->", " ", text)
    text = re.sub(r"`([^`]*)`", lambda m: m.group(1).replace(".", "\u2024").replace("!", "\u01c3")
                  .replace("?", "\u0294") or "code", text)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"</?[a-zA-Z][^>]*>", " ", text)
    return text.replace("**", "").replace("*", "")


def units(lines, first=1):
    """The path's pieces of prose, in order: (kind, line, text), where kind
    is "text" for a paragraph or list item, "words" for a heading, a
    table row or a line of HTML, whose words count but which are no
    sentences."""
    pieces = []
    fenced = False
    comment = False
    cur = None

    def close():
        nonlocal cur
        if cur is not None and cur[2].strip():
            pieces.append((cur[0], cur[1], cur[2].strip()))
        cur = None

    for n, raw in enumerate(lines, first):
        line = raw.rstrip()
        if fenced:
            fenced = not line.startswith("```")
            continue
        if comment:
            comment = "-->" not in line
            continue
        if line.startswith("```"):
            close()
            fenced = True
            continue
        if line.startswith("<!--") and "-->" not in line:
            close()
            comment = True
            continue
        body = line.strip()
        if not body:
            close()
            continue
        if body.startswith(("#", "|", "<")):
            close()
            if not re.fullmatch(r"\|[\s|:-]*", body):
                pieces.append(("words", n, inline(body.lstrip("#").replace("|", " "))))
            continue
        item = re.match(r"(?:[-*+]|\d+\.)\s+(.*)", body)
        if item:
            close()
            body = item.group(1)
        text = inline(body)
        if not text.strip():
            continue
        if cur is None:
            cur = ["text", n, text]
        else:
            cur[2] += " " + text
    close()
    return pieces


def words(text):
    return [w for w in text.split() if re.search(r"\w", w)]


def sentences(text):
    return [s for s in re.split(r"(?<=[.!?])[)\"']*\s+", text) if words(s)]


class Figures:
    """The path's words, its sentences (line, text, words) and their mean."""

    def __init__(self, lines, first=1):
        self.words = 0
        self.sentences = []
        for kind, line, text in units(lines, first):
            self.words += len(words(text))
            if kind == "text":
                self.sentences += [(line, s, len(words(s))) for s in sentences(text)]
        self.mean = (sum(n for _, _, n in self.sentences) / len(self.sentences)
                     if self.sentences else 0.0)
        self.longest = max(self.sentences, key=lambda s: s[2], default=(0, "", 0))


def readme_lines():
    with open(README, encoding="utf-8") as f:
        return f.read().splitlines()


def shown(s):
    return "README.md:%d: %d words: %s" % (s[0], s[2], s[1])


class Prose(unittest.TestCase):
    def test_counted_as_the_header_says(self):
        table = [
            ("one sentence", ["A callback is a function.", ""], 5, [5]),
            ("a paragraph over lines, split at its stops",
             ["It is short. It is", "plain! Is it?"], 8, [3, 3, 2]),
            ("a colon and a semicolon end no sentence", ["One: two; three."], 3, [3]),
            ("fenced blocks are no prose", ["Run it.", "```sh", "a b c. d e.", "```"], 2, [2]),
            ("comments are no prose", ["<!-- checked: shell -->", "Run it."], 2, [2]),
            ("a comment over lines", ["<!--", "a b c.", "-->", "Run it."], 2, [2]),
            ("inline code is words, its dots no stops",
             ["Open `src/callback.cpp` at `savedfunc = func;` now."], 6, [6]),
            ("a link reads as its words", ["See [the reference](#reference-part) now."], 4, [4]),
            ("each list item ends a sentence",
             ["- a breakpoint: where it stops", "- a frame: a call in progress"], 11, [5, 6]),
            ("a numbered item too", ["1. Which call goes first", "2. Why"], 5, [4, 1]),
            ("headings and tables are words, no sentences",
             ["## The lesson", "| section | minutes |", "|---|---|", "| the program | 10 |",
              "", "Done."], 8, [1]),
            ("tags go, their text stays",
             ["<details>", "<summary>Answer</summary>", "", "It is 0."], 4, [3]),
            ("a stop inside a bracket ends the sentence before it",
             ["(It waits.) Then it ends."], 5, [2, 3]),
        ]
        for name, lines, n, lengths in table:
            with self.subTest(name):
                f = Figures(lines)
                self.assertEqual(f.words, n)
                self.assertEqual([s[2] for s in f.sentences], lengths)

    def test_path_ends_with_the_checkpoint(self):
        lines = ["# t", "Read.", "## Checkpoint", "1. Why", "", "### Answers", "It is.",
                 "```", "# a note, no heading", "```",
                 "## Reference", "Not counted at all here."]
        path = learners_path(lines)
        self.assertEqual(path[-1], "```")
        self.assertEqual(Figures(path).words, 7)
        with self.assertRaises(AssertionError):
            learners_path(["# t", "## Reference"])

    def test_learners_path_fits(self):
        f = Figures(learners_path(readme_lines()))
        self.assertGreater(len(f.sentences), 0)
        self.assertLessEqual(f.words, MOST_WORDS,
                             "the learner's path has %d words of prose, above %d"
                             % (f.words, MOST_WORDS))
        self.assertLessEqual(f.mean, MOST_MEAN,
                             "its sentences average %.1f words, above %d; the longest: %s"
                             % (f.mean, MOST_MEAN, shown(f.longest)))
        over = sorted((s for s in f.sentences if s[2] > MOST_IN_A_SENTENCE), key=lambda s: -s[2])
        if over:
            self.fail("%d sentences over %d words, the longest first:\n%s"
                      % (len(over), MOST_IN_A_SENTENCE, "\n".join(shown(s) for s in over)))


def slug(heading):
    """A heading's anchor, as GitHub makes it."""
    text = inline(heading.lstrip("#").strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def headings(lines):
    """The path's headings, in order: (anchor, level, prose words up to the
    next heading)."""
    at = heads(lines) + [(len(lines), 0)]
    return [(slug(lines[i]), level, Figures(lines[i:at[k + 1][0]]).words)
            for k, (i, level) in enumerate(at[:-1])]


def row_words(rows, heads):
    """The prose words each row of the time table stands for: those of the
    sections it links, with their subsections but those another row links."""
    linked = {a for r in rows for a in r.anchors}
    words = []
    for r in rows:
        n = 0
        for a in r.anchors:
            k = next((k for k, h in enumerate(heads) if h[0] == a), None)
            if k is None:
                continue
            n += heads[k][2]
            skip = None
            for anchor, level, own in heads[k + 1:]:
                if level <= heads[k][1]:
                    break
                if skip is not None and level > skip:
                    continue
                skip = level if anchor in linked else None
                n += 0 if skip is not None else own
        words.append(n)
    return words


def section(lines, title):
    """The lines of the section of that heading, without its subsections'
    headings cut off."""
    at = heads(lines)
    k = next((k for k, (i, _) in enumerate(at) if lines[i] == title), None)
    if k is None:
        raise AssertionError("README.md has no section " + title)
    start, level = at[k]
    end = next((j for j, lv in at[k + 1:] if lv <= level), len(lines))
    return lines[start + 1:end]


class Row:
    """A row of the time table: its text, the anchors it links, and its
    minutes reading, doing and in all."""

    def __init__(self, line):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        self.text = cells[0]
        self.anchors = re.findall(r"\]\(#([^)]+)\)", cells[0])
        self.reading, self.doing, self.minutes = (int(c) for c in cells[1:4])


def time_table(lines):
    rows = [l for l in section(lines, "## The lesson, and its time") if l.startswith("|")]
    return [Row(l) for l in rows[2:]]


def routes(rows):
    """The rows a learner with gdb takes, and those with lldb: each but the
    other debugger's section by hand."""
    by_hand = {d: [r for r in rows[:-1] if r.text.endswith("with " + d)] for d in ("gdb", "lldb")}
    return {d: [r for r in rows[:-1] if r not in by_hand["lldb" if d == "gdb" else "gdb"]]
            for d in by_hand}, by_hand


def objectives(lines):
    """The objectives' names, as the lesson's list gives them: "1. **Types:** ..."."""
    return re.findall(r"^\d+\. \*\*(\w+):\*\*", "\n".join(section(lines, "## The lesson, and its time")),
                      re.M)


def questions(lines):
    """The checkpoint's questions before its answers: (number, objective)."""
    asked = []
    for line in section(lines, "## Checkpoint"):
        if line.startswith("<details>"):
            break
        m = re.match(r"(\d+)\. (?:\*\((\w+)\)\*)?", line)
        if m:
            asked.append((int(m.group(1)), m.group(2)))
    return asked


class Lesson(unittest.TestCase):
    def setUp(self):
        self.lines = readme_lines()

    def test_time_table_sums_within_the_lab(self):
        rows = time_table(self.lines)
        self.assertGreater(len(rows), 2, "README.md: no time table")
        for r in rows:
            self.assertEqual(r.reading + r.doing, r.minutes, "the row " + r.text)
        total = rows[-1]
        taken, by_hand = routes(rows)
        for d in ("gdb", "lldb"):
            self.assertEqual(len(by_hand[d]), 1, "one row for the section by hand with " + d)
        self.assertEqual(by_hand["gdb"][0].minutes, by_hand["lldb"][0].minutes,
                         "gdb and lldb take the same time by hand")
        path = learners_path(self.lines)
        heads = headings(path)
        words = dict(zip((id(r) for r in rows), row_words(rows, heads)))
        self.assertEqual(sum(words.values()), Figures(path).words,
                         "the rows stand for the whole path, each word once")
        for r in rows[:-1]:
            self.assertGreaterEqual(r.reading, math.ceil(words[id(r)] / WORDS_A_MINUTE),
                                    "the row %s: %d words at %d a minute"
                                    % (r.text, words[id(r)], WORDS_A_MINUTE))
            for a in r.anchors:
                self.assertIn(a, [h[0] for h in heads],
                              "the row %s links no section of the path" % r.text)
        for d, route in taken.items():
            with self.subTest(d):
                self.assertEqual((sum(r.reading for r in route), sum(r.doing for r in route),
                                  sum(r.minutes for r in route)),
                                 (total.reading, total.doing, total.minutes),
                                 "the last row is the sum of the rows with " + d)
        self.assertLessEqual(total.minutes, MOST_MINUTES)

    def test_every_objective_asked(self):
        named = objectives(self.lines)
        self.assertGreater(len(named), 1, "README.md: no list of objectives")
        asked = questions(self.lines)
        self.assertGreater(len(asked), 1, "README.md: no checkpoint questions")
        for n, objective in asked:
            self.assertIn(objective, named, "checkpoint question %d names no objective" % n)
        for objective in named:
            self.assertIn(objective, [o for _, o in asked],
                          "no checkpoint question checks the objective " + objective)


def figures():
    f = Figures(learners_path(readme_lines()))
    print("words %d (at most %d)" % (f.words, MOST_WORDS))
    print("sentences %d, mean %.1f words (at most %d)" % (len(f.sentences), f.mean, MOST_MEAN))
    print("longest %d words (at most %d)" % (f.longest[2], MOST_IN_A_SENTENCE))
    print("reading, at %d words a minute: %d minutes"
          % (WORDS_A_MINUTE, math.ceil(f.words / WORDS_A_MINUTE)))
    lines = learners_path(readme_lines())
    rows = time_table(lines)
    taken, _ = routes(rows)
    for d, route in taken.items():
        print("the time table with %s: %d minutes" % (d, sum(r.minutes for r in route)))
    for r, n in zip(rows, row_words(rows, headings(lines))):
        print("  %-40s %4d words (%d minutes), %2d reading, %2d doing"
              % (r.text[:40], n, math.ceil(n / WORDS_A_MINUTE), r.reading, r.doing))
    for s in sorted(f.sentences, key=lambda s: -s[2])[:10]:
        print(shown(s))


if __name__ == "__main__":
    if sys.argv[1:] == ["--figures"]:
        figures()
        sys.exit(0)
    sys.exit(unit.run())
