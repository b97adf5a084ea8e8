"""Reads an XML Schema file and its annotations into the binding model the emitter writes out.

Only the part of XML Schema that the vocabularies use is understood; anything else is refused with
a message naming the construct, so that a schema never binds to something silently wrong."""

import json
import keyword
import re
import xml.etree.ElementTree as ET

XS = "http://www.w3.org/2001/XMLSchema"
UNBOUNDED = 0xFFFFFFFF

# XML Schema built-in type -> (storage kind, runtime simple type suffix, C type)
BUILTINS = {
    "string": ("STRING", "ZelString", "ZelString"),
    "normalizedString": ("STRING", "ZelString", "ZelString"),
    "token": ("STRING", "ZelString", "ZelString"),
    "anyURI": ("STRING", "ZelString", "ZelString"),
    "NCName": ("STRING", "ZelString", "ZelString"),
    "Name": ("STRING", "ZelString", "ZelString"),
    "NMTOKEN": ("STRING", "ZelString", "ZelString"),
    "ID": ("STRING", "ZelString", "ZelString"),
    "IDREF": ("STRING", "ZelString", "ZelString"),
    "language": ("STRING", "ZelString", "ZelString"),
    "dateTime": ("STRING", "ZelString", "ZelString"),
    "date": ("STRING", "ZelString", "ZelString"),
    "time": ("STRING", "ZelString", "ZelString"),
    "duration": ("STRING", "ZelString", "ZelString"),
    "anySimpleType": ("STRING", "ZelString", "ZelString"),
    "boolean": ("BOOL", "ZelBool", "uint8_t"),
    "byte": ("INT8", "ZelInt8", "int8_t"),
    "unsignedByte": ("UINT8", "ZelUint8", "uint8_t"),
    "short": ("INT16", "ZelInt16", "int16_t"),
    "unsignedShort": ("UINT16", "ZelUint16", "uint16_t"),
    "int": ("INT32", "ZelInt", "int32_t"),
    "integer": ("INT32", "ZelInt", "int32_t"),
    "unsignedInt": ("UINT32", "ZelUint", "uint32_t"),
    "long": ("INT64", "ZelInt64", "int64_t"),
    "unsignedLong": ("UINT64", "ZelUint64", "uint64_t"),
    "positiveInteger": ("UINT64", "PositiveInteger", "uint64_t"),
    "nonNegativeInteger": ("UINT64", "NonNegativeInteger", "uint64_t"),
    "negativeInteger": ("INT64", "NegativeInteger", "int64_t"),
    "nonPositiveInteger": ("INT64", "NonPositiveInteger", "int64_t"),
    "float": ("FLOAT32", "ZelFloat32", "float"),
    "double": ("FLOAT64", "ZelFloat64", "double"),
}

CPP_RESERVED = set(keyword.kwlist) | {
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const", "constexpr",
    "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false",
    "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "nullptr", "operator", "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while", "allocator", "presence", "concept",
    "requires", "char8_t", "co_await", "co_return", "co_yield", "consteval", "constinit",
}


class SchemaError(Exception):
    pass


def name_hash(name):
    """h = h * 33 + byte, the byte read as signed 8-bit, wrapping at 32 bits."""
    h = 0
    for b in name.encode("utf-8"):
        if b >= 0x80:
            b -= 256
        h = (h * 33 + b) & 0xFFFFFFFF
    return h


def identifier(text):
    """A lower camel C identifier from an XML name: media-type -> mediaType."""
    parts = [p for p in re.split(r"[^0-9A-Za-z]+", text) if p]
    if not parts:
        raise SchemaError("no identifier can be made from %r" % text)
    ident = parts[0][0].lower() + parts[0][1:] + "".join(p[0].upper() + p[1:] for p in parts[1:])
    if ident[0].isdigit():
        ident = "m" + ident
    if ident in CPP_RESERVED:
        ident += "_"
    return ident


def capital(ident):
    ident = ident.rstrip("_")
    return ident[0].upper() + ident[1:]


class Member:
    """One stored member of a part, in schema order."""

    def __init__(self, ident, role, storage, repeated=False):
        self.ident = ident
        self.role = role  # ELEMENT, ANY, ATTRIBUTE, UNPARSED, GROUP
        self.storage = storage  # STRING, RAW, INT32, ..., ENUM, HANDLE
        self.repeated = repeated
        self.xml_name = ""
        self.short_name = ""
        self.ns = ""
        self.min_occurs = 1
        self.max_occurs = 1
        self.hook = False
        self.simple = None  # runtime simple type suffix ("ZelString") for builtins
        self.enum = None  # EnumType
        self.complex = None  # ComplexType
        self.group = None  # Group for GROUP members
        self.required = False  # attributes: use="required"

    @property
    def ctype(self):
        if self.storage in ("STRING", "RAW"):
            base = "ZelString"
        elif self.storage == "HANDLE":
            base = "ZelSharedPtr"
        elif self.storage == "ENUM":
            base = "uint32_t"
        else:
            base = BUILTIN_CTYPES[self.storage]
        return "ZelVector<%s>" % base if self.repeated else base


