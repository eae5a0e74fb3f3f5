#!/usr/bin/env python3
# browser_test - the page's browser and driver found by Debian's names and by Ubuntu's snap's
#
# usage: tests/browser_test.py   (ctest runs it; no browser needed)

import importlib
import os
import shutil
import stat
import tempfile
import unittest

import browser


class Found(unittest.TestCase):
    def path_of(self, *names):
        d = tempfile.mkdtemp(prefix="browser-test-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        for n in names:
            p = os.path.join(d, n)
            with open(p, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(p, stat.S_IRWXU)
        return d

    def test_by_each_systems_names(self):
        # (the commands there are, the browser and the driver found)
        table = [
            (("chromium", "chromedriver"), "chromium", "chromedriver"),  # Debian's packages
            (("chromium", "chromium.chromedriver"), "chromium", "chromium.chromedriver"),  # Ubuntu's snap
            (("chromium-browser", "chromium.chromedriver"), "chromium-browser", "chromium.chromedriver"),
            (("chromium", "chromium-browser", "chromedriver"), "chromium", "chromedriver"),
            (("chromedriver",), None, "chromedriver"),
            ((), None, None),
        ]
        for names, found, driver in table:
            with self.subTest(names):
                path = self.path_of(*names)
                self.assertEqual(browser.chromium(path) and os.path.basename(browser.chromium(path)), found)
                self.assertEqual(browser.driver(path) and os.path.basename(browser.driver(path)), driver)

    def test_what_is_missing_is_said_for_both_systems(self):
        try:
            importlib.import_module("selenium")
        except ImportError:
            self.skipTest("python3-selenium is missing, which the reasons below come after")
        for names, said in [((), "chromium was not found as chromium or chromium-browser"),
                            (("chromium",), "chromium's driver was not found as chromedriver or chromium.chromedriver"),
                            (("chromium-browser", "chromium.chromedriver"), None)]:
            with self.subTest(names):
                reason = browser.missing(self.path_of(*names))
                if said is None:
                    self.assertIsNone(reason)
                    continue
                self.assertTrue(reason.startswith(said), reason)
                self.assertIn("on Debian: apt-get install chromium chromium-driver", reason)
                self.assertIn("on Ubuntu: snap install chromium", reason)


if __name__ == "__main__":
    unittest.main(verbosity=2)
