#!/usr/bin/python3
"""A second reader and writer of endpoint messages, for the tests.

    emcp_xmlschema.py decode <xsd> <document>...  prints path=value lines of each document's values,
                                                 a line "--" after each
    emcp_xmlschema.py encode <xsd> <request>...   prints the document of each {"values": ..., "insert": ...},
                                                 a NUL byte after each

The schema ends its content choice and its envelope with two wildcards, which XML Schema's unique
particle rule refuses; it is loaded leniently, with that one complaint."""

import json
import sys
import xml.etree.ElementTree as ET

import xmlschema

NS = "https://quilo.example/ZelCsEmcpParser.xsd"


def load(path):
    schema = xmlschema.XMLSchema(path, validation="lax")
    if len(schema.all_errors) != 1 or "Unique Particle Attribution" not in str(schema.all_errors[0]):
        sys.exit("unexpected schema errors: %s" % schema.all_errors)
    return schema


def flatten(value, path, out):
    if isinstance(value, dict):
        for key, item in value.items():
            if not key.startswith("@"):
                flatten(item, path + [key], out)
    elif isinstance(value, list):
        for item in value:
            flatten(item, path, out)
    elif isinstance(value, bool):
        out.append("%s=%s" % ("/".join(path), "true" if value else "false"))
    else:
        out.append("%s=%s" % ("/".join(path), "" if value is None else value))


def main(argv):
    command, xsd, path = argv[1:4]
    schema = load(xsd)
    if command == "decode":
        for path in argv[3:]:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            values, errors = schema.to_dict(text, validation="lax", strip_namespaces=True)
            if errors:
                sys.exit("%s: %s" % (text, "; ".join(str(e.reason) for e in errors)))
            out = []
            flatten(values, [], out)
            print("\n".join(out + ["--"]))
        return 0
    ET.register_namespace("", NS)
    for path in argv[3:]:
        with open(path, encoding="utf-8") as f:
            request = json.load(f)
        element = schema.encode(request["values"], path="EmcpMessage", namespaces={"": NS})
        for node in element.iter():  # the encoder indents; the documents under test have no whitespace
            if node.text is not None and not node.text.strip():
                node.text = None
            node.tail = None
        text = ET.tostring(element, encoding="unicode")
        for after, markup in request.get("insert", []):
            at = text.index(after) + len(after)
            text = text[:at] + markup + text[at:]
        sys.stdout.write(text + "\0")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
