#!/usr/bin/env python3
"""Reads a statistics JSON text as an outside program would: validates it against the schema and
prints its fields in declaration order, one "path=value" line each, as the engine's test dump does.
Arguments: schema, JSON text, expected dump. Exit status 0 when the two dumps are equal."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
with open(sys.argv[2], "rb") as f:
    document = json.loads(f.read().decode("utf-8"))
jsonschema.validate(document, schema)
formats = schema["$defs"]["QuiloLocalRendererStats"]["properties"]["format"]["enum"]
out = []


def walk(name, value, path):
    for member, prop in schema["$defs"][name]["properties"].items():
        at = path + "/" + member
        if "$ref" in prop:
            walk(prop["$ref"].split("/")[-1], value[member], at)
        elif prop.get("type") == "array":
            element = prop["items"]["$ref"].split("/")[-1]
            for n, item in enumerate(value[member]):
                walk(element, item, "%s[%d]" % (at, n))
            out.append(("%s.size=%d\n" % (at, len(value[member]))).encode())
        elif prop.get("type") == "string":
            out.append(("%s=\"" % at).encode() + value[member].encode("utf-8") + b"\"\n")
        elif prop.get("type") == "boolean":
            out.append(("%s=%d\n" % (at, 1 if value[member] else 0)).encode())
        elif "enum" in prop:
            out.append(("%s=%d\n" % (at, formats.index(value[member]) if member in value else 2)).encode())
        else:
            out.append(("%s=%d\n" % (at, value[member])).encode())


walk("QuiloEndpointStats", document, "")
with open(sys.argv[3], "rb") as f:
    expected = f.read()
got = b"".join(out)
if got != expected:
    for a, b in zip(got.split(b"\n"), expected.split(b"\n")):
        if a != b:
            sys.exit("first difference: %r (python) != %r (engine)" % (a, b))
    sys.exit("the dumps differ in length")
