"""A second, independent reader and writer of the user service's schema for the binding's tests.

  render <xsd> <dir>  writes <dir>/<element>.zeep.xml for every complex-typed global element, each
                      rendered by zeep's XSD layer from values that fill every field it has
  check <xsd> <dir>   for every <element>.ours.xml beside them: the same tree as zeep's document,
                      byte for byte the canonical form of that tree, and zeep reads it back into
                      values that render that tree again
  values <xsd> <dir>  for every <element>.values.json: zeep renders the element from those values
                      (JSON: texts, numbers, booleans, lists, objects for nested types), and
                      <element>.ours.xml, written by the binding from the same values, is byte for
                      byte the canonical form of zeep's document and equals it after C14N

Trees are compared by namespace, name, attributes and text, so that prefixes do not matter. The
canonical form declares the service's namespace once, as the default one on the root; escapes
'&', '<' and '"' alone; writes an empty element as a start and an end tag; and writes an element of
another namespace as it came, its attributes before the declarations it brings.
"""
import copy
import json
import os
import sys

from lxml import etree
from zeep import xsd
from zeep.loader import load_external
from zeep.settings import Settings

XS = "{http://www.w3.org/2001/XMLSchema}"
TEXT = "a&b<c\"d>e'f"


def load(path):
    with open(path, "rb") as f:
        root = load_external(f, None, settings=Settings())
    tns = root.get("targetNamespace")
    enums = {t.get("name"): [e.get("value") for e in t.iter(XS + "enumeration")]
             for t in root.findall(XS + "simpleType")}
    complex_elements = [e.get("name") for e in root.findall(XS + "element") if e.get("type").split(":")[1] not in enums]
    return xsd.Schema(root, settings=Settings()), tns, enums, complex_elements


def fill(schema, tns, enums, xsd_type):
    """Values for every field of a complex type: texts that need escaping, the last literal of each
    enumeration, two entries of a repeated element, the second alternative of a choice."""
    values = {}
    model = xsd_type._element
    for particle in [model] if isinstance(model, xsd.Choice) else model:
        if isinstance(particle, xsd.Choice):
            alternative = particle.elements[-1][1]
            if isinstance(alternative.type, xsd.ComplexType):
                values[alternative.name] = alternative.type(**fill(schema, tns, enums, alternative.type))
            else:
                values[alternative.name] = "chosen " + TEXT
            continue
        if isinstance(particle, xsd.Any):
            values["_value_1"] = [etree.fromstring('<x:extra xmlns:x="urn:x" a="1">kept</x:extra>')]
            continue
        name = particle.attr_name
        child = particle.type
        if isinstance(child, xsd.ComplexType):
            item = child(**fill(schema, tns, enums, child))
            value = [item, item] if particle.max_occurs != 1 else item
        elif child.qname.localname in enums:
            value = enums[child.qname.localname][-1]
        elif child.qname.localname == "boolean":
            value = True
        elif child.qname.localname == "int":
            value = -7
        else:
            value = particle.name + " " + TEXT
        if particle.max_occurs != 1 and not isinstance(child, xsd.ComplexType):
            value = [value, value]
        values[name] = value
    return values


def tree(node):
    return (node.tag, sorted(node.attrib.items()), node.text or "", [tree(c) for c in node])


def escape(text):
    return (text or "").replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def canonical(node, tns, scope=None):
    qname = etree.QName(node)
    if qname.namespace == tns:
        name, opening = qname.localname, ' xmlns="%s"' % tns if scope != tns else ""
    else:
        prefix = node.prefix
        name = "%s:%s" % (prefix, qname.localname) if prefix else qname.localname
        inherited = node.getparent().nsmap if node.getparent() is not None else {}
        brought = [(p, u) for p, u in node.nsmap.items() if inherited.get(p) != u]
        opening = "".join(' %s="%s"' % (k, escape(v)) for k, v in node.attrib.items())
        opening += "".join(' xmlns%s="%s"' % (":" + p if p else "", u) for p, u in brought)
    children = "".join(canonical(c, tns, qname.namespace) for c in node)
    return "<%s%s>%s%s</%s>" % (name, opening, escape(node.text), children, name)


def render(element, value):
    holder = etree.Element("holder")
    element.render(holder, value)
    return holder[0]


def c14n(node, tns):
    """Exclusive C14N of a copy whose elements of the service's namespace carry one prefix, so that a
    default namespace and a prefixed one compare alike."""
    def rebuild(item, parent):
        own = {} if etree.QName(item).namespace == tns else dict(item.nsmap)
        made = (etree.Element(item.tag, dict(item.attrib), nsmap=dict(own, u=tns)) if parent is None
                else etree.SubElement(parent, item.tag, dict(item.attrib), nsmap=own or None))
        made.text, made.tail = item.text, item.tail if parent is not None else None
        for child in item:
            rebuild(child, made)
        return made
    return etree.tostring(rebuild(node, None), method="c14n", exclusive=True)


def check_values(schema, tns, directory):
    failures, count = 0, 0
    for entry in sorted(os.listdir(directory)):
        if not entry.endswith(".values.json"):
            continue
        count += 1
        name = entry[:-len(".values.json")]
        with open(os.path.join(directory, entry), encoding="utf-8") as f:
            values = json.load(f)
        element = schema.get_element("{%s}%s" % (tns, name))
        theirs = render(element, element(**values))
        with open(os.path.join(directory, name + ".ours.xml"), encoding="utf-8") as f:
            written = f.read()
        ours = etree.fromstring(written.encode("utf-8"))
        if written != canonical(theirs, tns):
            failures += 1
            print("%s: our bytes are not the canonical form of zeep's\n  ours:      %s\n  canonical: %s" % (
                name, written, canonical(theirs, tns)))
        if c14n(ours, tns) != c14n(theirs, tns):
            failures += 1
            print("%s: C14N differs\n  ours:   %s\n  theirs: %s" % (
                name, c14n(ours, tns).decode(), c14n(theirs, tns).decode()))
    print("%d requests, %d differences" % (count, failures))
    return 1 if failures or not count else 0


def main(mode, path, directory):
    schema, tns, enums, names = load(path)
    if mode == "values":
        return check_values(schema, tns, directory)
    failures = 0
    for name in names:
        element = schema.get_element("{%s}%s" % (tns, name))
        zeep_path = os.path.join(directory, name + ".zeep.xml")
        if mode == "render":
            node = render(element, element(**fill(schema, tns, enums, element.type)))
            with open(zeep_path, "wb") as f:
                f.write(etree.tostring(node))
            continue
        ours_path = os.path.join(directory, name + ".ours.xml")
        theirs = etree.parse(zeep_path).getroot()
        ours = etree.parse(ours_path).getroot()
        # zeep moves kept elements from the tree it reads into the values it gives
        again = render(element, element.parse(copy.deepcopy(ours), schema))
        with open(ours_path, encoding="utf-8") as f:
            written = f.read()
        if written != canonical(theirs, tns):
            failures += 1
            print("%s: our bytes are not the canonical form\n  ours:      %s\n  canonical: %s" % (
                name, written, canonical(theirs, tns)))
        for label, node in (("our document", ours), ("zeep's reading of ours", again)):
            if tree(node) != tree(theirs):
                failures += 1
                print("%s: %s differs from zeep's\n  ours:   %s\n  theirs: %s" % (
                    name, label, etree.tostring(node).decode(), etree.tostring(theirs).decode()))
    print("%d elements, %d differences" % (len(names), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
