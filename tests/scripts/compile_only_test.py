"""The front-end-only launcher of the GCC check build (cmake/compile-only), driven by Ninja as that
build drives it: a header the unit includes must check the unit again when it changes."""
import os, shutil, subprocess, sys, tempfile, unittest

LAUNCHER = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "compile-only")

BUILD = """rule cxx
  command = {launcher} compile g++ -MD -MT $out -MF $out.d -o $out -c $in
  depfile = $out.d
  deps = gcc
rule link
  command = {launcher} link g++ -o $out $in
build unit.o: cxx unit.cpp
build program: link unit.o
"""


def ninja(directory, *args):
    return subprocess.run(["ninja", "-C", directory, *args], capture_output=True, text=True)


class CompileOnly(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="compile-only-")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "build.ninja"), "w") as f:
            f.write(BUILD.format(launcher=os.path.abspath(LAUNCHER)))
        with open(os.path.join(self.dir, "unit.cpp"), "w") as f:
            f.write('#include "unit.h"\nint Value() { return kValue; }\n')
        self.header("constexpr int kValue = 1;\n", -100)

    def header(self, text, shift=0):
        """Writes the header, dated shift seconds from what the build last wrote (or now)."""
        path = os.path.join(self.dir, "unit.h")
        with open(path, "w") as f:
            f.write(text)
        written = [os.path.getmtime(os.path.join(self.dir, n)) for n in ("unit.o", "unit.o.d")
                   if os.path.exists(os.path.join(self.dir, n))]
        when = (max(written) + 1 if written else os.path.getmtime(path)) + shift
        os.utime(path, (when, when))

    def test_a_changed_header_checks_the_unit_again(self):
        first = ninja(self.dir)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("no work to do", ninja(self.dir).stdout)
        deps = ninja(self.dir, "-t", "deps", "unit.o").stdout
        self.assertIn("unit.h", deps)
        self.header("constexpr int kValue = ;\n")
        again = ninja(self.dir)
        self.assertNotEqual(again.returncode, 0, "the broken header was not seen:\n" + again.stdout)
        self.assertIn("unit.h", again.stdout + again.stderr)

    def test_a_unit_that_does_not_compile_fails_the_build(self):
        self.header("constexpr int kValue = \"text\";\n")
        result = ninja(self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "program")))


if __name__ == "__main__":
    if shutil.which("ninja") is None or shutil.which("g++") is None:
        print("ninja and g++ are needed")
        sys.exit(1)
    unittest.main()
