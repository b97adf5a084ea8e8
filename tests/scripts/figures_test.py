"""The figures the demo and the call hold the programs to, read from fixtures of the bot's output."""
import contextlib, io, os, sys, tempfile, unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import figures  # noqa: E402


def bot_out(seconds, tone_from=0, tone_to=None, tail=()):
    """A bot's output: a line of decoded audio and video a second, the tone in [tone_from, tone_to),
    then the tail's (offset after the last second, text) lines."""
    lines, start = [], 100.0
    for i in range(seconds):
        hz = 440.0 if tone_from <= i < (seconds if tone_to is None else tone_to) else 0.0
        lines.append("decoded audio 11 tone %.1f Hz level -21.6 dBFS @%.3f" % (hz, start + i))
        lines.append("decoded video 22 frames %d last -1 delay -1 ms size 1280x1024 @%.3f" % (i + 1, start + i))
    lines += ["%s @%.3f" % (text, start + seconds - 1 + after) for after, text in tail]
    f = tempfile.NamedTemporaryFile("w", suffix=".out", delete=False)
    f.write("\n".join(lines) + "\n")
    f.close()
    return f.name


def run(function, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = function(*args)
    return status, out.getvalue().split()


class BotFigures(unittest.TestCase):
    def test_tone_part(self):
        leaving = ((0.2, "participant - 40eda050 Ann"), (2.3, "stopping on Terminated"), (2.5, "exited 0"))
        cases = [
            # (seconds, tone from, tone to, tail, heard, span, holds)
            # The bot's own leaving and stopping, seconds after the last source left, are no seconds
            # without the tone.
            (27, 0, None, leaving, 26, 26, True),
            (27, 0, None, (), 26, 26, True),
            # A tone that stops four seconds before the call ends falls short of 90%.
            (27, 0, 23, leaving, 22, 26, False),
            (4, 0, None, (), 3, 3, False),  # too short a stay to tell
        ]
        for seconds, tone_from, tone_to, tail, heard, span, holds in cases:
            with self.subTest(seconds=seconds, tone_to=tone_to, tail=bool(tail)):
                path = bot_out(seconds, tone_from, tone_to, tail)
                try:
                    status, printed = run(figures.bot, path, "1280x1024", 440, 5, 0.9)
                    self.assertEqual(printed[2:4], [str(heard), str(span)])
                    self.assertEqual(status == 0, holds and seconds >= 20)
                    status, printed = run(figures.call_bot, path, "1280x1024", 5, 0.9, 440)
                    self.assertIn("tone 440 %d/%d" % (heard, span), " ".join(printed))
                finally:
                    os.unlink(path)

    def test_delays(self):
        lines = ["decoded video %s frames %d last %d delay %d ms size 640x360 @%.3f" % (source, i, i, delay, at)
                 for source, i, delay, at in (("22", 1, 140, 100.5), ("22", 2, -1, 101.5), ("33", 1, 180, 101.6),
                                              ("22", 3, 90, 102.5), ("33", 2, 400, 103.5))]
        f = tempfile.NamedTemporaryFile("w", suffix=".out", delete=False)
        f.write("\n".join(lines + ["decoded audio 11 tone 440.0 Hz level -20 dBFS @101.0"]) + "\n")
        f.close()
        cases = [
            # (start, end, limit, printed, holds)
            (100, 103, 200, ["3", "140", "180"], True),  # a second that told no capture time is no figure
            (100, 104, 200, ["4", "140", "400"], False),  # the worst second, not the median, is held
            (102.5, 104, 500, ["1", "400", "400"], True),  # a line at the window's start belongs before it
            (104, 105, 500, ["0", "-1", "-1"], False),  # no delay told is no figure that holds
        ]
        try:
            for start, end, limit, printed, holds in cases:
                with self.subTest(start=start, end=end):
                    status, got = run(figures.bot_delays, f.name, start, end, limit)
                    self.assertEqual(got, printed)
                    self.assertEqual(status == 0, holds)
        finally:
            os.unlink(f.name)

    def test_repeats(self):
        lines = ["decoded video 22 repeated %d for %d ms pictures %d @%.3f" % (number, ms, pictures, at)
                 for number, ms, pictures, at in ((10, 40, 2, 100.5), (30, 250, 8, 110.0), (55, 620, 19, 130.0),
                                                  (70, 210, 7, 150.0))]
        lines.append("decoded video 22 frames 90 last 89 delay 80 ms size 1280x720 @150.5")
        f = tempfile.NamedTemporaryFile("w", suffix=".out", delete=False)
        f.write("\n".join(lines) + "\n")
        f.close()
        cases = [
            # (start, end, count limit a minute, printed: count, longest, when, number; holds)
            (100, 120, 6, ["1", "250", "110.000", "30"], True),  # the 40 ms repeat is shorter than counted
            (100, 160, 6, ["3", "620", "130.000", "55"], False),  # one longer than the limit
            (130, 160, 6, ["1", "210", "150.000", "70"], True),  # a repeat at the window's start is before it
            (135, 165, 2, ["1", "210", "150.000", "70"], True),  # one in half a minute is two a minute
            (105, 115, 1, ["1", "250", "110.000", "30"], False),  # one in 10 s is 6 a minute
            (160, 170, 2, ["0", "0", "0.000", "-1"], True),  # none
        ]
        try:
            for start, end, count, printed, holds in cases:
                with self.subTest(start=start, end=end):
                    status, got = run(figures.bot_repeats, f.name, start, end, 500, count, 200)
                    self.assertEqual(got, printed)
                    self.assertEqual(status == 0, holds)
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
