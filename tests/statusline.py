#!/usr/bin/env python3
# statusline - a debugger's prompt with a status line drawn below it, as lldb 21 draws its own, for the tests' reading of a terminal
#
# Run at a terminal: lldb's words for three commands (breakpoint set, process
# launch, quit), each typed key echoed and the status line drawn again after
# it. The line is lldb 21's way (its Statusline.cpp): the scroll region is
# set to all rows but the last, and the line drawn on the last between
# ESC 7 (save the cursor) and ESC 8 (restore it), so that the bytes end with
# the status line while the cursor is back after the prompt.

import os
import sys
import termios

PROMPT = "\x1b[2m(lldb) \x1b[22m"
REPLIES = {
    "breakpoint set --name myfunc":
        "Breakpoint 1: where = callback`myfunc(int) + 15 at callback.cpp:23:34, "
        "address = 0x0000000000001189\n",
    "process launch -i /dev/null":
        "Process 4242 launched: 'build/debug/callback' (x86_64)\n"
        "Process 4242 stopped\n"
        "* thread #1, name = 'callback', stop reason = breakpoint 1.1\n",
}


def main():
    rows, columns = os.get_terminal_size(1)
    state = "no target"

    # What one key brings is written at once, status line and all, as lldb
    # does: a reader never sees the prompt without the status line after it.
    out = []

    def write(s):
        out.append(s)

    def status():
        line = ("callback | %s" % state).ljust(columns)
        write("\x1b7\x1b[%d;1f\x1b[7m%s\x1b[0m\x1b8" % (rows, line))
        os.write(1, "".join(out).encode())
        out.clear()

    old = termios.tcgetattr(0)
    new = termios.tcgetattr(0)
    new[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(0, termios.TCSANOW, new)
    try:
        write("\n\x1b[1A\x1b7\x1b[1;%dr\x1b8" % (rows - 1))
        write(PROMPT)
        status()
        line = ""
        while True:
            key = os.read(0, 1).decode()
            if key in ("\r", "\n"):
                write("\n")
                if line == "quit":
                    write("\x1b7\x1b[1;0r\x1b8\x1b[J")
                    os.write(1, "".join(out).encode())
                    return 0
                write(REPLIES.get(line, "error: '%s' is not a valid command.\n" % line))
                if line.startswith("process launch"):
                    state = "stopped"
                line = ""
                write(PROMPT)
            elif key in ("\x7f", "\b"):
                if line:
                    line = line[:-1]
                    write("\b \b")
            elif key:
                line += key
                write(key)
            else:
                os.write(1, "".join(out).encode())
                return 1
            status()
    finally:
        termios.tcsetattr(0, termios.TCSANOW, old)


if __name__ == "__main__":
    sys.exit(main())
