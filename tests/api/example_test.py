#!/usr/bin/env python3
"""Builds examples/ against the SDK installed into a temporary prefix, as a newcomer would, and runs
receive-frames against the local conference service with the bot in the room: it must receive the
bot's camera at the bot's size and exit 0, and print no ERROR line.
Arguments: source dir, build dir, sanitizer runtime to preload (or "")."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE, BUILD, PRELOAD = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdk_support import link_extra, run  # noqa: E402

LINK_EXTRA = link_extra(PRELOAD)

SERVICE = os.path.join(BUILD, "tests", "quilo-test-service")
BOT = os.path.join(BUILD, "tests", "quilo-test-bot")


def wait_for_line(path, pattern, process, seconds):
    """The first line of the file that matches, once it is there; None when the time runs out or the
    process ends first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path) as f:
            for line in f:
                if re.match(pattern, line):
                    return line.rstrip("\n")
        if process.poll() is not None:
            return None
        time.sleep(0.2)
    return None


class Example(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the local service runs ejabberd as root")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.processes = []
        self.addCleanup(self.stop_processes)

    def stop_processes(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def start(self, command, name):
        out = open(os.path.join(self.tmp.name, name + ".out"), "w")
        err = open(os.path.join(self.tmp.name, name + ".err"), "w")
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=self.tmp.name)
        out.close()
        err.close()
        self.processes.append(process)
        return process, os.path.join(self.tmp.name, name + ".out")

    def said(self, name):
        paths = [os.path.join(self.tmp.name, name + suffix) for suffix in (".out", ".err")]
        return "".join(open(p).read() for p in paths if os.path.exists(p))

    def build_example(self):
        prefix = os.path.join(self.tmp.name, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin")), "the SDK prefix holds programs")
        build = os.path.join(self.tmp.name, "examples")
        run(["cmake", "-S", os.path.join(SOURCE, "examples"), "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=gcc",
             "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror", "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(LINK_EXTRA)])
        run(["cmake", "--build", build])
        libdir = next(os.path.join(d) for d, _, files in os.walk(prefix) if "libquilo.so.4" in files)
        return os.path.join(build, "receive-frames"), libdir

    def test_receive_frames_gets_the_bots_camera(self):
        program, libdir = self.build_example()
        service, service_out = self.start([SERVICE, "--isolated", "--users", "ann,bot"], "service")
        ready = wait_for_line(service_out, r"ready$", service, 180)
        if ready is None and service.poll() == 77:
            self.skipTest(self.said("service"))
        self.assertIsNotNone(ready, self.said("service"))
        text = open(service_out).read()
        ca = re.search(r"^SSL_CERT_FILE=(.*)$", text, re.M).group(1)
        xmpp = re.search(r"^xmpp (.*)$", text, re.M).group(1)
        namespace = re.search(r"^namespace (.*)$", text, re.M).group(1)
        token = re.search(r"^user ann ann_t@localhost token (.*)$", text, re.M).group(1)
        enter = ["nsenter", "--net=" + namespace]

        # The bot's user is bot_t: it names the room with the tenant, as the service keeps it.
        bot, bot_out = self.start(enter + ["env", "SSL_CERT_FILE=" + ca, BOT, "--xmpp", xmpp, "--name", "bot",
                                           "--room", "frames_t@media.localhost"], "bot")
        self.assertIsNotNone(wait_for_line(bot_out, r"entered ", bot, 120), self.said("bot"))

        environment = dict(os.environ, LD_LIBRARY_PATH=libdir)
        if PRELOAD:
            environment.update(LD_PRELOAD=PRELOAD, ASAN_OPTIONS="detect_leaks=0")
        # The example names the room as its user knows it; the service appends the tenant.
        example = subprocess.run(enter + [program, "localhost", token, "Ann", "frames", ca, "8"],
                                 capture_output=True, text=True, env=environment, timeout=300)
        said = example.stdout + example.stderr
        self.assertEqual(example.returncode, 0, said)
        counts = re.findall(r"^frames (\d+) size (\d+)x(\d+)$", example.stdout, re.M)
        self.assertTrue(counts, said)
        frames, width, height = (int(v) for v in counts[-1])
        self.assertGreater(frames, 10, said)
        self.assertEqual((width, height), (320, 180), said)
        self.assertRegex(example.stdout, r"(?m)^disconnected 0$")
        self.assertNotRegex(example.stderr, r"\bERROR\b", said)


if __name__ == "__main__":
    unittest.main()
