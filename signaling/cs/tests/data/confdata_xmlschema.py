#!/usr/bin/python3
"""Conference-data documents for the tests, written by a second encoder.

    confdata_xmlschema.py encode <xsd> <fixture.json>   prints, for each named document of the fixture,
                                                      its name, a newline, the document and a NUL byte"""

import json
import sys
import xml.etree.ElementTree as ET

import xmlschema

NS = "https://quilo.example/ZelCsConfDataParser.xsd"


def main(argv):
    command, xsd, path = argv[1:4]
    if command != "encode":
        sys.exit("unknown command " + command)
    schema = xmlschema.XMLSchema(xsd)
    ET.register_namespace("", NS)
    with open(path, encoding="utf-8") as f:
        documents = json.load(f)
    for name, values in documents.items():
        values = dict({"Version": "1.0.1.0", "MessageId": 1, "MessageType": "Notify"}, **values)
        element = schema.encode(values, path="ConfDataMessage", namespaces={"": NS})
        for node in element.iter():  # the encoder indents; keep texts as given
            if node.text is not None and not node.text.strip():
                node.text = None
            node.tail = None
        sys.stdout.write(name + "\n" + ET.tostring(element, encoding="unicode") + "\0")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
