#!/usr/bin/python3
"""Runs the filter test that writes its outputs and compares them with scipy and numpy."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal


def lines(path):
    with open(path) as f:
        return [np.array([float(v) for v in line.split()]) for line in f]


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, ZEL_AUDIO_REFERENCE_DIR=folder)
        subprocess.run([binary, "--gtest_filter=ZelAudioFilterTest.WritesReferenceFiles"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        failures = []
        data = lines(os.path.join(folder, "cascade.txt"))
        for i in range(0, len(data), 3):
            gain, b0, b1, b2, a0, a1, a2 = data[i]
            # The gain enters each section's input, so it scales the numerator.
            sos = np.array([[gain * b0 / a0, gain * b1 / a0, gain * b2 / a0, 1.0, a1 / a0, a2 / a0]])
            expected = signal.sosfilt(sos, data[i + 1])
            error = np.max(np.abs(expected - data[i + 2]))
            if error > 1e-4:
                failures.append("cascade %g: max error %g" % (gain, error))
        for window in lines(os.path.join(folder, "hamming.txt")):
            error = np.max(np.abs(signal.windows.hamming(len(window)) - window))
            if error > 1e-6:
                failures.append("hamming %d: max error %g" % (len(window), error))
        taps, blocks, output = lines(os.path.join(folder, "fftfilter.txt"))
        expected = np.convolve(blocks, taps)[:len(blocks)]
        error = np.max(np.abs(expected - output))
        if error > 1e-4:
            failures.append("fft filter: max error %g" % error)
        for failure in failures:
            print(failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
