"""The checks of the kit's other languages catch what they are for: on a
small header of their own (fixture/), which passes as it stands, each kind
of drift is made in turn and must be reported with its reason.

    checks_test.py --bindgen BINDGEN --clang CLANG --work DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")
TOOLS = None

# (a line of the header, what it says instead, what the bindgen check must report)
HEADER_DRIFTS = [
    ("#define RVKIT_VERSION 0x00010000u", "#define RVKIT_VERSION ((uint32_t)0x00010000u)",
     "RVKIT_VERSION: not in bindgen's output"),
    ("#define RVKIT_ENTRY_ENABLED 0x1u", "#define RVKIT_ENTRY_ENABLED 1",
     "bindgen's RVKIT_ENTRY_ENABLED: the type is not unsigned int"),
    ("#define RVKIT_TOP 0x7FFFFFFFFFFFFFFFu", "#define RVKIT_TOP 9223372036854775807",
     "bindgen's RVKIT_TOP: the type is not unsigned long long"),
]


def run_check(script, *arguments):
    result = subprocess.run([sys.executable, os.path.join(HERE, script)] + list(arguments),
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class Checks(unittest.TestCase):
    def bindgen_check(self, header):
        return run_check("check_bindgen.py", header, "--bindgen", TOOLS.bindgen,
                         "--clang", TOOLS.clang)

    def drifted(self, original, old, new):
        with open(original, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count(old), 1, "the fixture no longer holds %r" % old)
        path = os.path.join(TOOLS.work, os.path.basename(original))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        return path

    def test_the_bindgen_check_passes_the_fixture_and_reports_each_drift(self):
        header = os.path.join(FIXTURE, "fixture_kit.h")
        code, output = self.bindgen_check(header)
        self.assertEqual(code, 0, output)
        for old, new, fault in HEADER_DRIFTS:
            with self.subTest(drift=new):
                code, output = self.bindgen_check(self.drifted(header, old, new))
                self.assertNotEqual(code, 0, output)
                self.assertIn(fault, output)


def main():
    global TOOLS
    parser = argparse.ArgumentParser()
    for tool in ("bindgen", "clang", "work"):
        parser.add_argument("--" + tool, required=True)
    TOOLS = parser.parse_args()
    shutil.rmtree(TOOLS.work, ignore_errors=True)
    os.makedirs(TOOLS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
