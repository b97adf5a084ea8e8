#!/usr/bin/env python3
"""Reads statistics JSON texts as an outside program would: validates each against the schema and
prints its fields in declaration order, one "path=value" line each, as the engine's test dump does.
Arguments: schema, then pairs of JSON text and expected dump. Exit status 0 when every pair's dumps
are equal; each pair that differs is named on stderr. Without the jsonschema module, 77."""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(77)

schema = json.load(open(sys.argv[1]))
formats = schema["$defs"]["QuiloLocalRendererStats"]["properties"]["format"]["enum"]


def walk(name, value, path, out):
    for member, prop in schema["$defs"][name]["properties"].items():
        at = path + "/" + member
        if "$ref" in prop:
            walk(prop["$ref"].split("/")[-1], value[member], at, out)
        elif prop.get("type") == "array":
            element = prop["items"]["$ref"].split("/")[-1]
            for n, item in enumerate(value[member]):
                walk(element, item, "%s[%d]" % (at, n), out)
            out.append(("%s.size=%d\n" % (at, len(value[member]))).encode())
        elif prop.get("type") == "string":
            out.append(("%s=\"" % at).encode() + value[member].encode("utf-8") + b"\"\n")
        elif prop.get("type") == "boolean":
            out.append(("%s=%d\n" % (at, 1 if value[member] else 0)).encode())
        elif "enum" in prop:
            out.append(("%s=%d\n" % (at, formats.index(value[member]) if member in value else 2)).encode())
        else:
            out.append(("%s=%d\n" % (at, value[member])).encode())


def difference(text, dump):
    """None when the text reads as the dump, else the first difference."""
    with open(text, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    jsonschema.validate(document, schema)
    out = []
    walk("QuiloEndpointStats", document, "", out)
    with open(dump, "rb") as f:
        expected = f.read()
    got = b"".join(out)
    if got == expected:
        return None
    for a, b in zip(got.split(b"\n"), expected.split(b"\n")):
        if a != b:
            return "first difference: %r (python) != %r (engine)" % (a, b)
    return "the dumps differ in length"


pairs = sys.argv[2:]
if not pairs or len(pairs) % 2 != 0:
    sys.exit("usage: stats_json_check.py SCHEMA (TEXT DUMP)...")
failed = False
for text, dump in zip(pairs[0::2], pairs[1::2]):
    try:
        why = difference(text, dump)
    except (ValueError, KeyError, jsonschema.ValidationError) as e:
        why = "%s: %s" % (type(e).__name__, getattr(e, "message", e))
    if why is not None:
        print("%s: %s" % (text, why), file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
