# lesson_bound - why the tests bound to the lesson's own source are skipped,
# as the C++ tests give it (tests/lesson_bound.cpp), or "" where
# src/callback.cpp is the lesson's or where ctest did not name the helper.

import os
import subprocess


def bound():
    helper = os.environ.get("CALLBACK_LESSON_BOUND")
    if not helper:
        return ""
    p = subprocess.run([helper], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60, check=False)
    if p.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (helper, p.returncode, p.stderr.strip()))
    return p.stdout.strip()
