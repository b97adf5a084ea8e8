#!/usr/bin/python3
"""Full and minimal instances of Root reaching each alternative of the protocol's choices, encoded by
xmlschema's XSD 1.1 validator, for the bindings' tests.

  pelq20_instances.py <xsd> <dir> <name>=<Type>:<Alternative>[,<Type>:<Alternative>...] ...
        writes <dir>/<name>.full.xml and <dir>/<name>.minimal.xml, each valid under <xsd>

xsd_instances.py takes a choice's last alternative in a full instance and its first in a minimal one;
moving the named alternative of each named type's choice to that place (the language does not change)
reaches it with every optional child, and with the required ones alone.
"""
import copy
import os
import sys
from xml.etree import ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import xmlschema  # noqa: E402
from lxml import etree  # noqa: E402
import xsd_instances  # noqa: E402
from xsd_instances import add_foreign, strip  # noqa: E402
from xmlschema.validators import XsdElement, XsdGroup  # noqa: E402

XS = "{http://www.w3.org/2001/XMLSchema}"
SIGNED_VALUE = xsd_instances.simple_value


def simple_value(element):
    """The largest unsigned 32-bit value where the protocol counts: it fits no signed cell."""
    if not element.type.is_complex() and element.type.local_name == "unsignedInt":
        return 4294967295
    return SIGNED_VALUE(element)


def element_value(e, full):
    """A full instance also gives every attribute its value."""
    data = PLAIN_ELEMENT_VALUE(e, full)
    if full and e.type.is_complex():
        for name, attribute in e.type.attributes.items():
            data["@" + name] = True if attribute.type.local_name == "boolean" else attribute.local_name
    return data


def find_child(group, tag):
    """A child declared anywhere in the type's model, inside nested choices too."""
    for p in group:
        if isinstance(p, XsdElement) and p.name == tag:
            return p
        if isinstance(p, XsdGroup):
            found = find_child(p, tag)
            if found is not None:
                return found
    return None


PLAIN_ELEMENT_VALUE = xsd_instances.element_value
xsd_instances.simple_value = simple_value
xsd_instances.element_value = element_value
xsd_instances.find_child = find_child


def reordered(tree, picks, last):
    tree = copy.deepcopy(tree)
    for type_name, alternative in picks:
        owner = tree.find("%scomplexType[@name='%s']" % (XS, type_name))
        choice = next(owner.iter(XS + "choice"))
        chosen = choice.find("%selement[@name='%s']" % (XS, alternative))
        if chosen is None:
            raise SystemExit("%s has no alternative %s" % (type_name, alternative))
        choice.remove(chosen)
        if last:
            choice.append(chosen)
        else:
            choice.insert(0, chosen)
    return tree


def main(path, directory, variants):
    original = xmlschema.XMLSchema11(path)
    source = etree.parse(path)
    for variant in variants:
        name, _, spec = variant.partition("=")
        picks = [tuple(p.split(":")) for p in spec.split(",")]
        for kind, full in (("full", True), ("minimal", False)):
            schema_path = os.path.join(directory, "%s.%s.xsd" % (name, kind))
            reordered(source, picks, full).write(schema_path)
            schema = xmlschema.XMLSchema11(schema_path)
            tns = schema.target_namespace
            ET.register_namespace("", tns)
            element = schema.elements["Root"]
            encoded = schema.encode(element_value(element, full), path="{%s}Root" % tns, validation="strict")
            strip(encoded)
            node = etree.fromstring(ET.tostring(encoded))
            add_foreign(node, element, full)
            text = etree.tostring(node, encoding="unicode")
            original.validate(text)
            with open(os.path.join(directory, "%s.%s.xml" % (name, kind)), "w", encoding="utf-8") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
