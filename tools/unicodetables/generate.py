#!/usr/bin/env python3
"""Writes the static Unicode tables of xmpp/ZelPrecis.cpp from the Unicode Character Database.

Every table is two-level: a 16-bit block number per code point / 128, and deduplicated blocks of
128 entries (packed to a few bits where an entry needs only a few). A table covers code points
below its bound; each bound is the one the module was designed with, raised to the next block
edge only where the database at hand assigns a non-default value beyond it.
"""

import argparse
import os
import sys

BLOCK = 128
MAX_CP = 0x110000

# Bounds the module was designed with; see Bound_().
DESIGN_BOUNDS = {
    "CaseMap": 0x11900,
    "CombiningClass": 0x1E900,
    "Decomposition": 0x2FA80,
    "NfcQuickCheck": 0x2FA80,
    "CompositionIndex": 0x11600,
    "Space": 0x3080,
    "Precis": 0x2FA80,
    "Script": 0xE0200,
    "JoiningType": 0x10C00,
}

ORIGINAL_BOUNDS = dict(DESIGN_BOUNDS)

SPACES = [0x00A0] + list(range(0x2002, 0x200B)) + [0x202F, 0x205F, 0x3000]

# RFC 5892 section 2.6 and RFC 8264 section 9: the derived property's exceptions.
EXCEPTIONS = {}
for _cp in (0x00DF, 0x03C2, 0x06FD, 0x06FE, 0x0F0B, 0x3007):
    EXCEPTIONS[_cp] = "PVALID"
for _cp in [0x00B7, 0x0375, 0x05F3, 0x05F4, 0x30FB] + list(range(0x0660, 0x066A)) + list(range(0x06F0, 0x06FA)):
    EXCEPTIONS[_cp] = "CONTEXTO"
for _cp in [0x0640, 0x07FA, 0x302E, 0x302F] + list(range(0x3031, 0x3036)) + [0x303B]:
    EXCEPTIONS[_cp] = "DISALLOWED"

PRECIS_CODES = {"DISALLOWED": 0, "UNASSIGNED": 0, "PVALID": 1, "FREE_PVAL": 2, "CONTEXTJ": 3, "CONTEXTO": 3}
JOINING_CODES = {"U": 0, "C": 1, "D": 2, "L": 3, "R": 4, "T": 5}


