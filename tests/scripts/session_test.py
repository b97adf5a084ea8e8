"""The shell pieces the call and the demo share (scripts/lib/session.sh): what they find in the error
output of the programs they start, and the order in which they stop them."""
import os, shutil, subprocess, tempfile, unittest

SESSION = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib", "session.sh")

REPORTS = {
    "leak": "\n=================================================================\n"
            "==4242==ERROR: LeakSanitizer: detected memory leaks\n\n"
            "Direct leak of 216 byte(s) in 1 object(s) allocated from:\n"
            "    #0 0x55 in operator new(unsigned long)\n"
            "SUMMARY: AddressSanitizer: 216 byte(s) leaked in 1 allocation(s).\n",
    "use after free": "==17==ERROR: AddressSanitizer: heap-use-after-free on address 0x6030000998b8\n",
    "undefined": "Zel/Os/ZelString.cpp:12:5: runtime error: signed integer overflow\n",
    "race": "==================\nWARNING: ThreadSanitizer: data race (pid=99)\n",
}


def reports(*files):
    return subprocess.run(["bash", "-c", '. "$0"; sanitizer_reports "$@"', os.path.abspath(SESSION), *files],
                          capture_output=True, text=True)


class SanitizerReports(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="session-")
        self.addCleanup(shutil.rmtree, self.dir)

    def file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_each_kind_of_report_is_found_and_shown(self):
        quiet = self.file("quiet.err", "quilo-test-bot: stopping\nERROR: not a sanitizer's\n")
        for kind, text in REPORTS.items():
            with self.subTest(kind):
                noisy = self.file(kind.replace(" ", "-") + ".err", "a line before\n" + text)
                result = reports(quiet, noisy)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("a sanitizer report in " + noisy, result.stderr)
                self.assertIn(text.strip().splitlines()[-1], result.stderr)
                self.assertNotIn(quiet, result.stderr)

    def test_clean_and_missing_files_report_nothing(self):
        quiet = self.file("quiet.err", "stopped\n")
        result = reports(quiet, os.path.join(self.dir, "never-written.err"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "")


class EndMember(unittest.TestCase):
    """A member that does not leave cleanly fails the script, its report shown; a clean one lets it go on."""

    def end(self, exit_status, report=""):
        with tempfile.TemporaryDirectory(prefix="session-") as d:
            errors = os.path.join(d, "bot.err")
            script = r""". "$0"
            bash -c 'trap "printf %s \"\$REPORT\" >&2; exit \$STATUS" TERM; echo ready; while :; do sleep 0.05; done' \
              >"$1.out" 2>"$1" &
            pids+=($!)
            until grep -q ready "$1.out" 2>/dev/null; do sleep 0.05; done
            step="stop the bot"
            end_member "$!" "the bot" "$1"
            echo "went on with ${#pids[@]} left"
            """
            return subprocess.run(["bash", "-c", script, os.path.abspath(SESSION), errors], capture_output=True,
                                  text=True, timeout=30,
                                  env=dict(os.environ, STATUS=str(exit_status), REPORT=report))

    def test_a_clean_leave_lets_the_script_go_on(self):
        result = self.end(0, "quilo-test-bot: left the room\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("went on with 0 left", result.stdout)

    def test_a_failing_exit_or_a_report_fails_the_script_with_the_report_shown(self):
        cases = {
            "failing exit": (3, "", "(the bot exited with 3)"),
            "leak at the exit": (23, REPORTS["leak"], "(the bot exited with 23)"),
            "report behind a clean exit": (0, REPORTS["use after free"], "(the bot reported a fault)"),
            "undefined behaviour": (0, REPORTS["undefined"], "(the bot reported a fault)"),
        }
        for name, (status, report, said) in cases.items():
            with self.subTest(name):
                result = self.end(status, report)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("went on", result.stdout)
                self.assertIn("failed at step: stop the bot " + said, result.stderr)
                if report:
                    self.assertIn(report.strip().splitlines()[-1], result.stderr)


class EndBots(unittest.TestCase):
    """How the call, the uplink and the soak end their bots: each bot's own end is judged, the stop signal
    the script sends being no fault of a bot that leaves on it."""

    # Stand-ins for the bot: each acts on SIGTERM, or by itself at once, as NAME_end in its environment says.
    ENDS = {
        "leave": "trap 'exit 0' TERM",
        "fail": "trap 'exit 3' TERM",
        "crash": "trap 'trap - SEGV; kill -SEGV $$' TERM",
        "no handler": "",
        "crash early": "kill -SEGV $$",
    }

    def end(self, **ends):
        with tempfile.TemporaryDirectory(prefix="session-") as d:
            script = r""". "$0"
            ulimit -c 0
            out=$1
            shift
            for name in "$@"; do
              end_var=${name}_end
              bash -c "${!end_var}"'
              echo ready; while :; do sleep 0.05; done' >"$out/$name.ready" 2>"$out/$name.err" &
              pids+=($!)
              printf -v "${name}_pid" %s $!
              until grep -q ready "$out/$name.ready" 2>/dev/null || ! kill -0 "$!" 2>/dev/null; do sleep 0.05; done
            done
            step="stop the bots"
            end_bots bot bot2
            echo "went on with ${#pids[@]} left"
            """
            env = dict(os.environ, **{name + "_end": self.ENDS[end] for name, end in ends.items()})
            return subprocess.run(["bash", "-c", script, os.path.abspath(SESSION), d, *ends], capture_output=True,
                                  text=True, timeout=30, env=env)

    def test_bots_that_leave_on_the_stop_signal_let_the_script_go_on(self):
        for ends in ({"bot": "leave", "bot2": "leave"}, {"bot": "leave"}):
            with self.subTest(", ".join(ends)):
                result = self.end(**ends)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("went on with 0 left", result.stdout)

    def test_a_bot_that_ends_badly_fails_the_script_naming_it_and_how(self):
        cases = {
            "a failing exit": ({"bot": "leave", "bot2": "fail"}, "bot2 exited with 3"),
            "a crash on the stop signal": ({"bot": "crash", "bot2": "leave"}, "bot was ended by signal 11 (SEGV)"),
            "the stop signal not handled": ({"bot": "no handler"}, "bot was ended by signal 15 (TERM)"),
            "a crash before the stop": ({"bot": "leave", "bot2": "crash early"}, "bot2 was ended by signal 11 (SEGV)"),
        }
        for name, (ends, said) in cases.items():
            with self.subTest(name):
                result = self.end(**ends)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("went on", result.stdout)
                self.assertIn("failed at step: stop the bots (" + said + ")", result.stderr)


class EndAppAndService(unittest.TestCase):
    """How the call, the uplink and the soak end the application (closed as a window manager closes it) and
    then the service: each one's own end is judged, and each must have said it left."""

    # Stand-ins: each acts on SIGTERM (what the window's close stands for here) as its END says.
    ENDS = {
        "leave": "trap 'echo \"$SAID\" >>\"$LOG\"; exit 0' TERM",
        "leave silently": "trap 'exit 0' TERM",
        "crash": "trap 'trap - SEGV; kill -SEGV $$' TERM",
        "report": "trap 'echo \"$SAID\" >>\"$LOG\"; echo \"$REPORT\" >&2; exit 0' TERM",
    }

    def end(self, app, service):
        with tempfile.TemporaryDirectory(prefix="session-") as d:
            script = r""". "$0"
            ulimit -c 0
            out=$1
            close_window() { kill -TERM "$1"; }
            start() {
              SAID=$2 LOG=$3 bash -c "$4"'
              echo ready; while :; do sleep 0.05; done' >"$out/$1.ready" 2>"$5" &
              pids+=($!)
              until grep -q ready "$out/$1.ready" 2>/dev/null; do sleep 0.05; done
            }
            mkdir -p "$out/ann"
            start service stopped "$out/service.out" "$SERVICE_END" "$out/service.err"
            service_pid=$!
            start link "" /dev/null "trap 'exit 0' TERM" /dev/null
            start ann "QuiloConnector App:  Successfully disconnected" "$out/ann.log" "$APP_END" "$out/ann/app.err"
            ann_pid=$! ann_log=$out/ann.log
            end_app ann
            end_service
            echo "went on with ${#pids[@]} left"
            """
            env = dict(os.environ, APP_END=self.ENDS[app], SERVICE_END=self.ENDS[service],
                       REPORT=REPORTS["use after free"])
            return subprocess.run(["bash", "-c", script, os.path.abspath(SESSION), d], capture_output=True,
                                  text=True, timeout=30, env=env)

    def test_a_clean_leave_of_both_lets_the_script_go_on(self):
        result = self.end("leave", "leave")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("went on with 0 left", result.stdout)

    def test_either_ending_badly_fails_the_script_naming_it_and_how(self):
        cases = {
            "the application crashes": ("crash", "leave", "close ann's application (the application was ended by "
                                                          "signal 11 (SEGV))"),
            "the application reports a fault": ("report", "leave", "close ann's application (the application "
                                                                   "reported a fault)"),
            "the application does not disconnect": ("leave silently", "leave", "close ann's application (no "
                                                                               "disconnection in the log)"),
            "the service crashes": ("leave", "crash", "stop the service (the service was ended by signal 11 (SEGV))"),
            "the service reports a fault": ("leave", "report", "stop the service (the service reported a fault)"),
            "the service does not say it stopped": ("leave", "leave silently",
                                                    'stop the service (the service did not say "stopped")'),
        }
        for name, (app, service, said) in cases.items():
            with self.subTest(name):
                result = self.end(app, service)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("went on", result.stdout)
                self.assertIn("failed at step: " + said, result.stderr)


class StopAll(unittest.TestCase):
    def test_the_newest_program_ends_before_the_one_it_talks_to_is_signalled(self):
        # A member that takes a while to leave must find its service, started before it, still up.
        with tempfile.TemporaryDirectory(prefix="session-") as d:
            log = os.path.join(d, "log")
            script = r""". "$0"
            start() {
              bash -c 'trap "sleep $2; echo $1 >>\"$LOG\"; exit 0" TERM; while :; do sleep 0.05; done' _ "$@" &
              pids+=($!)
            }
            start service 0; start link 0; start member 0.5
            sleep 0.3
            stop_all"""
            result = subprocess.run(["bash", "-c", script, os.path.abspath(SESSION)], capture_output=True, text=True,
                                    timeout=30, env=dict(os.environ, LOG=log))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(log) as f:
                self.assertEqual(f.read().split(), ["member", "link", "service"])


if __name__ == "__main__":
    unittest.main()
