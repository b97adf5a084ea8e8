#!/usr/bin/env python3
"""Runs docs/sdk.md's own commands, as a newcomer would after the README's SDK lines: the SDK installed
into $HOME/quilo-sdk (a temporary $HOME), then the guide's block that builds the local service, its
bot and examples/ against that SDK, starts the service and the bot, and runs receive-frames. The
example must receive the bot's camera at the bot's size, exit 0 and print no ERROR line but the
local server's refusals of optional queries.
Arguments: source dir, build dir (it stands for the guide's build/sdk), sanitizer runtime to preload
(or "")."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE, BUILD, PRELOAD = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdk_support import link_extra  # noqa: E402

GUIDE = os.path.join(SOURCE, "docs", "sdk.md")
EXAMPLE = "build/examples/receive-frames"


def guide_block():
    """The first sh block of the guide's section on the local service."""
    text = open(GUIDE).read()
    section = text[text.index("## Trying it against the local service"):]
    return re.search(r"^```sh\n(.*?)^```$", section, re.M | re.S).group(1)


def install_line():
    """The guide's install command, as the README gives it too."""
    return re.search(r"^    (cmake --install build/sdk --prefix \$HOME/quilo-sdk)$", open(GUIDE).read(), re.M).group(1)


class Example(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the local service runs ejabberd as root")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        # A checkout whose build/sdk is the build under test, so that the guide's paths hold as written.
        self.checkout = os.path.join(self.tmp.name, "checkout")
        os.makedirs(os.path.join(self.checkout, "build"))
        os.symlink(os.path.join(SOURCE, "examples"), os.path.join(self.checkout, "examples"))
        os.symlink(BUILD, os.path.join(self.checkout, "build", "sdk"))
        self.home = os.path.join(self.tmp.name, "home")
        os.makedirs(self.home)
        self.environment = dict(os.environ, HOME=self.home, CC="gcc", CFLAGS="-Wall -Wextra -Werror",
                                LDFLAGS=" ".join(link_extra(PRELOAD)))
        self.environment.pop("LD_PRELOAD", None)

    def run_shell(self, script, seconds):
        """The script under bash -e in the checkout, in a process group of its own that is ended with it,
        so that what it left running in the background goes too."""
        shell = subprocess.Popen(["bash", "-e", "-c", script], cwd=self.checkout, env=self.environment,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, start_new_session=True)
        try:
            out, err = shell.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGKILL)
            out, err = shell.communicate()
            err += "\n(ended after %d s)" % seconds
        finally:
            self.end_group(shell.pid)
        return shell.returncode, out, err

    @staticmethod
    def end_group(group):
        """Asks what is left of the group to end, and waits for the service to take its servers down."""
        try:
            os.killpg(group, signal.SIGTERM)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                os.killpg(group, 0)
                time.sleep(0.2)
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def said(self, name):
        path = os.path.join(self.checkout, "build", "try", name)
        return open(path).read() if os.path.exists(path) else ""

    def test_the_guides_commands_receive_the_bots_camera(self):
        status, out, err = self.run_shell(install_line(), 120)
        self.assertEqual(status, 0, out + err)
        prefix = os.path.join(self.home, "quilo-sdk")
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin")), "the SDK prefix holds programs")

        block = guide_block()
        self.assertIn(EXAMPLE + " ", block)
        if PRELOAD:
            # The sanitizer build's library needs its runtime loaded first, in the example alone.
            block = block.replace(EXAMPLE + " ", "env LD_PRELOAD=%s ASAN_OPTIONS=detect_leaks=0 %s " % (PRELOAD, EXAMPLE))
        status, out, err = self.run_shell(block, 420)
        service = self.said("service.txt")
        if status != 0 and re.search(r"^skipped: ", service, re.M):
            self.skipTest(service)
        said = "%s%s\n--- service:\n%s\n--- bot:\n%s" % (out, err, service[-3000:], self.said("bot.txt")[-3000:])
        self.assertEqual(status, 0, said)
        counts = re.findall(r"^frames (\d+) size (\d+)x(\d+)$", out, re.M)
        self.assertTrue(counts, said)
        frames, width, height = (int(v) for v in counts[-1])
        self.assertGreater(frames, 10, said)
        self.assertEqual((width, height), (320, 180), said)
        self.assertRegex(out, r"(?m)^disconnected 0$")
        # The local server answers two of the engine's optional queries that it has no such service;
        # the engine logs every refused request as an error and goes on without it.
        errors = [line for line in err.splitlines() if re.search(r"\bERROR\b", line)
                  and not re.search(r": Request failed: (serviceUnavailable|featureNotImplemented|"
                                    r"No module is handling this query)$", line)]
        self.assertEqual(errors, [], said)
        self.assertEqual(sorted(os.listdir(self.checkout)), ["build", "examples"], "the guide wrote into the checkout")


if __name__ == "__main__":
    unittest.main()
