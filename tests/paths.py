# paths - a PATH as another machine's: a tool taken away, or another in its place

import os
import stat
import tempfile


def shadowed(scratch, hide=(), stand_ins=None):
    """A PATH of one new folder in scratch holding every command of this
    PATH but those in hide, and the scripts of stand_ins in place of theirs."""
    d = tempfile.mkdtemp(prefix="path-", dir=scratch)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            src = os.path.join(folder, name)
            dst = os.path.join(d, name)
            if name in hide or os.path.lexists(dst) or not os.access(src, os.X_OK):
                continue
            os.symlink(src, dst)
    for name, script in (stand_ins or {}).items():
        dst = os.path.join(d, name)
        if os.path.lexists(dst):
            os.unlink(dst)
        with open(dst, "w") as f:
            f.write(script)
        os.chmod(dst, stat.S_IRWXU)
    return d
