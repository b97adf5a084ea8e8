"""The lax rendering of a schema, for validating written documents with a validator of XML Schema 1.0:
a run of references to other namespaces' elements, one of them repeated, directly before an ##other or
##any wildcard cannot be told apart from the wildcard (unique particle attribution), so the run is left
to the wildcard, which then validates whatever it can find a declaration for."""

import os
import xml.etree.ElementTree as ET

from .model import XS, _collect_ns_map, expand_includes
from .shortschema import serialize

_E = "{%s}element" % XS


def render(xsd_path, lax_imports=None):
    """lax_imports maps an imported schema's absolute path to the lax rendering to import instead."""
    ns_map = _collect_ns_map(xsd_path)
    base = os.path.dirname(os.path.abspath(xsd_path))
    root = ET.parse(xsd_path).getroot()
    target = root.get("targetNamespace", "")
    root = expand_includes(root, base, ns_map, target, set())
    for node in root.iter("{%s}import" % XS):
        path = os.path.abspath(os.path.join(base, node.get("schemaLocation")))
        node.set("schemaLocation", (lax_imports or {}).get(path, path))
    for prefix, uri in ns_map.items():
        ET.register_namespace(prefix, uri)
    for sequence in root.iter("{%s}sequence" % XS):
        _relax(sequence, ns_map, target)
    return serialize(root, ns_map)


def _relax(sequence, ns_map, target):
    items = list(sequence)
    if not items or items[-1].tag != "{%s}any" % XS or items[-1].get("namespace") not in ("##other", "##any"):
        return
    run = []
    for node in reversed(items[:-1]):
        ref = node.get("ref") if node.tag == _E else None
        if ref is None or ns_map.get(ref.rpartition(":")[0], "") == target:
            break
        run.append(node)
    if not any(node.get("maxOccurs", "1") != "1" for node in run):
        return
    for node in run:
        sequence.remove(node)
    items[-1].set("processContents", "lax")
