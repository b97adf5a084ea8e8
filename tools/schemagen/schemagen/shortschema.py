"""The short-name rendering of a schema: the same schema with every element that has a short name
renamed to it, for validating documents written with short names."""

import os
import xml.etree.ElementTree as ET

from .model import XS, _collect_ns_map, expand_includes

_E = "{%s}element" % XS


def render(xsd_path, short_names, short_imports=None):
    """short_imports maps an imported schema's path to the short rendering to import instead."""
    ns_map = _collect_ns_map(xsd_path)
    root = ET.parse(xsd_path).getroot()
    # The rendering lives elsewhere: includes are inlined, imports point at the schemas themselves.
    root = expand_includes(root, os.path.dirname(os.path.abspath(xsd_path)), ns_map, root.get("targetNamespace", ""),
                           set())
    for node in root.iter("{%s}import" % XS):
        location = (short_imports or {}).get(node.get("schemaLocation"))
        if location:
            node.set("schemaLocation", location)
    for prefix, uri in ns_map.items():
        ET.register_namespace(prefix, uri)
    for node in root:
        if node.tag == _E and node.get("name") in short_names:
            node.set("name", short_names[node.get("name")])
        if node.tag == "{%s}complexType" % XS:
            _rename(node, node.get("name"), short_names)
        elif node.tag == _E:
            for inner in node.iter("{%s}complexType" % XS):
                _rename(inner, node.get("name")[:1].upper() + node.get("name")[1:], short_names)
    return serialize(root, ns_map)


def serialize(root, ns_map):
    """A rendered schema as a document."""
    text = ET.tostring(root, encoding="unicode")
    # Prefixes used only inside QName values are not declared by the serializer.
    head, rest = text.split(">", 1)
    for prefix, uri in sorted(ns_map.items()):
        attr = ("xmlns:%s" % prefix) if prefix else "xmlns"
        if attr + "=" not in head:
            head += ' %s="%s"' % (attr, uri)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + head + ">" + rest + "\n"


def _rename(type_node, type_name, short_names):
    for e in type_node.iter(_E):
        name, ref = e.get("name"), e.get("ref")
        if name is not None:
            short = short_names.get("%s/%s" % (type_name, name), short_names.get(name))
            if short:
                e.set("name", short)
        elif ref is not None:
            prefix, _, local = ref.rpartition(":")
            if local in short_names:
                e.set("ref", (prefix + ":" if prefix else "") + short_names[local])