BUILTIN_CTYPES = {
    "BOOL": "uint8_t", "INT8": "int8_t", "UINT8": "uint8_t", "INT16": "int16_t", "UINT16": "uint16_t",
    "INT32": "int32_t", "UINT32": "uint32_t", "INT64": "int64_t", "UINT64": "uint64_t", "FLOAT32": "float",
    "FLOAT64": "double",
}


class Group:
    def __init__(self, kind, min_occurs, max_occurs):
        self.kind = kind  # sequence, choice, all
        self.min_occurs = min_occurs
        self.max_occurs = max_occurs
        self.items = []  # Member (ELEMENT / ANY) or Group, in schema order
        self.index = 0  # numbering within the type, for descriptor names


class EnumType:
    def __init__(self, xsd_name, cname, literals, unknown):
        self.xsd_name = xsd_name
        self.cname = cname
        self.literals = literals
        self.unknown = unknown


class ComplexType:
    def __init__(self, xsd_name, cname):
        self.xsd_name = xsd_name
        self.cname = cname
        self.attributes = []  # Member
        self.any_attribute = False
        self.content = None  # Group
        self.text = None  # Member for simple content
        self.content_members = []  # flattened Member list of the content part
        self.groups = []  # every Group, outermost first
        self.omit = set()  # names of unit functions left out

    @property
    def has_attributes(self):
        return bool(self.attributes)

    @property
    def has_content(self):
        return self.content is not None


class GlobalElement:
    def __init__(self, name, ctype, entry):
        self.name = name
        self.type = ctype
        self.entry = entry
        self.short_name = ""
        self.hook = False


class Schema:
    def __init__(self):
        self.vocabulary = ""
        self.target_ns = ""
        self.qualified = True
        self.prefix = ""
        self.types = []  # ComplexType in schema order
        self.enums = []
        self.elements = []
        self.extra_declarations = []
        self.extra_includes = []


def _occurs(node, attr, default):
    v = node.get(attr)
    if v is None:
        return default
    if v == "unbounded":
        return UNBOUNDED
    return int(v)


def _local(qname):
    """The local part of a QName; the prefix is checked by the caller where it matters."""
    return qname.split(":", 1)[1] if ":" in qname else qname


def _xs_prefix_of(qname, ns_map):
    if ":" in qname:
        prefix = qname.split(":", 1)[0]
    else:
        prefix = ""
    return ns_map.get(prefix) == XS


def _collect_ns_map(path):
    """Namespace prefixes declared in the schema file, for resolving type QNames."""
    ns_map = {}
    for event, item in ET.iterparse(path, events=("start-ns",)):
        prefix, uri = item
        ns_map.setdefault(prefix, uri)
    return ns_map


def load(xsd_path, annotations_path=None, vocabulary=""):
    annotations = {}
    if annotations_path:
        with open(annotations_path, encoding="utf-8") as f:
            annotations = json.load(f)
    return build(ET.parse(xsd_path).getroot(), _collect_ns_map(xsd_path), annotations, vocabulary)


def loads(xsd_text, annotations=None, vocabulary="Test"):
    """For tests: the same from text."""
    import io

    ns_map = {}
    for event, item in ET.iterparse(io.BytesIO(xsd_text.encode("utf-8")), events=("start-ns",)):
        ns_map.setdefault(item[0], item[1])
    return build(ET.fromstring(xsd_text), ns_map, annotations or {}, vocabulary)


