#!/usr/bin/env python3
"""Writes the linker version script of libquilo.so: exactly the functions the public headers declare."""
import re
import sys

out, headers = sys.argv[1], sys.argv[2:]
names = set()
for path in headers:
    text = open(path).read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"^#ifdef __cplusplus$.*?^#endif$", " ", text, flags=re.M | re.S)
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)
    # Declarations end at ';' outside braces: drop record and enumeration bodies first.
    while True:
        stripped = re.sub(r"\{[^{}]*\}", " ", text)
        if stripped == text:
            break
        text = stripped
    for statement in text.split(";"):
        statement = " ".join(statement.split())
        if not statement or statement.startswith("typedef") or statement.startswith("extern"):
            continue
        match = re.match(r"^[\w\s\*]*?\b([A-Za-z_]\w*)\s*\(", statement)
        if match:
            names.add(match.group(1))
if not names:
    sys.exit("no functions found in " + " ".join(headers))
script = "{\n  global:\n" + "".join("    %s;\n" % n for n in sorted(names)) + "  local:\n    *;\n};\n"
try:
    if open(out).read() == script:
        sys.exit(0)
except OSError:
    pass
open(out, "w").write(script)
