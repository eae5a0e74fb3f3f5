# solutions - the teacher's solutions to the exercises, which a students' copy of the tree leaves out

import os

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def missing(path):
    """Why the solution at path, from the top of the tree, is not there to be
    used, or None where it is (the same words as tests/child.hpp's)."""
    if path is None or os.path.exists(os.path.join(TOP, path)):
        return None
    return "%s is not in this tree: a students' copy (teacher/students-copy) leaves the teacher's kit out" % path
