# browser - the chromium and its driver that the page's tests take, by Debian's names or Ubuntu's
#
# Debian packages them as chromium and chromium-driver, which install
# chromium and chromedriver; Ubuntu has only the snap, whose commands are
# chromium (chromium-browser, by the deb that installs the snap) and
# chromium.chromedriver.

import importlib
import shutil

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
