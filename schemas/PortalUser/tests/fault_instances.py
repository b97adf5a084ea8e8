#!/usr/bin/python3
"""A FaultResponse for each fault element of the user service, encoded by xmlschema's XSD 1.1
validator from data built off the schema, for the bindings' tests.

  fault_instances.py <xsd> <dir>   writes <dir>/FaultResponse.<Fault>.xml for every fault element,
                                   with an error text, and <dir>/FaultResponse.<Fault>.bare.xml
                                   without one; prints the fault elements in the schema's order
"""
import os
import sys
from xml.etree import ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import xmlschema  # noqa: E402
from xsd_instances import element_value, strip  # noqa: E402


def main(path, directory):
    schema = xmlschema.XMLSchema11(path)
    tns = schema.target_namespace
    ET.register_namespace("", tns)
    response = schema.elements["FaultResponse"]
    detail = next(p for p in response.type.content if p.local_name == "detail")
    faults = [p for p in detail.type.content.iter_model()]
    for fault in faults:
        for suffix, full in (("", True), (".bare", False)):
            data = element_value(response, False)
            data[detail.name] = {fault.name: element_value(fault, full)}
            encoded = schema.encode(data, path="{%s}FaultResponse" % tns, validation="strict")
            strip(encoded)
            text = ET.tostring(encoded, encoding="unicode")
            schema.validate(text)
            with open(os.path.join(directory, "FaultResponse.%s%s.xml" % (fault.local_name, suffix)), "w",
                      encoding="utf-8") as f:
                f.write(text)
        print(fault.local_name)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
