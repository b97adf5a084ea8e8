#!/usr/bin/env python3
"""Writes the Unicode test fixtures of the xmpp tests into a folder:

- NormalizationTest.txt, unpacked from the database's compressed copy;
- CaseFold.txt, the width mapping and case folding of Python's own Unicode data, as an independent
  reference: "R first last" lines give the code points assigned in both, "M cp: mapped ..." lines the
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


def assigned_in_database_(path):
    """The code points UnicodeData.txt assigns, its First/Last ranges included."""
    assigned = bytearray(0x110000)
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            if len(fields) < 3:
                continue
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = cp
                continue
            for c in range(first if fields[1].endswith(", Last>") else cp, cp + 1):
                assigned[c] = 1
    return assigned


def case_fold_(database):
    """Over the code points that Python and the database both know, so that neither one's newer
    version can make the comparison fail on a character the other has never seen."""
    lines = ["# Python %s, Unicode %s" % (sys.version.split()[0], unicodedata.unidata_version)]
    start = None
    for cp in range(0x110001):
        assigned = (cp < 0x110000 and database[cp] and not (0xD800 <= cp <= 0xDFFF)
                    and unicodedata.category(chr(cp)) != "Cn")
        if assigned and start is None:
            start = cp
        elif not assigned and start is not None:
            lines.append("R %X %X" % (start, cp - 1))
            start = None
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        if not database[cp] or unicodedata.category(c) == "Cn":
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
    database = assigned_in_database_(os.path.join(args.ucd, "UnicodeData.txt"))
    write_(os.path.join(args.out, "CaseFold.txt"), case_fold_(database))
    return 0


if __name__ == "__main__":
    sys.exit(main())
