#!/usr/bin/python3
"""Every function name a vocabulary's callers are written against is one the generator emits.

  schema_names.py <Vocabulary>  checks schemas/<Vocabulary>/tests/names.txt, one name a line,
                                against the names the generator prints for that vocabulary
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VOCABULARY = sys.argv.pop(1) if len(sys.argv) > 1 else ""


class Names(unittest.TestCase):
    def test_every_listed_name_is_emitted(self):
        schema = os.path.join(ROOT, "schemas", VOCABULARY)
        with tempfile.TemporaryDirectory() as out:
            emitted = subprocess.run(
                [sys.executable, os.path.join(ROOT, "tools", "schemagen", "generate.py"),
                 "--schema", os.path.join(schema, VOCABULARY + ".xsd"),
                 "--annotations", os.path.join(schema, VOCABULARY + ".annotations.json"),
                 "--vocabulary", VOCABULARY, "--out", out, "--names"],
                check=True, capture_output=True, text=True).stdout.split()
        with open(os.path.join(schema, "tests", "names.txt")) as f:
            listed = [line.strip() for line in f if line.strip()]
        self.assertTrue(listed)
        self.assertEqual(len(listed), len(set(listed)), "names.txt lists a name twice")
        self.assertEqual([], sorted(set(listed) - set(emitted)))


if __name__ == "__main__":
    unittest.main()
