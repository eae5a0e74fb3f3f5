#!/usr/bin/python3
# screen - what a terminal shows of the bytes a test read from a pseudo-terminal, by Debian's pyte
#
# usage: /usr/bin/python3 tests/screen.py COLUMNS LINES
#
# One terminal a process, its requests on standard input, each a line of
# words and then the bytes it names, its answers on standard output:
#   feed N        N bytes as the terminal received them; no answer
#   text ROW COL  "ROW COL N M": the cursor's place, then N bytes of what the
#                 terminal shows from ROW, COL to the cursor and M bytes of
#                 what it shows after it
#   render N      "N": what N bytes show on a fresh terminal, up to its cursor
# Rows count from the first line that scrolled away, so a place stays where
# it was as the display scrolls; columns are cells. A line is ended by "\n"
# and shown without the blanks at its end, except the cursor's own, which is
# given up to the cursor: a prompt keeps its last blank.

import sys

try:
    import pyte
    from pyte.screens import Margins
except ImportError:
    sys.stderr.write("screen: the tests read terminals with pyte (on Debian or Ubuntu: "
                     "apt-get install python3-pyte)\n")
    sys.exit(2)


def cells(row, start, end):
    """The text of a row's cells from start to end; a wide character's
    second cell is empty."""
    if end is None:
        end = max(row, default=-1) + 1
    return "".join(row[x].data for x in range(start, end))


class Page(pyte.Screen):
    """A screen that keeps the lines that scroll off its top, as a terminal's history does."""

    def __init__(self, columns, lines):
        self.history = []
        super().__init__(columns, lines)

    def index(self):
        top, bottom = self.margins or Margins(0, self.lines - 1)
        if self.cursor.y == bottom and top == 0:
            self.history.append(cells(self.buffer[0], 0, None).rstrip())
        super().index()

    def set_margins(self, top=None, bottom=None, **kwargs):
        # xterm takes a bottom margin of 0 for the last line (lldb's status
        # line resets its region so); pyte 0.8 ignores the whole request.
        if bottom == 0:
            bottom = self.lines
        super().set_margins(top, bottom)

    def line(self, r, start=0, end=None):
        h = len(self.history)
        if r < h:
            return self.history[r][start:end]
        return cells(self.buffer[r - h], start, end)

    def cursor_place(self):
        return len(self.history) + self.cursor.y, self.cursor.x

    def before(self, row, col):
        """From row, col to the cursor."""
        cy, cx = self.cursor_place()
        if (row, col) > (cy, cx):
            return ""
        out = []
        for r in range(row, cy + 1):
            start = col if r == row else 0
            out.append(self.line(r, start, cx) if r == cy else self.line(r, start).rstrip())
        return "\n".join(out)

    def after(self):
        """From the cursor to the end of the display: a status line drawn below it."""
        cy, cx = self.cursor_place()
        h = len(self.history)
        rows = [self.line(cy, cx).rstrip()]
        rows += [self.line(r).rstrip() for r in range(cy + 1, h + self.lines)]
        while rows and not rows[-1]:
            rows.pop()
        return "\n".join(rows)


def fresh(columns, lines):
    page = Page(columns, lines)
    return page, pyte.ByteStream(page)


def main():
    columns, lines = int(sys.argv[1]), int(sys.argv[2])
    page, stream = fresh(columns, lines)
    requests, answers = sys.stdin.buffer, sys.stdout.buffer
    for request in requests:
        words = request.split()
        if not words:
            continue
        if words[0] == b"feed":
            stream.feed(requests.read(int(words[1])))
        elif words[0] == b"text":
            cy, cx = page.cursor_place()
            shown = page.before(int(words[1]), int(words[2])).encode()
            below = page.after().encode()
            answers.write(b"%d %d %d %d\n" % (cy, cx, len(shown), len(below)) + shown + below)
            answers.flush()
        elif words[0] == b"render":
            other, other_stream = fresh(columns, lines)
            other_stream.feed(requests.read(int(words[1])))
            shown = other.before(0, 0).encode()
            answers.write(b"%d\n" % len(shown) + shown)
            answers.flush()
        else:
            sys.stderr.write("screen: no request %r\n" % request)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