class _Builder:
    def __init__(self, root, ns_map, annotations, vocabulary):
        self.root = root
        self.ns_map = ns_map
        self.ann = annotations
        self.schema = Schema()
        self.schema.vocabulary = vocabulary
        self.schema.prefix = annotations.get("typePrefix", "Zel" + vocabulary)
        self.complex_nodes = {}
        self.simple_nodes = {}
        self.types_by_name = {}
        self.enums_by_name = {}
        self.short_names = annotations.get("shortNames", {})
        self.hooks = set(annotations.get("hookPoints", []))
        for name in self.hooks:
            if not isinstance(name, str):
                raise SchemaError("hookPoints lists element names")

    def tag(self, node):
        if not node.tag.startswith("{%s}" % XS):
            raise SchemaError("not an XML Schema construct: %s" % node.tag)
        return node.tag[len(XS) + 2:]

    def run(self):
        s = self.schema
        root = self.root
        if self.tag(root) != "schema":
            raise SchemaError("the document element is not xs:schema")
        s.target_ns = root.get("targetNamespace", "")
        s.qualified = root.get("elementFormDefault", "unqualified") == "qualified"
        s.extra_declarations = list(self.ann.get("extraDeclarations", []))
        s.extra_includes = list(self.ann.get("extraIncludes", []))
        for child in root:
            if not isinstance(child.tag, str):
                continue
            t = self.tag(child)
            if t == "complexType":
                self.complex_nodes[child.get("name")] = child
            elif t == "simpleType":
                self.simple_nodes[child.get("name")] = child
            elif t in ("element", "annotation", "import", "include", "attribute"):
                pass
            else:
                raise SchemaError("unsupported top-level construct xs:%s" % t)
        # Anonymous types of global elements are named after the element.
        for child in root:
            if isinstance(child.tag, str) and self.tag(child) == "element" and child.get("type") is None:
                inner = child.find("{%s}complexType" % XS)
                if inner is None:
                    raise SchemaError("global element %s has no type" % child.get("name"))
                self.complex_nodes[capital(identifier(child.get("name")))] = inner
        for name in self.simple_nodes:
            self.enum(name)
        # Types first by name so that elements can refer to types declared later.
        for name in self.complex_nodes:
            ann = self.ann.get("types", {}).get(name, {})
            t = ComplexType(name, ann.get("name", s.prefix + capital(identifier(name))))
            self.types_by_name[name] = t
            s.types.append(t)
        for name, node in self.complex_nodes.items():
            self.fill(self.types_by_name[name], node)
        entries = self.ann.get("elements", {})
        for child in root:
            if isinstance(child.tag, str) and self.tag(child) == "element":
                name = child.get("name")
                tname = _local(child.get("type")) if child.get("type") else capital(identifier(name))
                if tname not in self.types_by_name:
                    raise SchemaError("global element %s must have a complex type of this schema" % name)
                entry = entries.get(name, {}).get("entry", s.prefix + capital(identifier(name)))
                g = GlobalElement(name, self.types_by_name[tname], entry)
                g.short_name = self.short_names.get(name, "")
                g.hook = name in self.hooks
                s.elements.append(g)
        names = set()
        for t in s.types:
            for n in (t.cname, t.cname + "Attributes", t.cname + "Content"):
                if n in names:
                    raise SchemaError("two units are named %s" % n)
                names.add(n)
        return s

    def enum(self, name):
        if name in self.enums_by_name:
            return self.enums_by_name[name]
        node = self.simple_nodes[name]
        restriction = node.find("{%s}restriction" % XS)
        if restriction is None:
            raise SchemaError("simple type %s: only restrictions are supported" % name)
        literals = [e.get("value") for e in restriction.findall("{%s}enumeration" % XS)]
        ann = self.ann.get("enums", {}).get(name, {})
        if not literals:
            # A restriction without literals binds as its base.
            self.enums_by_name[name] = ("builtin", restriction.get("base"))
            return self.enums_by_name[name]
        e = EnumType(name, ann.get("name", self.schema.prefix + capital(identifier(name))), literals,
                     ann.get("unknown", "ERROR!"))
        self.enums_by_name[name] = e
        self.schema.enums.append(e)
        return e

    def resolve_simple(self, member, qname, where):
        """Sets the member's storage from a simple type name."""
        local = _local(qname)
        if _xs_prefix_of(qname, self.ns_map):
            if local not in BUILTINS:
                raise SchemaError("%s: unsupported built-in type xs:%s" % (where, local))
            member.storage, member.simple, _ = BUILTINS[local]
            return
        if local in self.simple_nodes:
            e = self.enum(local)
            if isinstance(e, tuple):
                self.resolve_simple(member, e[1], where)
                return
            member.storage = "ENUM"
            member.enum = e
            return
        if local in self.types_by_name:
            member.storage = "HANDLE"
            member.complex = self.types_by_name[local]
            return
        raise SchemaError("%s: unknown type %s" % (where, qname))

    def fill(self, t, node):
        ann = self.ann.get("types", {}).get(t.xsd_name, {})
        t.omit.update(ann.get("omit", []))
        if node.get("mixed") == "true":
            raise SchemaError("%s: mixed content is not supported" % t.xsd_name)
        body = node
        simple = node.find("{%s}simpleContent" % XS)
        if simple is not None:
            ext = simple.find("{%s}extension" % XS)
            if ext is None:
                raise SchemaError("%s: simple content must be an extension" % t.xsd_name)
            text = Member("text", "TEXT", "STRING")
            self.resolve_simple(text, ext.get("base"), t.xsd_name)
            if text.storage != "STRING":
                raise SchemaError("%s: simple content must extend a string type" % t.xsd_name)
            t.text = text
            body = ext
        if node.find("{%s}complexContent" % XS) is not None:
            raise SchemaError("%s: complex content derivation is not supported" % t.xsd_name)
        used = set()
        for child in body:
            if not isinstance(child.tag, str):
                continue
            tag = self.tag(child)
            if tag in ("sequence", "choice", "all"):
                if t.content is not None:
                    raise SchemaError("%s: two content models" % t.xsd_name)
                t.content = self.group(t, child, used)
            elif tag == "attribute":
                t.attributes.append(self.attribute(t, child, used))
            elif tag == "anyAttribute":
                t.any_attribute = True
            elif tag in ("annotation", "simpleContent"):
                pass
            else:
                raise SchemaError("%s: unsupported construct xs:%s" % (t.xsd_name, tag))
        for name in ann.get("unparsed", []):
            m = Member(self.unique(identifier(name), used), "UNPARSED", "RAW")
            m.xml_name = name
            t.attributes.append(m)
        if len(t.attributes) > 32:
            raise SchemaError("%s: more than 32 attributes" % t.xsd_name)
        if t.content is not None:
            members = []
            self.flatten(t.content, members, t)
            t.content_members = [m for m in members if m.role != "GROUP"] + [m for m in members if m.role == "GROUP"]
            if len([m for m in members if m.role != "GROUP"]) > 32:
                raise SchemaError("%s: more than 32 content members" % t.xsd_name)

    def unique(self, ident, used):
        base, n = ident, 2
        while ident in used:
            ident = "%s%d" % (base.rstrip("_"), n)
            n += 1
        used.add(ident)
        return ident

    def attribute(self, t, node, used):
        name = node.get("name") or node.get("ref")
        if name is None:
            raise SchemaError("%s: attribute without a name" % t.xsd_name)
        m = Member(self.unique(identifier(_local(name)), used), "ATTRIBUTE", "STRING")
        m.xml_name = name
        m.required = node.get("use") == "required"
        if node.get("type"):
            self.resolve_simple(m, node.get("type"), "%s@%s" % (t.xsd_name, name))
        else:
            m.storage, m.simple = "STRING", "ZelString"
        if m.storage == "HANDLE":
            raise SchemaError("%s@%s: attributes are simple" % (t.xsd_name, name))
        return m

    def group(self, t, node, used):
        g = Group(self.tag(node), _occurs(node, "minOccurs", 1), _occurs(node, "maxOccurs", 1))
        g.index = len(t.groups)
        t.groups.append(g)
        for child in node:
            if not isinstance(child.tag, str):
                continue
            tag = self.tag(child)
            if tag == "element":
                g.items.append(self.element(t, child, used))
            elif tag == "any":
                m = Member(self.unique("any", used), "ANY", "RAW", True)
                m.min_occurs = _occurs(child, "minOccurs", 1)
                m.max_occurs = _occurs(child, "maxOccurs", 1)
                m.ns = self.schema.target_ns
                g.items.append(m)
            elif tag in ("sequence", "choice", "all"):
                inner = self.group(t, child, used)
                if inner.max_occurs > 1:
                    raise SchemaError("%s: a repeated nested group is not supported" % t.xsd_name)
                g.items.append(inner)
            elif tag == "annotation":
                pass
            else:
                raise SchemaError("%s: unsupported particle xs:%s" % (t.xsd_name, tag))
        return g

    def element(self, t, node, used):
        ref = node.get("ref")
        if ref is not None:
            target = None
            for e in self.root:
                if isinstance(e.tag, str) and self.tag(e) == "element" and e.get("name") == _local(ref):
                    target = e
            if target is None:
                raise SchemaError("%s: unknown element reference %s" % (t.xsd_name, ref))
            name = target.get("name")
            type_name = target.get("type") or capital(identifier(name))
            qualified = True
        else:
            name = node.get("name")
            type_name = node.get("type")
            if type_name is None:
                if node.find("{%s}complexType" % XS) is not None:
                    raise SchemaError("%s/%s: name the element's complex type" % (t.xsd_name, name))
                type_name = "xs:string"
            form = node.get("form")
            qualified = form == "qualified" if form else self.schema.qualified
        m = Member(self.unique(identifier(name), used), "ELEMENT", "STRING")
        m.xml_name = name
        m.short_name = self.short_names.get(name, "")
        m.ns = self.schema.target_ns if qualified else ""
        m.min_occurs = _occurs(node, "minOccurs", 1)
        m.max_occurs = _occurs(node, "maxOccurs", 1)
        m.repeated = m.max_occurs > 1
        m.hook = name in self.hooks
        self.resolve_simple(m, type_name, "%s/%s" % (t.xsd_name, name))
        return m

    def flatten(self, group, out, t):
        for item in group.items:
            if isinstance(item, Group):
                m = Member("group%d" % item.index, "GROUP", "HANDLE")
                m.group = item
                out.append(m)
                self.flatten(item, out, t)
            else:
                out.append(item)


def build(root, ns_map, annotations, vocabulary):
    return _Builder(root, ns_map, annotations, vocabulary).run()
