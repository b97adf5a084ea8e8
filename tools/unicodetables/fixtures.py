#!/usr/bin/env python3
"""Writes the Unicode test fixtures of the xmpp tests into a folder:

- NormalizationTest.txt, unpacked from the database's compressed copy;
- CaseFold.txt, the width mapping and case folding of Python's own Unicode data, as an independent
  reference: "R first last" lines give the assigned code points, "M cp: mapped ..." lines the
  code points whose mapping is not themselves (hexadecimal).
"""

import argparse
import bz2
import os
import sys
import unicodedata


def write_(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def case_fold_():
    lines = ["# Python %s, Unicode %s" % (sys.version.split()[0], unicodedata.unidata_version)]
    start = None
    for cp in range(0x110001):
        assigned = cp < 0x110000 and not (0xD800 <= cp <= 0xDFFF) and unicodedata.category(chr(cp)) != "Cn"
        if assigned and start is None:
            start = cp
        elif not assigned and start is not None:
            lines.append("R %X %X" % (start, cp - 1))
            start = None
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        if unicodedata.category(c) == "Cn":
            continue
        decomposition = unicodedata.decomposition(c).split()
        if decomposition and decomposition[0] in ("<wide>", "<narrow>"):
            c = "".join(chr(int(x, 16)) for x in decomposition[1:])
        mapped = c.casefold()
        if mapped != chr(cp):
            lines.append("M %X: %s" % (cp, " ".join("%X" % ord(x) for x in mapped)))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with bz2.open(os.path.join(args.ucd, "NormalizationTest.txt.bz2"), "rt", encoding="utf-8") as f:
        write_(os.path.join(args.out, "NormalizationTest.txt"), f.read())
    write_(os.path.join(args.out, "CaseFold.txt"), case_fold_())
    return 0


if __name__ == "__main__":
    sys.exit(main())
