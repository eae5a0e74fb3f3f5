# browser - the chromium and its driver that the page's tests take, by Debian's names or Ubuntu's
#
# Debian packages them as chromium and chromium-driver, which install
# chromium and chromedriver; Ubuntu has only the snap, whose commands are
# chromium (chromium-browser, by the deb that installs the snap) and
# chromium.chromedriver.

import importlib
import os
import shutil
import sys

BROWSERS = ("chromium", "chromium-browser")
DRIVERS = ("chromedriver", "chromium.chromedriver")
INSTALL = ("on Debian: apt-get install chromium chromium-driver python3-selenium; "
           "on Ubuntu: snap install chromium, and apt-get install python3-selenium")


def found(names, path=None):
    return next((shutil.which(n, path=path) for n in names if shutil.which(n, path=path)), None)


def chromium(path=None):
    return found(BROWSERS, path)


def driver(path=None):
    return found(DRIVERS, path)


def missing(path=None):
    """Why the page cannot be stepped through in a browser here, or None."""
    try:
        importlib.import_module("selenium")
    except ImportError:
        return "python3-selenium is missing (%s)" % INSTALL
    if chromium(path) is None:
        return "chromium was not found as %s (%s)" % (" or ".join(BROWSERS), INSTALL)
    if driver(path) is None:
        return "chromium's driver was not found as %s (%s)" % (" or ".join(DRIVERS), INSTALL)
    return None


def on_selenium_python(script, guard):
    """Runs script again, once (guard names the setting that says so), with
    Debian's own Python where this one lacks selenium: Debian's
    python3-selenium is a module of its own Python, and the python3 first on
    PATH may be another one (pyenv's)."""
    try:
        importlib.import_module("selenium")
    except ImportError:
        system = "/usr/bin/python3"
        if (os.environ.get(guard) is None and os.path.exists(system)
                and os.path.realpath(system) != os.path.realpath(sys.executable)):
            os.environ[guard] = "1"
            os.execv(system, [system, os.path.abspath(script)] + sys.argv[1:])
