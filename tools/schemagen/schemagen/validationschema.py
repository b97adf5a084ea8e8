"""The validation rendering of a schema: XML Schema 1.0 refuses a choice in which a wildcard and an
element could both take one child, which is how a fallback alternative keeps unknown children. The
rendering moves such a wildcard into a choice of its own right after its choice, with the same
occurrences: what it accepts is a superset in all but order (an unknown child must follow the named
ones of its list), and xmllint compiles it. Runs of references before a sequence's wildcard are relaxed
as the lax rendering does."""

import os
import xml.etree.ElementTree as ET

from . import laxschema, shortschema
from .model import XS, _collect_ns_map

_CHOICE = "{%s}choice" % XS
_ANY = "{%s}any" % XS
_ELEMENT = "{%s}element" % XS


def render(xsd_path):
    ns_map = _collect_ns_map(xsd_path)
    root = ET.parse(xsd_path).getroot()
    for prefix, uri in ns_map.items():
        ET.register_namespace(prefix, uri)
    # The runs of references before a wildcard of a sequence, as the lax rendering leaves them.
    for sequence in root.iter("{%s}sequence" % XS):
        laxschema._relax(sequence, ns_map, root.get("targetNamespace", ""))
    for parent in list(root.iter()):
        for node in list(parent):
            if node.tag != _CHOICE:
                continue
            wildcards = [c for c in node if c.tag == _ANY]
            if not wildcards or not any(c.tag != _ANY for c in node):
                continue
            own = ET.Element(_CHOICE, {k: v for k, v in node.attrib.items() if k == "maxOccurs"})
            own.set("minOccurs", "0")
            for w in wildcards:
                node.remove(w)
                own.append(w)
            at = list(parent).index(node)
            if parent.tag in (_CHOICE, "{%s}sequence" % XS):
                parent.insert(at + 1, own)
            else:
                # A type holds one model group: the two choices go into a sequence in its place.
                group = ET.Element("{%s}sequence" % XS)
                parent.remove(node)
                group.append(node)
                group.append(own)
                parent.insert(at, group)
    return shortschema.serialize(root, ns_map)


def render_tree(schemas_dir, out_dir):
    """Every <Name>/<Name>.xsd below schemas_dir, rendered to the same place below out_dir, so that
    the relative imports find each other's renderings."""
    for name in sorted(os.listdir(schemas_dir)):
        path = os.path.join(schemas_dir, name, name + ".xsd")
        if os.path.isfile(path):
            target = os.path.join(out_dir, name, name + ".xsd")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w", encoding="utf-8") as f:
                f.write(render(path))
