"""Every function name the guest service's callers are written against is one the generator emits."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SCHEMA = os.path.join(ROOT, "schemas", "PortalGuest")


class Names(unittest.TestCase):
    def test_every_listed_name_is_emitted(self):
        with tempfile.TemporaryDirectory() as out:
            emitted = subprocess.run(
                [sys.executable, os.path.join(ROOT, "tools", "schemagen", "generate.py"),
                 "--schema", os.path.join(SCHEMA, "PortalGuest.xsd"),
                 "--annotations", os.path.join(SCHEMA, "PortalGuest.annotations.json"),
                 "--vocabulary", "PortalGuest", "--out", out, "--names"],
                check=True, capture_output=True, text=True).stdout.split()
        with open(os.path.join(HERE, "names.txt")) as f:
            listed = [line.strip() for line in f if line.strip()]
        self.assertEqual(len(listed), len(set(listed)), "names.txt lists a name twice")
        self.assertEqual([], sorted(set(listed) - set(emitted)))


if __name__ == "__main__":
    unittest.main()