def ranges_(path):
    """Yields (first, last, fields) of a UCD property file's data lines."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            span = fields[0].split("..")
            first = int(span[0], 16)
            last = int(span[-1], 16)
            yield first, last, fields[1:]


def read_unicode_data_(path):
    category = {}
    ccc = {}
    decomposition = {}
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split(";") for line in f if line.strip()]
    i = 0
    while i < len(rows):
        fields = rows[i]
        cp = int(fields[0], 16)
        last = cp
        if fields[1].endswith(", First>"):
            last = int(rows[i + 1][0], 16)
            i += 1
        for c in range(cp, last + 1):
            category[c] = fields[2]
            if int(fields[3]):
                ccc[c] = int(fields[3])
        if fields[5]:
            decomposition[cp] = fields[5].split()
        i += 1
    return category, ccc, decomposition


def bound_(name, values, default):
    design = DESIGN_BOUNDS[name]
    top = max((cp for cp, v in values.items() if v != default), default=0)
    if top < design:
        return design
    return (top // BLOCK + 1) * BLOCK


class Writer_:
    def __init__(self):
        self.out = []
        self.notes = []

    def array(self, ctype, name, items, per_line=16):
        self.out.append("static const %s %s[%d] = {" % (ctype, name, len(items)))
        for i in range(0, len(items), per_line):
            self.out.append("    " + ",".join(str(x) for x in items[i:i + per_line]) + ",")
        self.out.append("};")

    def two_level(self, name, ctype, values, default, bits=None, word_bits=None):
        """values: dict code point -> small integer. bits/word_bits pack entries into words."""
        bound = bound_(name, values, default)
        if bound != ORIGINAL_BOUNDS[name]:
            self.notes.append("%s bound raised from U+%04X to U+%04X" % (name, ORIGINAL_BOUNDS[name], bound))
        per_word = word_bits // bits if bits else 1
        words_per_block = (BLOCK + per_word - 1) // per_word
        blocks = {}
        block_list = []
        index = []
        for b in range(bound // BLOCK):
            entries = [values.get(b * BLOCK + e, default) for e in range(BLOCK)]
            if bits:
                words = [0] * words_per_block
                for e, v in enumerate(entries):
                    assert 0 <= v < (1 << bits)
                    words[e // per_word] |= v << ((e % per_word) * bits)
                entries = words
            key = tuple(entries)
            if key not in blocks:
                blocks[key] = len(block_list)
                block_list.append(key)
            index.append(blocks[key])
        assert len(block_list) < 65536
        self.out.append("static const uint32_t k%sBound_ = 0x%X;" % (name, bound))
        self.array("uint16_t", "k%sIndex_" % name, index)
        flat = [x for block in block_list for x in block]
        if ctype == "uint64_t":
            flat = ["0x%XULL" % x for x in flat]
        self.array(ctype, "k%sBlocks_" % name, flat)

    def pool(self, name, sequences):
        """sequences: dict code point -> list of code points. Gives offsets into one zero-terminated pool."""
        pool = [0]
        offsets = {}
        seen = {}
        for cp in sorted(sequences):
            key = tuple(sequences[cp])
            if key not in seen:
                seen[key] = len(pool)
                pool.extend(key)
                pool.append(0)
            offsets[cp] = seen[key]
        assert len(pool) < 65536
        self.array("int32_t", "k%sPool_" % name, pool)
        return offsets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd", required=True, help="folder of the Unicode Character Database files")
    parser.add_argument("--out", required=True, help="the .inc file to write")
    args = parser.parse_args()
    ucd = args.ucd

    def path(name):
        return os.path.join(ucd, name)

    category, ccc, decomposition = read_unicode_data_(path("UnicodeData.txt"))

    with open(path("DerivedNormalizationProps.txt"), encoding="utf-8") as f:
        first = f.readline()
        version = first.strip("# \n").replace("DerivedNormalizationProps-", "").replace(".txt", "")

    nfc_qc = {}
    nfkc_no = set()
    full_exclusion = set()
    for first, last, fields in ranges_(path("DerivedNormalizationProps.txt")):
        for cp in range(first, last + 1):
            if fields[0] == "NFC_QC":
                nfc_qc[cp] = 1 if fields[1] == "M" else 2
            elif fields[0] == "NFKC_QC" and fields[1] == "N":
                nfkc_no.add(cp)
            elif fields[0] == "Full_Composition_Exclusion":
                full_exclusion.add(cp)

    exclusions = set()
    for first, last, _ in ranges_(path("CompositionExclusions.txt")):
        exclusions.update(range(first, last + 1))

    # The module's quick check skips everything below U+0300 on this promise.
    assert all(ccc.get(cp, 0) == 0 and cp not in nfc_qc for cp in range(0x300))

    canonical = {cp: [int(x, 16) for x in d] for cp, d in decomposition.items() if not d[0].startswith("<")}
    assert min(canonical) >= 0xC0, "the module's decomposition skips everything below U+00C0"
    width = {cp: [int(x, 16) for x in d[1:]] for cp, d in decomposition.items() if d[0] in ("<wide>", "<narrow>")}

    folding = {}
    for first, _, fields in ranges_(path("CaseFolding.txt")):
        if fields[0] in ("C", "F"):
            folding[first] = [int(x, 16) for x in fields[1].split()]

    # Width mapping first, then full case folding of what it gives.
    case_map = {}
    for cp in set(width) | set(folding):
        mapped = []
        for c in width.get(cp, [cp]):
            mapped.extend(folding.get(c, [c]))
        if mapped != [cp]:
            case_map[cp] = mapped

    # Primary composites: two-code-point canonical decompositions that are not excluded
    # (listed exclusions, and decompositions of or into non-starters).
    composites = {}
    for cp, d in canonical.items():
        if len(d) != 2 or cp in exclusions or ccc.get(cp, 0) or ccc.get(d[0], 0):
            continue
        composites[(d[0], d[1])] = cp
    derived_exclusion = {cp for cp, d in canonical.items() if len(d) == 2 and (d[0], d[1]) not in composites}
    derived_exclusion |= {cp for cp, d in canonical.items() if len(d) == 1}
    assert derived_exclusion == full_exclusion, "composition exclusions disagree with the derived property"
    firsts = sorted({a for a, _ in composites})
    seconds = sorted({b for _, b in composites})
    assert not set(firsts) & set(seconds), "a code point is both first and second of composite pairs"
    composition_index = {}
    for k, cp in enumerate(firsts):
        composition_index[cp] = k + 1
    for n, cp in enumerate(seconds):
        composition_index[cp] = -n - 1
    column = {cp: n for n, cp in enumerate(seconds)}
    rows = [0] * (len(firsts) * len(seconds))
    for (a, b), cp in composites.items():
        rows[(composition_index[a] - 1) * len(seconds) + column[b]] = cp

    # Scripts are numbered by their first appearance in Scripts.txt, Unknown being 0.
    script_codes = {"Unknown": 0}
    script = {}
    for first, last, fields in ranges_(path("Scripts.txt")):
        code = script_codes.setdefault(fields[0], len(script_codes))
        for cp in range(first, last + 1):
            script[cp] = code
    for name, code in (("Greek", 3), ("Hebrew", 6), ("Hiragana", 33), ("Katakana", 34), ("Han", 36)):
        assert script_codes[name] == code, "script numbering changed: %s" % name
    assert len(script_codes) < 256

    # Unlisted Mn, Me and Cf are T: the file's own rule, and the property RFC 5892 reads.
    joining = {}
    for cp, gc in category.items():
        if gc in ("Mn", "Me", "Cf"):
            joining[cp] = JOINING_CODES["T"]
    listed = {}
    for first, last, fields in ranges_(path("ArabicShaping.txt")):
        for cp in range(first, last + 1):
            listed[cp] = JOINING_CODES[fields[1]]
    joining.update(listed)
    # The bound follows what the file lists; marks far beyond the joining scripts keep the default.
    DESIGN_BOUNDS["JoiningType"] = max(DESIGN_BOUNDS["JoiningType"], bound_("JoiningType", listed, 0))
    joining = {cp: v for cp, v in joining.items() if cp < DESIGN_BOUNDS["JoiningType"]}

    ignorable = set()
    for first, last, fields in ranges_(path("DerivedCoreProperties.txt")):
        if fields[0] == "Default_Ignorable_Code_Point":
            ignorable.update(range(first, last + 1))
    noncharacter = set()
    for first, last, fields in ranges_(path("PropList.txt")):
        if fields[0] == "Noncharacter_Code_Point":
            noncharacter.update(range(first, last + 1))
    old_jamo = set()
    for first, last, fields in ranges_(path("HangulSyllableType.txt")):
        if fields[0] in ("L", "V", "T"):
            old_jamo.update(range(first, last + 1))

    def precis_(cp):
        gc = category.get(cp, "Cn")
        if cp in EXCEPTIONS:
            return EXCEPTIONS[cp]
        if gc == "Cn" and cp not in noncharacter:
            return "UNASSIGNED"
        if 0x21 <= cp <= 0x7E:
            return "PVALID"
        if cp in (0x200C, 0x200D):
            return "CONTEXTJ"
        if cp in old_jamo or cp in ignorable or cp in noncharacter or gc == "Cc":
            return "DISALLOWED"
        if cp in nfkc_no:
            return "FREE_PVAL"
        if gc in ("Ll", "Lu", "Lo", "Nd", "Lm", "Mn", "Mc"):
            return "PVALID"
        if gc in ("Lt", "Nl", "No", "Me", "Zs", "Sm", "Sc", "Sk", "So",
                  "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po"):
            return "FREE_PVAL"
        return "DISALLOWED"

    precis = {}
    for cp in range(MAX_CP):
        code = PRECIS_CODES[precis_(cp)]
        if code:
            precis[cp] = code

    w = Writer_()
    w.out.append("/* Generated by tools/unicodetables/generate.py from the Unicode %s database. */" % version)
    w.out.append('static const char kUnicodeVersion_[] = "%s";' % version)
    offsets = w.pool("CaseMap", case_map)
    w.two_level("CaseMap", "uint16_t", offsets, 0)
    w.two_level("CombiningClass", "uint8_t", ccc, 0)
    offsets = w.pool("Decomposition", canonical)
    w.two_level("Decomposition", "uint16_t", offsets, 0)
    w.two_level("NfcQuickCheck", "uint8_t", nfc_qc, 0, bits=2, word_bits=8)
    w.two_level("CompositionIndex", "int16_t", composition_index, 0)
    w.out.append("static const uint32_t kCompositionColumns_ = %d;" % len(seconds))
    w.array("int32_t", "kCompositionRows_", rows)
    w.two_level("Space", "uint8_t", {cp: 1 for cp in SPACES}, 0, bits=1, word_bits=8)
    w.two_level("Precis", "uint8_t", precis, 0, bits=2, word_bits=8)
    w.two_level("Script", "uint8_t", script, 0)
    w.two_level("JoiningType", "uint64_t", joining, 0, bits=3, word_bits=64)

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    text = "\n".join(w.out) + "\n"
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)
    for note in w.notes:
        print("unicodetables: Unicode %s: %s" % (version, note))
    return 0


if __name__ == "__main__":
    sys.exit(main())
