#!/usr/bin/python3
"""Instances of a schema's global elements written by a second implementation, for the bindings' tests.

  xsd_instances.py write <xsd> <dir> <root>...  writes <dir>/<root>.full.xml (every optional child,
                    repeated children twice, two foreign elements where a wildcard stands) and
                    <dir>/<root>.minimal.xml (required children alone) for each global element,
                    encoded by xmlschema's XSD 1.1 validator from data built off the schema
  xsd_instances.py check <xsd> <dir> <file>...  validates <dir>/<file>.ours.xml with that validator
                    and compares its canonical form (C14N 2.0, prefixes rewritten) with <dir>/<file>.xml
  xsd_instances.py validate <xsd> <dir> <file>...  validates <dir>/<file>.ours.xml alone, for documents
                    that no instance stands beside (answers built in code)

Texts carry characters that need escaping; enumerations take their last literal, booleans true,
integers -7; a choice takes its last alternative in the full instance, its first in the minimal one.
"""
import os
import sys
from xml.etree import ElementTree as ET

import xmlschema
from lxml import etree
from xmlschema.validators import XsdAnyElement, XsdElement, XsdGroup

TEXT = "a&b<c\"d>e'f"
FOREIGN = ('<x:extra xmlns:x="urn:quilo-test" a="1">kept &amp; <x:inner/></x:extra>',
           '<y:other xmlns:y="urn:quilo-test-2">second</y:other>')


def simple_value(element):
    t = element.type
    if t.is_complex():
        return None
    enums = getattr(t, "enumeration", None)
    if enums:
        return enums[-1]
    base = t.primitive_type.local_name if hasattr(t, "primitive_type") else t.local_name
    if t.local_name == "int" or base == "decimal":
        return -7
    if base == "boolean":
        return True
    return element.local_name + " " + TEXT


def content(group, full):
    """Data of a model group: {qualified name: value or list}; wildcards are filled in afterwards."""
    data = {}
    if group.model == "choice":
        alternatives = [p for p in group if not isinstance(p, XsdAnyElement)]
        if not full and all(p.min_occurs == 0 for p in alternatives):
            return data
        chosen = alternatives[-1] if full else alternatives[0]
        data.update(particle(chosen, full, force=True))
        return data
    for p in group:
        if isinstance(p, XsdAnyElement):
            continue
        data.update(particle(p, full))
    return data


def particle(p, full, force=False):
    if isinstance(p, XsdGroup):
        return content(p, full)
    if p.min_occurs == 0 and not full and not force:
        return {}
    value = element_value(p, full)
    count = 2 if full and (p.max_occurs is None or p.max_occurs > 1) else max(1, p.min_occurs)
    return {p.name: [value] * count if count > 1 or p.max_occurs != 1 else value}


def element_value(e, full):
    if e.type.is_complex():
        return content(e.type.content, full)
    return simple_value(e)


def add_foreign(node, element, full):
    """Foreign elements after the named children of every element whose type ends in a wildcard,
    each declaring its own namespace (an lxml tree keeps declarations where they are made)."""
    if not element.type.is_complex():
        return
    group = element.type.content
    if full and any(isinstance(p, XsdAnyElement) for p in group):
        for text in FOREIGN:
            node.append(etree.fromstring(text))
    for child in list(node):
        child_decl = find_child(group, child.tag)
        if child_decl is not None:
            add_foreign(child, child_decl, full)


def find_child(group, tag):
    for p in group.iter_model() if hasattr(group, "iter_model") else group:
        if isinstance(p, XsdElement) and p.name == tag:
            return p
    return None


def strip(node):
    if node.text is not None and not node.text.strip() and len(node):
        node.text = None
    for child in node:
        if child.tail is not None and not child.tail.strip():
            child.tail = None
        strip(child)


def canonical(text):
    return ET.canonicalize(xml_data=text, rewrite_prefixes=True)


def write(path, directory, roots):
    schema = xmlschema.XMLSchema11(path)
    tns = schema.target_namespace
    ET.register_namespace("", tns)
    for root in roots:
        element = schema.elements[root]
        for kind, full in (("full", True), ("minimal", False)):
            data = element_value(element, full)
            encoded = schema.encode(data, path="{%s}%s" % (tns, root), validation="strict")
            strip(encoded)
            node = etree.fromstring(ET.tostring(encoded))
            add_foreign(node, element, full)
            text = etree.tostring(node, encoding="unicode")
            schema.validate(text)
            with open(os.path.join(directory, "%s.%s.xml" % (root, kind)), "w", encoding="utf-8") as f:
                f.write(text)
    return 0


def check(path, directory, files):
    schema = xmlschema.XMLSchema11(path)
    failures = 0
    for name in files:
        with open(os.path.join(directory, name + ".xml"), encoding="utf-8") as f:
            theirs = f.read()
        with open(os.path.join(directory, name + ".ours.xml"), encoding="utf-8") as f:
            ours = f.read()
        errors = list(schema.iter_errors(ours))
        if errors:
            failures += 1
            print("%s: not valid: %s" % (name, errors[0].reason))
        if canonical(ours) != canonical(theirs):
            failures += 1
            print("%s: differs after C14N\n  ours:   %s\n  theirs: %s" % (name, canonical(ours), canonical(theirs)))
    print("%d documents, %d differences" % (len(files), failures))
    return 1 if failures else 0


def validate(path, directory, files):
    schema = xmlschema.XMLSchema11(path)
    failures = 0
    for name in files:
        with open(os.path.join(directory, name + ".ours.xml"), encoding="utf-8") as f:
            errors = list(schema.iter_errors(f.read()))
        if errors:
            failures += 1
            print("%s: not valid: %s" % (name, errors[0].reason))
    print("%d documents, %d not valid" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    mode, xsd, out = sys.argv[1:4]
    sys.exit({"write": write, "check": check, "validate": validate}[mode](xsd, out, sys.argv[4:]))
