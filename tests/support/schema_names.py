#!/usr/bin/python3
"""Every function name a vocabulary's callers are written against is one the generator emits.

  schema_names.py <Vocabulary>  checks schemas/<Vocabulary>/tests/names.txt, one name a line,
                                against the names the generator prints for that vocabulary, and
                                schemas/<Vocabulary>/tests/absent.txt, when there is one, against
                                them too: units the vocabulary leaves without some functions; a line
                                "name(parameters)" is one overload, checked against the header's
                                declarations, the name's other overloads staying
  --schema, --annotations, --stem  a vocabulary generated from files outside schemas/<Vocabulary>
  --lists <folder>                 the folder of its names.txt and absent.txt
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VOCABULARY = sys.argv.pop(1) if len(sys.argv) > 1 else ""


def _option(name):
    if name not in sys.argv:
        return None
    i = sys.argv.index(name)
    value = sys.argv[i + 1]
    del sys.argv[i:i + 2]
    return os.path.join(ROOT, value) if name != "--stem" else value


SCHEMA = _option("--schema")
ANNOTATIONS = _option("--annotations")
STEM = _option("--stem")
LISTS = _option("--lists")


def _listed(path):
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


class Names(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.path.join(ROOT, "schemas", VOCABULARY)
        cls.lists = LISTS or os.path.join(folder, "tests")
        stem = STEM or "schemas/%s/ZelSchema%s" % (VOCABULARY, VOCABULARY)
        with tempfile.TemporaryDirectory() as out:
            cls.emitted = set(subprocess.run(
                [sys.executable, os.path.join(ROOT, "tools", "schemagen", "generate.py"),
                 "--schema", SCHEMA or os.path.join(folder, VOCABULARY + ".xsd"),
                 "--annotations", ANNOTATIONS or os.path.join(folder, VOCABULARY + ".annotations.json"),
                 "--vocabulary", VOCABULARY, "--out", out, "--stem", stem, "--names"],
                check=True, capture_output=True, text=True).stdout.split())
            with open(os.path.join(out, stem + ".h")) as f:
                cls.header = f.read()

    def test_every_listed_name_is_emitted(self):
        listed = _listed(os.path.join(self.lists, "names.txt"))
        self.assertTrue(listed)
        self.assertEqual(len(listed), len(set(listed)), "names.txt lists a name twice")
        self.assertEqual([], sorted(set(listed) - self.emitted))

    def test_no_absent_name_is_emitted(self):
        path = os.path.join(self.lists, "absent.txt")
        if not os.path.exists(path):
            self.skipTest("the vocabulary lists no absent names")
        absent = _listed(path)
        self.assertTrue(absent)
        overloads = [a for a in absent if "(" in a]
        self.assertEqual([], sorted(set(absent) - set(overloads) & self.emitted))
        self.assertEqual([], [a for a in overloads if " %s;" % a in self.header or " %s\n{" % a in self.header])


if __name__ == "__main__":
    unittest.main()
