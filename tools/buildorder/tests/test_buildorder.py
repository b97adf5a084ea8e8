import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import buildorder  # noqa: E402

# One generator and three compiles: one waits for the generator, one includes its header without
# waiting, one includes nothing generated.
BUILD_NINJA = """
rule gen
  command = cp $in $out
rule cc
  command = cc -MD -MF $out.d -I. -c $in -o $out
  depfile = $out.d
  deps = gcc
build generated/table.h: gen table.src
build ordered.o: cc ordered.c || generated/table.h
build unordered.o: cc unordered.c
build plain.o: cc plain.c
"""


@unittest.skipUnless(shutil.which('ninja') and shutil.which('cc'), 'needs ninja and cc')
class BuildOrderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        files = {
            'build.ninja': BUILD_NINJA,
            'table.src': '#define TABLE 1\n',
            'ordered.c': '#include "generated/table.h"\nint a = TABLE;\n',
            'unordered.c': '#include "generated/table.h"\nint b = TABLE;\n',
            'plain.c': 'int c;\n',
        }
        for name, text in files.items():
            with open(os.path.join(self.dir, name), 'w') as f:
                f.write(text)
        # The generator runs first here, as another target's need would make it run in a real build.
        for target in ('generated/table.h', 'ordered.o', 'unordered.o', 'plain.o'):
            subprocess.run(['ninja', '-C', self.dir, target], check=True, capture_output=True)

    def test_names_only_the_compile_that_does_not_wait(self):
        found = list(buildorder.unordered(self.dir))
        self.assertEqual([('unordered.o', 'generated/table.h', ['table.src'])], found)

    def test_exit_status(self):
        self.assertEqual(1, buildorder.main([self.dir]))
        with open(os.path.join(self.dir, 'build.ninja'), 'a') as f:
            f.write('build fixed.o: cc unordered.c || generated/table.h\n')
        subprocess.run(['ninja', '-C', self.dir, '-t', 'recompact'], check=True, capture_output=True)
        # Without the unordered compile in the deps log, nothing is left to report.
        os.remove(os.path.join(self.dir, '.ninja_deps'))
        subprocess.run(['ninja', '-C', self.dir, 'ordered.o', 'plain.o', 'fixed.o'], check=True,
                       capture_output=True)
        self.assertEqual(0, buildorder.main([self.dir]))


if __name__ == '__main__':
    unittest.main()
