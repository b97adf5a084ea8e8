"""Reads an XML Schema file and its annotations into the binding model the emitter writes out.

Only the part of XML Schema that the vocabularies use is understood; anything else is refused with
a message naming the construct, so that a schema never binds to something silently wrong."""

import copy
import json
import os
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
    "base64Binary": ("DATABUFFER", "ZelDataBuffer", "ZelDataBuffer"),
}

# C++ keywords and alternative tokens, and the two names every body ends with; names that are
# keywords only in Python stay as the schema spells them.
CPP_RESERVED = {
    "and", "and_eq", "bitand", "bitor", "compl", "not", "not_eq", "or", "or_eq", "xor", "xor_eq",
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const", "constexpr",
    "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false",
    "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "nullptr", "operator", "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while", "allocator", "presence", "concept",
    "requires", "char8_t", "co_await", "co_return", "co_yield", "consteval", "constinit", "asm", "char16_t",
    "char32_t", "const_cast", "decltype", "dynamic_cast", "reinterpret_cast", "static_assert", "static_cast",
    "thread_local", "wchar_t",
}


# Enumeration forms that a signed enumeration ("enums": {"E": {"signed": true}}) does not take.
SIGNED_ENUM_REFUSES = ("lenientEnums", "enumValueForms", "enumFromStringPointer", "enumTextAppend",
                       "enumContentWriter", "enumWritersByValue")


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


def identifier(text, keep_case=False):
    """A lower camel C identifier from an XML name: media-type -> mediaType (MediaType keeping case)."""
    parts = [p for p in re.split(r"[^0-9A-Za-z]+", text) if p]
    if not parts:
        raise SchemaError("no identifier can be made from %r" % text)
    first = parts[0] if keep_case else parts[0][0].lower() + parts[0][1:]
    ident = first + "".join(p[0].upper() + p[1:] for p in parts[1:])
    if ident[0].isdigit():
        ident = "m" + ident
    if ident in CPP_RESERVED:
        ident += "_"
    return ident


def capital(ident):
    ident = ident.rstrip("_")
    return ident[0].upper() + ident[1:]


# What "families" may ask of a choice that is its type's content part, per alternative.
CHOICE_FAMILIES = ("Create", "BodyCreate", "Construct", "Get", "GetConst", "Particle")


class Member:
    """One stored member of a part, in schema order."""

    def __init__(self, ident, role, storage, repeated=False):
        self.ident = ident
        self.role = role  # ELEMENT, ANY, ATTRIBUTE, UNPARSED, GROUP, RECORD, BASE, TEXT
        self.storage = storage  # STRING, RAW, INT32, ..., ENUM, HANDLE
        self.repeated = repeated
        self.xml_name = ""
        self.short_name = ""
        self.ns = ""
        self.min_occurs = 1
        self.max_occurs = 1
        self.hook = False
        self.names = {}  # verb -> whole function name, where the entry's stem does not fit
        self.simple = None  # runtime simple type suffix ("ZelString") for builtins
        self.enum = None  # EnumType
        self.complex = None  # ComplexType
        self.group = None  # Group for GROUP and RECORD members
        self.record = None  # Record for RECORD members
        self.ref = None  # GlobalElement that an element reference names
        self.attribute_ref = None  # GlobalAttribute that an attribute stands for
        self.any_setter = None  # ANY: the setter and writer name ("anySetter"), else the member's own
        self.required = False  # attributes: use="required"
        self.bit = None  # presence bit where required members have none; "ALWAYS" for those
        self.default = None  # attribute default text
        self.group_range = None  # GROUP: (first, end) of the members the nested group fills
        self.optional_context = False  # inside an optional group or a choice of presence bits

    @property
    def ctype(self):
        if self.storage in ("STRING", "RAW"):
            base = "ZelString"
        elif self.storage == "HANDLE":
            base = "ZelSharedPtr"
        elif self.storage == "ENUM":
            base = self.enum.code_ctype if self.enum is not None else "uint32_t"
        elif self.storage == "DATABUFFER":
            base = "ZelDataBuffer"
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
        self.record = None  # the Record this group fills when it is one of its own
        self.owner = None  # the Record whose value the group's value is
        self.particle_ident = ""  # names the group's particle when it is nested
        self.choice_annotation = None
        self.shared_type = None  # another vocabulary's choice type this choice is
        self.group_annotation = None  # name and member of an optional sequence bound as a record


class Record:
    """A unit of its own made from a model group: a type's content part, a choice bound as a choice
    record, or a group that repeats."""

    def __init__(self, cname, kind, group):
        self.cname = cname
        self.kind = kind  # CONTENT or CHOICE
        self.group = group
        self.members = []  # flattened, GROUP placeholders last
        self.unknown = "Unknown enum"
        self.kind_names = []  # choices: the name of each alternative, in code order
        self.first_kind = 1  # choices: the code of the first alternative
        self.codes = None  # choices whose codes leave gaps: the code of each alternative
        self.families = []  # per-alternative function families a choice part offers through its type
        self.unsigned_kind_name = False  # choices: the kind-name lookup takes the code as uint32_t
        self.unsigned_kind = False  # choices: the record holds its code as uint32_t
        self.signed_get_kind = False  # choices: with unsigned_kind, the getter still answers int32_t
        self.kind_enum = None  # choices: the enumeration that the kind getter answers, else int32_t


class EnumType:
    def __init__(self, xsd_name, cname, literals, unknown):
        self.xsd_name = xsd_name
        self.cname = cname
        self.literals = literals
        self.unknown = unknown
        self.unknown_reads_as = None  # the code the parser stores for a text outside the list
        self.member_unknown = None  # what members write for a code outside the list, when not `unknown`
        self.signed = False  # codes held as int32_t rather than uint32_t

    @property
    def code_ctype(self):
        return "int32_t" if self.signed else "uint32_t"


class ComplexType:
    def __init__(self, xsd_name, cname):
        self.xsd_name = xsd_name
        self.cname = cname
        self.attributes = []  # Member
        self.any_attribute = False
        self.content = None  # Group
        self.text = None  # Member for simple or mixed content
        self.mixed = False
        self.text_after_content = False  # mixed text written after the children
        self.base = None  # Member (role BASE) for a type that extends another
        self.base_attributes = False  # the base keeps its own attributes (inheritAttributes false)
        self.records = []  # Record: the content part first, then nested records
        self.groups = []  # every Group, outermost first
        self.omit = set()  # names of unit functions left out
        self.schema = None
        self.attributes_name = cname + "Attributes"
        self.flat_member = None  # a repeated choice held by the type itself
        self.choice_body = False  # the type's body is its one choice record
        self.attributes_in_body = False  # the type's body holds its attributes, without a part around them
        self.content_member = "content"  # the member that holds the content part
        self.optional_content = False  # the content part exists only when the element has content
        self.required_in_content = False  # the content part's bit stands for its required members
        self.any_order = False  # the content sequence is read in any order
        self.any_order_groups = set()  # member names of nested groups read in any order

    @property
    def content_members(self):
        return self.records[0].members if self.records else []

    @property
    def has_attributes(self):
        return bool(self.attributes)

    @property
    def has_content(self):
        return self.content is not None


class GlobalAttribute:
    """An attribute declared once for the types of several vocabularies to refer to."""

    def __init__(self, schema, member):
        self.schema = schema
        self.member = member

    @property
    def use(self):
        return "k%s_%sUse" % (self.schema.prefix, self.member.ident)


class GlobalElement:
    def __init__(self, name, ctype, entry):
        self.schema = None
        self.name = name
        self.type = ctype
        self.entry = entry
        self.short_name = ""
        self.hook = False
        self.names = {}  # verb -> whole function name, where the entry's stem does not fit
        self.simple = None  # a Member template for a global element of simple type (no entry points)
        self.no_namespace = False  # a parse root whose element is in no namespace
        self.entry_points = True  # false: reached only through references, no parse functions
        self.written_only = False  # written inside other content, never read on its own: no cells either
        self.table_name = ""  # the name of the root cell its parses start from, in the routines header


class Schema:
    def __init__(self):
        self.vocabulary = ""
        self.target_ns = ""
        self.qualified = True
        self.prefix = ""
        self.types = []  # ComplexType in schema order
        self.enums = []
        self.elements = []
        self.written_elements = []  # GlobalElement of "elementWriters": writers alone, no tables
        self.simple_elements = []  # global elements of a simple type, for the references of importers
        self.global_attributes = []  # GlobalAttribute, for the attribute references of this and importers
        self.extra_declarations = []
        self.extra_includes = []
        self.imports = []  # Schema of each imported vocabulary
        self.xsd_path = ""  # set for an imported vocabulary
        self.ann = {}  # the annotations, for the emitter's naming options
        self.required_members = False
        self.match_local_names = False


_loaded = {}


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


def _collect_ns_map(path):
    """Namespace prefixes declared in the schema file, for resolving type QNames."""
    ns_map = {}
    for event, item in ET.iterparse(path, events=("start-ns",)):
        prefix, uri = item
        ns_map.setdefault(prefix, uri)
    return ns_map


def expand_includes(root, base_dir, ns_map, target_ns, seen):
    """The schema with each xs:include replaced by the included schema's declarations, so that one
    schema file can serve vocabularies with different annotations. Imports keep working from here."""
    out = ET.Element(root.tag, root.attrib)
    for child in root:
        if child.tag == "{%s}import" % XS and child.get("schemaLocation"):
            child = copy.copy(child)
            child.set("schemaLocation", os.path.normpath(os.path.join(base_dir, child.get("schemaLocation"))))
        if child.tag != "{%s}include" % XS:
            out.append(child)
            continue
        path = os.path.normpath(os.path.join(base_dir, child.get("schemaLocation", "")))
        if path in seen or not os.path.isfile(path):
            raise SchemaError("cannot include %s" % child.get("schemaLocation"))
        seen.add(path)
        included = ET.parse(path).getroot()
        if included.get("targetNamespace", target_ns) != target_ns:
            raise SchemaError("%s declares another namespace" % child.get("schemaLocation"))
        for prefix, uri in _collect_ns_map(path).items():
            ns_map.setdefault(prefix, uri)
        for inner in expand_includes(included, os.path.dirname(path), ns_map, target_ns, seen):
            out.append(inner)
    return out


def load(xsd_path, annotations_path=None, vocabulary=""):
    annotations = {}
    if annotations_path:
        with open(annotations_path, encoding="utf-8") as f:
            annotations = json.load(f)
    return build(ET.parse(xsd_path).getroot(), _collect_ns_map(xsd_path), annotations, vocabulary,
                 os.path.dirname(os.path.abspath(xsd_path)))


def load_import(xsd_path):
    """An imported vocabulary: <Name>/<Name>.xsd with its annotations beside it, read once."""
    path = os.path.abspath(xsd_path)
    if path not in _loaded:
        if not os.path.exists(path):
            raise SchemaError("imported schema %s does not exist" % xsd_path)
        _loaded[path] = None  # an import cycle meets this and is refused
        vocabulary = os.path.splitext(os.path.basename(path))[0]
        annotations = os.path.join(os.path.dirname(path), vocabulary + ".annotations.json")
        _loaded[path] = load(path, annotations if os.path.exists(annotations) else None, vocabulary)
        _loaded[path].xsd_path = path
    if _loaded[path] is None:
        raise SchemaError("schemas import each other: %s" % xsd_path)
    return _loaded[path]


def loads(xsd_text, annotations=None, vocabulary="Test", base_dir="."):
    """For tests: the same from text."""
    import io

    ns_map = {}
    for event, item in ET.iterparse(io.BytesIO(xsd_text.encode("utf-8")), events=("start-ns",)):
        ns_map.setdefault(item[0], item[1])
    return build(ET.fromstring(xsd_text), ns_map, annotations or {}, vocabulary, base_dir)


class _Builder:
    def __init__(self, root, ns_map, annotations, vocabulary, base_dir):
        self.root = root
        self.ns_map = ns_map
        self.ann = annotations
        self.base_dir = base_dir
        self.schema = Schema()
        self.schema.vocabulary = vocabulary
        self.schema.prefix = annotations.get("typePrefix", "Zel" + vocabulary)
        self.complex_nodes = {}
        self.simple_nodes = {}
        self.types_by_name = {}
        self.enums_by_name = {}
        self.elements_by_name = {}
        self.imports = {}  # namespace -> Schema
        self.filled = set()
        self.short_names = annotations.get("shortNames", {})
        self.hooks = set(annotations.get("hookPoints", []))
        for name in self.hooks:
            if not isinstance(name, str):
                raise SchemaError("hookPoints lists element names")
        if annotations.get("attributesMember", "attributes") in ("content", "allocator", "base", ""):
            raise SchemaError("attributesMember names a member of its own")
        self.inherit_attributes = annotations.get("inheritAttributes", True)
        if not isinstance(self.inherit_attributes, bool) and self.inherit_attributes != "none":
            raise SchemaError("inheritAttributes is true, false or \"none\"")
        self.keep_case = bool(annotations.get("keepMemberCase", False))
        self.required_members = bool(annotations.get("requiredMembers", False))
        self.group_records = bool(annotations.get("optionalGroupRecords", False))
        self.required_group_records = bool(annotations.get("requiredGroupRecords", False))
        self.any_member = annotations.get("anyMember", "any")
        self.schema.ann = annotations
        self.schema.required_members = self.required_members
        self.schema.match_local_names = bool(annotations.get("matchLocalNames", False))

    def ident(self, name):
        return identifier(name, self.keep_case)

    def type_option(self, t, key, default=None):
        """A key that a type's own annotation may give apart from the vocabulary's."""
        return self.ann.get("types", {}).get(t.xsd_name, {}).get(key, self.ann.get(key, default))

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
        root = self.root = expand_includes(root, self.base_dir, self.ns_map, s.target_ns, set())
        for child in root:
            if not isinstance(child.tag, str):
                continue
            t = self.tag(child)
            if t == "complexType":
                self.complex_nodes[child.get("name")] = child
            elif t == "simpleType":
                self.simple_nodes[child.get("name")] = child
            elif t == "import":
                self.import_schema(child)
            elif t in ("element", "annotation", "attribute"):
                pass
            else:
                raise SchemaError("unsupported top-level construct xs:%s" % t)
        # Anonymous types of global elements are named after the element.
        for child in root:
            if isinstance(child.tag, str) and self.tag(child) == "element" and child.get("type") is None:
                inner = child.find("{%s}complexType" % XS)
                if inner is None:
                    if child.find("{%s}simpleType" % XS) is None:
                        raise SchemaError("global element %s has no type" % child.get("name"))
                    continue
                self.complex_nodes[capital(identifier(child.get("name")))] = inner
        for name in self.simple_nodes:
            self.enum(name)
        # XML Schema qualifies every global attribute of a namespace, while documents write these
        # unprefixed: the annotations declare them, and the schema keeps local declarations.
        for name, type_name in self.ann.get("globalAttributes", {}).items():
            m = Member(self.ident(name), "ATTRIBUTE", "STRING")
            m.xml_name = name
            self.resolve_simple(m, type_name, "global attribute " + name)
            if m.storage == "HANDLE":
                raise SchemaError("global attribute %s: attributes are simple" % name)
            s.global_attributes.append(GlobalAttribute(s, m))
        # Types and global elements first by name so that members can refer to ones declared later.
        for name in self.complex_nodes:
            ann = self.ann.get("types", {}).get(name, {})
            t = ComplexType(name, ann.get("name", s.prefix + capital(identifier(name))))
            # A type may name its attribute part apart, after the one member it holds.
            t.attributes_name = t.cname + ann.get("attributesSuffix", self.ann.get("attributesSuffix", "Attributes"))
            # A type whose own name ends where a member type's begins names its content part apart.
            t.content_name = t.cname + ann.get("contentSuffix", "Content")
            t.any_order = bool(ann.get("anyOrder", False))
            t.any_order_groups = set(ann.get("anyOrderGroups", []))
            t.schema = s
            self.types_by_name[name] = t
            s.types.append(t)
        entries = self.ann.get("elements", {})
        for child in root:
            if isinstance(child.tag, str) and self.tag(child) == "element":
                name = child.get("name")
                simple = None
                if child.get("type"):
                    builtin = self.qname(child.get("type"))[0] == XS
                    found = None if builtin else self.lookup(child.get("type"), "complex")
                    if found is None:
                        # A simple global element: references to it bind as simple members.
                        simple = Member(self.ident(name), "ELEMENT", "STRING")
                        self.resolve_simple(simple, child.get("type"), name)
                else:
                    found = self.types_by_name.get(capital(identifier(name)))
                    if found is None:
                        simple = Member(self.ident(name), "ELEMENT", "STRING")
                        self.inline_simple(simple, child, "", name)
                entry = entries.get(name, {}).get("entry", s.prefix + capital(identifier(name)))
                g = GlobalElement(name, found, entry)
                g.names = dict(entries.get(name, {}).get("names", {}))
                g.entry_points = bool(entries.get(name, {}).get("entryPoints", True))
                g.table_name = str(entries.get(name, {}).get("tableName", ""))
                g.simple = simple
                g.schema = s
                g.short_name = self.short_names.get(name, "")
                g.hook = name in self.hooks
                self.elements_by_name[name] = g
                if simple is None:
                    s.elements.append(g)
                else:
                    s.simple_elements.append(g)
        for name in self.complex_nodes:
            self.fill_named(name)
        leaves_empty = self.ann.get("failedStoreLeavesEmpty", [])
        if not isinstance(leaves_empty, list):
            raise SchemaError("failedStoreLeavesEmpty: a list of type names")
        for name in leaves_empty:
            if name not in self.complex_nodes:
                raise SchemaError("failedStoreLeavesEmpty: %s is not a complex type of this schema" % name)
        self.parse_roots()
        self.subset()
        names = set()
        for t in s.types:
            own = [] if t.choice_body else [t.cname] if t.attributes_in_body else [t.cname, t.attributes_name]
            for n in own + [r.cname for r in t.records]:
                if n in names:
                    raise SchemaError("two units are named %s" % n)
                names.add(n)
        return s

    def parse_roots(self):
        """Entry points for types that no global element names: {"Type": {"element": .., "entry": ..}}; under
        "elementWriters" the same shape names elements that are only ever written inside other content."""
        for key in ("parseRoots", "elementWriters"):
            written = key == "elementWriters"
            if written and self.ann.get(key) and not self.ann.get("documentNs"):
                raise SchemaError("elementWriters: the element writers are documentNs' SerializeNs")
            for name, a in self.ann.get(key, {}).items():
                t = self.types_by_name.get(name)
                if t is None or not isinstance(a, dict) or "element" not in a:
                    raise SchemaError("%s: %s is not a complex type with an element name" % (key, name))
                entry = a.get("entry", self.schema.prefix + capital(identifier(a["element"])))
                g = GlobalElement(a["element"], t, entry)
                g.schema = self.schema
                g.short_name = self.short_names.get(a["element"], "")
                if written:
                    g.entry_points, g.written_only = False, True
                    self.schema.written_elements.append(g)
                else:
                    g.no_namespace = bool(a.get("noNamespace"))
                    self.schema.elements.append(g)
        read = {g.entry for g in self.schema.elements}
        for g in self.schema.written_elements:
            if g.entry in read:
                raise SchemaError("elementWriters: %s is a parse root already, with its writers" % g.entry)

    def subset(self):
        """Only the listed types and what they need, when the annotations list some."""
        only = self.ann.get("only")
        if only is None:
            return
        s = self.schema
        wanted, enums = set(), set()
        todo = []
        for name in only:
            if name not in self.types_by_name:
                raise SchemaError("only: %s is not a complex type of this schema" % name)
            todo.append(self.types_by_name[name])
        while todo:
            t = todo.pop()
            if t in wanted or t.schema is not s:
                continue
            wanted.add(t)
            members = list(t.attributes) + [m for r in t.records for m in r.members]
            members += [x for x in (t.base, t.text) if x is not None]
            for m in members:
                if m.complex is not None:
                    todo.append(m.complex)
                if m.enum is not None:
                    enums.add(m.enum)
        s.types = [t for t in s.types if t in wanted]
        s.enums = [e for e in s.enums if e in enums]
        s.elements = [g for g in s.elements if g.type in wanted]
        s.written_elements = [g for g in s.written_elements if g.type in wanted]

    def import_schema(self, node):
        ns, location = node.get("namespace"), node.get("schemaLocation")
        if not ns or not location:
            raise SchemaError("xs:import needs a namespace and a schemaLocation")
        other = load_import(os.path.join(self.base_dir, location))
        if other.target_ns != ns:
            raise SchemaError("%s declares namespace %s, not %s" % (location, other.target_ns, ns))
        self.imports[ns] = other
        self.schema.imports.append(other)

    def qname(self, qname):
        """(namespace, local part) of a QName; an unprefixed one without a default namespace is ours."""
        prefix, local = qname.split(":", 1) if ":" in qname else ("", qname)
        if prefix and prefix not in self.ns_map:
            raise SchemaError("undeclared prefix in %s" % qname)
        return self.ns_map.get(prefix, self.schema.target_ns), local

    def lookup(self, qname, kind):
        """A type ("complex" or "simple") or global element ("element") of this schema or an import."""
        ns, local = self.qname(qname)
        if ns == self.schema.target_ns or (ns == "" and ":" not in qname):
            if kind == "complex":
                return self.types_by_name.get(local)
            if kind == "simple":
                return self.enum(local) if local in self.simple_nodes else None
            return self.elements_by_name.get(local)
        other = self.imports.get(ns)
        if other is None:
            raise SchemaError("%s is in namespace %s, which is not imported" % (qname, ns))
        if kind == "complex":
            return next((t for t in other.types if t.xsd_name == local), None)
        if kind == "simple":
            return next((e for e in other.enums if e.xsd_name == local), None)
        return next((e for e in other.elements + other.simple_elements if e.name == local), None)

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
        return self.add_enum(name, ann.get("name", self.schema.prefix + capital(identifier(name))), literals, ann)

    def add_enum(self, key, cname, literals, ann):
        """An enumeration, named or anonymous, with what its annotation says of codes outside the list."""
        e = EnumType(key, cname, literals, ann.get("unknown", "ERROR!"))
        if "unknownReadsAs" in ann:
            if ann["unknownReadsAs"] not in literals:
                raise SchemaError("%s: unknownReadsAs names none of its literals" % key)
            e.unknown_reads_as = literals.index(ann["unknownReadsAs"])
        e.member_unknown = ann.get("memberUnknownName")
        if ann.get("signed"):
            # Only the value operation set and the two lookups know the signed code; the other
            # enumeration forms hand codes to the runtime by uint32_t address.
            other = [k for k in SIGNED_ENUM_REFUSES if self.ann.get(k)]
            if self.ann.get("enumFunctions") != "values" or other:
                raise SchemaError("%s: a signed enumeration needs enumFunctions \"values\" and none of %s"
                                  % (key, ", ".join(other or SIGNED_ENUM_REFUSES)))
            e.signed = True
        self.enums_by_name[key] = e
        self.schema.enums.append(e)
        return e

    def inline_simple(self, member, node, owner, name):
        """A member without a type attribute: an anonymous simple type, xs:string without one."""
        inner = node.find("{%s}simpleType" % XS)
        if inner is None:
            member.storage, member.simple = "STRING", "ZelString"
            return
        restriction = inner.find("{%s}restriction" % XS)
        if restriction is None:
            raise SchemaError("%s/%s: only restrictions are supported" % (owner, name))
        literals = [e.get("value") for e in restriction.findall("{%s}enumeration" % XS)]
        if not literals:
            self.resolve_simple(member, restriction.get("base"), "%s/%s" % (owner, name))
            return
        # Named after its owner and member, and annotated under that name.
        key = (capital(identifier(owner)) if owner else "") + capital(identifier(name))
        if key in self.enums_by_name or key in self.simple_nodes:
            raise SchemaError("%s/%s: its enumeration would be named %s like another" % (owner, name, key))
        ann = self.ann.get("enums", {}).get(key, {})
        e = self.add_enum(key, ann.get("name", self.schema.prefix + key), literals, ann)
        member.storage = "ENUM"
        member.enum = e

    def resolve_simple(self, member, qname, where):
        """Sets the member's storage from a type name."""
        ns, local = self.qname(qname)
        if ns == XS:
            if local == "anyType" and member.role == "ELEMENT":
                # Kept as the raw XML of the element's content.
                member.storage, member.simple = "RAW", "AnyType"
                return
            if local not in BUILTINS:
                raise SchemaError("%s: unsupported built-in type xs:%s" % (where, local))
            member.storage, member.simple, _ = BUILTINS[local]
            if local == "boolean" and self.ann.get("booleanAnyCase"):
                member.simple = "ZelBoolAnyCase"
            if local == "unsignedInt" and self.ann.get("unsignedAutoBase"):
                member.simple = "ZelUintCBase" if self.ann["unsignedAutoBase"] == "checked" else "ZelUintAutoBase"
            if local == "unsignedShort" and self.ann.get("unsignedShortAutoBase"):
                if self.ann["unsignedShortAutoBase"] != "checked":
                    raise SchemaError("%s: unsignedShortAutoBase is only \"checked\"" % where)
                member.simple = "ZelUint16CBase"
            if member.storage == "DATABUFFER" and member.repeated:
                raise SchemaError("%s: a repeated xs:base64Binary is not supported" % where)
            return
        e = self.lookup(qname, "simple")
        if isinstance(e, tuple):
            self.resolve_simple(member, e[1], where)
            return
        if e is not None:
            member.storage = "ENUM"
            member.enum = e
            return
        t = self.lookup(qname, "complex")
        if t is not None:
            member.storage = "HANDLE"
            member.complex = t
            return
        raise SchemaError("%s: unknown type %s" % (where, qname))

    def fill_named(self, name):
        if name in self.filled:
            return
        self.filled.add(name)
        self.fill(self.types_by_name[name], self.complex_nodes[name])

    def fill(self, t, node):
        ann = self.ann.get("types", {}).get(t.xsd_name, {})
        t.omit.update(ann.get("omit", []))
        used = set()
        body = node
        simple = node.find("{%s}simpleContent" % XS)
        complex_ = node.find("{%s}complexContent" % XS)
        if simple is not None:
            ext = simple.find("{%s}extension" % XS)
            if ext is None:
                raise SchemaError("%s: simple content must be an extension" % t.xsd_name)
            text = Member(self.ann.get("textMember", "text"), "TEXT", "STRING")
            self.resolve_simple(text, ext.get("base"), t.xsd_name)
            if text.storage in ("HANDLE", "DATABUFFER"):
                raise SchemaError("%s: simple content must extend a simple type other than base64Binary"
                                  % t.xsd_name)
            t.text = text
            body = ext
        elif complex_ is not None:
            ext = complex_.find("{%s}extension" % XS)
            if ext is None:
                raise SchemaError("%s: complex content must be an extension" % t.xsd_name)
            base = self.lookup(ext.get("base"), "complex")
            if base is None:
                raise SchemaError("%s: the base %s is not a complex type" % (t.xsd_name, ext.get("base")))
            if base.schema is self.schema:
                if base is t:
                    raise SchemaError("%s extends itself" % t.xsd_name)
                self.fill_named(base.xsd_name)
            m = Member(self.unique(ann.get("baseMember", "base"), used), "BASE", "HANDLE")
            m.complex = base
            if base.attributes_in_body:
                raise SchemaError("%s: the base %s keeps its attributes in its body" % (t.xsd_name, base.xsd_name))
            t.base = m
            if self.inherit_attributes == "none":
                pass  # the base's attributes are not on the derived element at all
            elif self.inherit_attributes:
                # The derived element carries the base's attributes as its own.
                for a in self.inherited_attributes(base):
                    copied = copy.copy(a)
                    copied.ident = self.unique(a.ident, used)
                    t.attributes.append(copied)
            else:
                # The base keeps them in its own attribute part; they stand on the derived element.
                t.base_attributes = True
            if complex_.get("mixed") == "true":
                t.mixed = True
            body = ext
        if node.get("mixed") == "true":
            t.mixed = True
        if t.mixed:
            if t.text is not None:
                raise SchemaError("%s: mixed simple content" % t.xsd_name)
            t.text = Member(self.ann.get("textMember", "text"), "TEXT", "STRING")
            t.text.simple = "ZelString"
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
            elif tag in ("annotation", "simpleContent", "complexContent"):
                pass
            else:
                raise SchemaError("%s: unsupported construct xs:%s" % (t.xsd_name, tag))
        for name in ann.get("unparsed", []):
            # With its own setter name the element wildcard no longer takes the name from the attribute.
            taken = {a.ident for a in t.attributes} if self.type_option(t, "anySetter") else used
            m = Member(self.unique(self.ident(name), taken), "UNPARSED", "RAW")
            m.xml_name = name
            t.attributes.append(m)
        if ann.get("textAfterContent"):
            if not t.mixed:
                raise SchemaError("%s: textAfterContent needs mixed content" % t.xsd_name)
            t.text_after_content = True
        if t.content is not None:
            self.bind_records(t, ann, used)
        elif ann.get("choiceInContent"):
            raise SchemaError("%s: choiceInContent needs a single choice as the whole content" % t.xsd_name)
        if self.required_members:
            self.number_bits(t.attributes, lambda m: m.role == "ATTRIBUTE" and m.required)
        self.rename_members(t, ann.get("members", {}))
        if ann.get("attributesInBody"):
            # Nothing but attributes: they sit in the type's body as an attribute part would hold them.
            if not t.attributes or t.content is not None or t.text is not None or t.base is not None or \
                    t.base_attributes or t.mixed:
                raise SchemaError("%s: attributesInBody needs attributes and nothing else" % t.xsd_name)
            if any(m.default is not None for m in t.attributes):
                raise SchemaError("%s: attributesInBody keeps no attribute defaults" % t.xsd_name)
            t.attributes_in_body = True

    def rename_members(self, t, renames):
        """Members named otherwise than their element or attribute; choices rename their own."""
        if not renames:
            return
        members = list(t.attributes) + [m for r in t.records if r.kind != "CHOICE" for m in r.members]
        taken = {m.ident for m in members}
        # "attributeSetters" names the type's setters of an attribute apart, so that the attribute may take
        # the name of a content member: the two live in different parts.
        own_setters = self.ann.get("types", {}).get(t.xsd_name, {}).get("attributeSetters", {})
        for old, new in renames.items():
            found = [m for m in members if m.ident == old and m.role != "GROUP"]
            if not found:
                raise SchemaError("%s: members renames %s, which the type does not have" % (t.xsd_name, old))
            shared = new in own_setters and all(m in t.attributes and not m.required for m in found) and \
                not any(m.ident == new for m in t.attributes)
            if new in taken and not shared:
                raise SchemaError("%s: members renames %s to %s, which is taken" % (t.xsd_name, old, new))
            taken.discard(old)
            taken.add(new)
            for m in found:
                m.ident = new
                if m.role == "RECORD":
                    m.group.particle_ident = new

    def inherited_attributes(self, base):
        return [a for a in base.attributes if a.role == "ATTRIBUTE"]

    def bind_records(self, t, ann, used):
        choices = ann.get("choices", [])
        if not isinstance(choices, list):
            raise SchemaError("%s: choices lists the type's choices in schema order" % t.xsd_name)
        choice_groups = [g for g in t.groups if g.kind == "choice"]
        if len(choices) > len(choice_groups):
            raise SchemaError("%s: %d choice annotations for %d choices" % (t.xsd_name, len(choices),
                                                                          len(choice_groups)))
        for g, a in zip(choice_groups, choices):
            if a is not None and a is not False:
                g.choice_annotation = a if isinstance(a, dict) else {}
                wildcards = [m for m in g.items if getattr(m, "role", "") == "ANY"]
                if g.choice_annotation.get("fallback") and (len(wildcards) != 1 or wildcards[0].max_occurs != 1):
                    raise SchemaError("%s: a fallback choice has one single xs:any alternative" % t.xsd_name)
                if g.choice_annotation.get("fallbackExcept") and not wildcards:
                    raise SchemaError("%s: fallbackExcept needs an xs:any alternative" % t.xsd_name)
        groups = ann.get("groups", [])
        record_sequences = [g for g in t.groups if g is not t.content and self.sequence_record(g)]
        if groups and (not isinstance(groups, list) or len(groups) > len(record_sequences) or
                       not (self.group_records or self.required_group_records)):
            raise SchemaError("%s: groups names the type's nested sequences that are records, in schema order "
                              "(with optionalGroupRecords or requiredGroupRecords)" % t.xsd_name)
        for g, a in zip(record_sequences, groups):
            g.group_annotation = a or None
        root = t.content
        t.schema_root = root
        self.counters = {}
        t.content_member = ann.get("contentMember", "content")
        if ann.get("optionalContent"):
            if root.min_occurs != 0 or not self.required_members:
                raise SchemaError("%s: optionalContent needs an optional content model and requiredMembers"
                                  % t.xsd_name)
            t.optional_content = True
        if ann.get("requiredInOptionalContent"):
            # Once the content part exists its required children do too: its own bit says so, and the
            # record's bits are left to the optional ones.
            if not t.optional_content or root.kind == "choice":
                raise SchemaError("%s: requiredInOptionalContent needs optionalContent over a sequence or all"
                                  % t.xsd_name)
            t.required_in_content = True
        if ann.get("choiceBody"):
            # The type is its choice record: kind, alternative, allocator, with no part around it.
            if root.kind != "choice" or root.max_occurs != 1 or t.attributes or t.base or t.text:
                raise SchemaError("%s: choiceBody needs a single choice as the whole content and nothing else"
                                  % t.xsd_name)
            root.choice_annotation = dict(root.choice_annotation or {}, name=t.cname)
            t.choice_body = True
        if ann.get("choiceInContent"):
            # The content part is a record of one member, the handle of the choice record.
            if root.kind != "choice" or root.max_occurs != 1 or t.choice_body or t.optional_content:
                raise SchemaError("%s: choiceInContent needs a single choice as the whole content, without "
                                  "choiceBody or optionalContent" % t.xsd_name)
            if root.choice_annotation is None:
                root.choice_annotation = {}
            wrapper = Group("sequence", 1, 1)
            wrapper.items = [root]
            wrapper.index = len(t.groups)
            t.groups.insert(0, wrapper)
            t.content = root = wrapper
        if root.max_occurs > 1 and root.kind == "choice" and self.ann.get("flatChoiceContent"):
            # The type holds the vector of choice records itself, without a content part around it.
            a = root.choice_annotation or {}
            r = self.record(t, root, "CHOICE", t.cname + "ContentChoice")
            m = Member(self.unique(a.get("member", "choice"), used), "RECORD", "HANDLE", True)
            m.min_occurs, m.max_occurs = root.min_occurs, root.max_occurs
            m.record, m.group = r, root
            t.flat_member = m
            self.fill_record(t, r, used)
            return
        if root.max_occurs > 1:
            # A repeated content model is a record of its own inside a content part of one member.
            wrapper = Group("sequence", 1, 1)
            wrapper.items = [root]
            wrapper.index = len(t.groups)
            t.groups.insert(0, wrapper)
            t.content = root = wrapper
        kind = "CHOICE" if root.kind == "choice" and root.choice_annotation is not None else "CONTENT"
        content = self.record(t, root, kind, t.content_name)
        self.fill_record(t, content, used)

    def record(self, t, g, kind, default_name):
        a = g.choice_annotation or g.group_annotation or {}
        r = Record(a.get("name", default_name), kind, g)
        r.unknown = a.get("unknown", "Unknown enum")
        r.first_kind = a.get("first", 1)
        if not isinstance(r.first_kind, int) or r.first_kind < 1:
            raise SchemaError("%s: a choice's first code is a number above 0, the code of nothing" % t.xsd_name)
        r.unsigned_kind_name = a.get("unsignedKindName", False)
        if not isinstance(r.unsigned_kind_name, bool):
            raise SchemaError("%s: unsignedKindName is true or false" % t.xsd_name)
        r.unsigned_kind = a.get("unsignedKind", False)
        if not isinstance(r.unsigned_kind, bool):
            raise SchemaError("%s: unsignedKind is true or false" % t.xsd_name)
        r.signed_get_kind = a.get("signedGetKind", False)
        if not isinstance(r.signed_get_kind, bool):
            raise SchemaError("%s: signedGetKind is true or false" % t.xsd_name)
        if r.signed_get_kind and not r.unsigned_kind:
            raise SchemaError("%s: signedGetKind goes with unsignedKind" % t.xsd_name)
        r.kind_enum = a.get("kindEnum")
        if r.kind_enum is not None and not (isinstance(r.kind_enum, str)
                                            and re.fullmatch(r"[A-Za-z_][0-9A-Za-z_]*", r.kind_enum)):
            raise SchemaError("%s: kindEnum is the name of the kind enumeration" % t.xsd_name)
        g.record = r
        g.owner = r
        t.records.append(r)
        return r

    def sequence_record(self, g):
        """A nested sequence kept as a record of its own by optionalGroupRecords or requiredGroupRecords."""
        if g.kind != "sequence":
            return False
        if g.min_occurs == 0:
            return self.group_records
        return self.required_group_records and g.max_occurs == 1

    def nested_record(self, t, g, used, in_choice):
        """The record member of a nested group that is a record of its own, else None."""
        is_choice_record = g.kind == "choice" and (g.choice_annotation is not None or g.max_occurs > 1 or in_choice)
        if not (is_choice_record or g.max_occurs > 1 or in_choice or self.sequence_record(g)):
            return None
        kind = "CHOICE" if is_choice_record else "CONTENT"
        word = "Choice" if kind == "CHOICE" else "Group"
        n = self.counters.get(word, 0) + 1
        self.counters[word] = n
        default = "%sContent%s%s" % (t.cname, word, "" if n == 1 else n)
        a = g.choice_annotation or g.group_annotation or {}
        if kind == "CHOICE" and a.get("type"):
            return self.shared_choice(t, g, a, used)
        default = self.ann.get("recordNames", {}).get(default, default)
        r = self.record(t, g, kind, default)
        m = Member(self.unique(a.get("member", word.lower()), used), "RECORD", "HANDLE", g.max_occurs > 1)
        m.min_occurs, m.max_occurs = g.min_occurs, g.max_occurs
        m.record = r
        m.group = g
        g.particle_ident = m.ident
        self.fill_record(t, r, used)
        return m

    def shared_choice(self, t, g, a, used):
        """A nested choice that is another vocabulary's choice type ("type": "p:Name"), held as that
        type's value and read through its tables, so that both vocabularies share one value."""
        other = self.lookup(a["type"], "complex")
        if other is None or not other.choice_body or other.schema is self.schema:
            raise SchemaError("%s: choice type %s is no choiceBody type of an imported vocabulary"
                              % (t.xsd_name, a["type"]))
        theirs = [(m.ns, m.xml_name) for m in other.records[0].members]
        ours = [(getattr(i, "ns", None), getattr(i, "xml_name", None)) for i in g.items]
        if ours != theirs or g.max_occurs != 1:
            raise SchemaError("%s: the choice is not the alternatives of %s, once" % (t.xsd_name, a["type"]))
        m = Member(self.unique(a.get("member", "choice"), used), "RECORD", "HANDLE")
        m.min_occurs, m.max_occurs = g.min_occurs, g.max_occurs
        m.record = other.records[0]
        m.group = g
        g.particle_ident = m.ident
        g.shared_type = other
        # Its descriptors are the other vocabulary's.
        t.groups.remove(g)
        return m

    def fill_record(self, t, r, used):
        members = []
        root_optional = r.group.kind == "choice" or (r is t.records[0] and r.group.min_occurs == 0 and
                                                     not t.required_in_content)
        self.flatten(t, r.group, r, members, used, root_optional)
        r.members = [m for m in members if m.role != "GROUP"] + [m for m in members if m.role == "GROUP"]
        if r.kind == "CHOICE":
            renames = (r.group.choice_annotation or {}).get("rename", {})
            renamed = set()
            for m in r.members:
                if m.ident in renames:
                    m.ident = renames[m.ident]
                    renamed.add(m)
                    if m.role == "RECORD":
                        m.group.particle_ident = m.ident  # the particle is declared under the new name
            a = r.group.choice_annotation or {}
            if a.get("kindNames", "elements") == "members":
                r.kind_names = [m.ident for m in r.members]
            elif a.get("kindNames", "elements") == "elements":
                r.kind_names = [m.xml_name if m.role == "ELEMENT" and m not in renamed else m.ident for m in r.members]
            else:
                raise SchemaError("%s: kindNames is \"elements\" or \"members\"" % r.cname)
            self.choice_codes(r, a)
        elif self.required_members:
            always = set(self.ann.get("types", {}).get(t.xsd_name, {}).get("alwaysMembers", []))
            for m in r.members:
                if m.role == "ELEMENT" and m.xml_name in always:
                    m.min_occurs = max(m.min_occurs, 1)
            self.number_bits(r.members, lambda m: m.min_occurs >= 1 and not m.optional_context)

    def choice_codes(self, r, a):
        """Codes in runs ("codes": [[first, count], ...]) for a choice whose codes leave gaps."""
        runs = a.get("codes")
        families = a.get("families", [])
        unknown = set(families) - set(CHOICE_FAMILIES)
        if unknown:
            raise SchemaError("%s: unknown alternative families %s" % (r.cname, ", ".join(sorted(unknown))))
        r.families = list(families)
        if runs is None:
            return
        if "first" in a:
            raise SchemaError("%s: a choice takes first or codes, not both" % r.cname)
        codes = []
        for run in runs:
            if not (isinstance(run, list) and len(run) == 2 and all(isinstance(x, int) for x in run) and run[1] > 0):
                raise SchemaError("%s: a run of codes is [first code, count]" % r.cname)
            codes.extend(range(run[0], run[0] + run[1]))
        alternatives = [m for m in r.members if m.role != "GROUP"]
        if len(codes) != len(alternatives) or len(alternatives) != len(r.members):
            raise SchemaError("%s: %d codes for %d alternatives" % (r.cname, len(codes), len(alternatives)))
        if codes[0] < 1 or any(b <= a_ for a_, b in zip(codes, codes[1:])) or codes[-1] > 0x7FFFFFFF:
            raise SchemaError("%s: choice codes increase from 1 (0 is nothing)" % r.cname)
        r.codes = codes

    def number_bits(self, members, required):
        """Presence bits for the optional members alone, in schema order."""
        bit = 0
        for m in members:
            if m.role == "GROUP":
                continue
            if required(m):
                m.bit = "ALWAYS"
            else:
                m.bit = bit
                bit += 1

    def flatten(self, t, group, r, out, used, optional):
        for item in group.items:
            if isinstance(item, Group):
                m = self.nested_record(t, item, used, r.kind == "CHOICE")
                if m is not None:
                    m.optional_context = optional
                    out.append(m)
                    continue
                item.owner = r
                m = Member(self.unique("group%d" % item.index, used), "GROUP", "HANDLE")
                m.group = item
                item.particle_ident = m.ident
                out.append(m)
                first = sum(1 for x in out if x.role != "GROUP")
                self.flatten(t, item, r, out, used, optional or item.min_occurs == 0 or item.kind == "choice")
                m.group_range = (first, sum(1 for x in out if x.role != "GROUP"))
            else:
                item.optional_context = optional
                if r.kind == "CHOICE" and item.role == "ANY" and item.max_occurs == 1:
                    item.repeated = False  # a single wildcard is an alternative of its own
                out.append(item)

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
        m = Member(self.unique(self.ident(_local(name)), used), "ATTRIBUTE", "STRING")
        m.xml_name = name
        m.required = node.get("use") == "required"
        m.default = node.get("default")
        if node.get("type"):
            self.resolve_simple(m, node.get("type"), "%s@%s" % (t.xsd_name, name))
        else:
            self.inline_simple(m, node, t.xsd_name, _local(name))
        if m.storage == "HANDLE":
            raise SchemaError("%s@%s: attributes are simple" % (t.xsd_name, name))
        ref = self.ann.get("attributeRefs", {}).get(name)
        if ref is not None:
            m.attribute_ref = self.global_attribute(ref, "%s@%s" % (t.xsd_name, name))
            g = m.attribute_ref.member
            if (g.storage, g.enum, g.simple) != (m.storage, m.enum, m.simple):
                raise SchemaError("%s@%s: the global attribute %s has another type" % (t.xsd_name, name, ref))
        return m

    def global_attribute(self, qname, where):
        ns, local = self.qname(qname)
        if ns == self.schema.target_ns or (ns == "" and ":" not in qname):
            schema = self.schema
        else:
            schema = self.imports.get(ns)
            if schema is None:
                raise SchemaError("%s: %s is in namespace %s, which is not imported" % (where, qname, ns))
        found = next((g for g in schema.global_attributes if g.member.xml_name == local), None)
        if found is None:
            raise SchemaError("%s: unknown global attribute %s" % (where, qname))
        return found

    def group(self, t, node, used):
        g = Group(self.tag(node), _occurs(node, "minOccurs", 1), _occurs(node, "maxOccurs", 1))
        if g.kind == "all" and g.max_occurs > 1:
            raise SchemaError("%s: xs:all with maxOccurs above 1 is not XML Schema 1.0; read a sequence in any "
                              "order with the anyOrder annotation" % t.xsd_name)
        g.index = len(t.groups)
        t.groups.append(g)
        for child in node:
            if not isinstance(child.tag, str):
                continue
            tag = self.tag(child)
            if tag == "element":
                g.items.append(self.element(t, child, used))
            elif tag == "any":
                m = Member(self.unique(self.type_option(t, "anyMember", self.any_member), used), "ANY", "RAW", True)
                m.any_setter = self.type_option(t, "anySetter")
                m.min_occurs = _occurs(child, "minOccurs", 1)
                m.max_occurs = _occurs(child, "maxOccurs", 1)
                # At most one element: one raw string with its presence bit, where callers want no vector.
                m.repeated = not (m.max_occurs == 1 and self.type_option(t, "singleAny", False))
                m.ns = self.schema.target_ns
                g.items.append(m)
            elif tag in ("sequence", "choice", "all"):
                g.items.append(self.group(t, child, used))
            elif tag == "annotation":
                pass
            else:
                raise SchemaError("%s: unsupported particle xs:%s" % (t.xsd_name, tag))
        return g

    def element(self, t, node, used):
        ref = node.get("ref")
        if ref is not None:
            target = self.lookup(ref, "element")
            if target is None:
                raise SchemaError("%s: unknown element reference %s" % (t.xsd_name, ref))
            if target.simple is not None:
                # A simple global element binds like a local element of its type.
                m = copy.copy(target.simple)
                m.ident = self.unique(target.simple.ident, used)
                # Another vocabulary's element keeps its namespace when this one matches local names.
                m.qualified_ref = target.schema is not self.schema
                if self.ann.get("simpleElementRefs") and target.schema is self.schema:
                    # The reference leads to the global element's own particle, as a complex one does.
                    m.ref = target
            else:
                m = Member(self.unique(self.ident(target.name), used), "ELEMENT", "HANDLE")
                m.ref = target
                m.complex = target.type
            m.xml_name = target.name
            m.short_name = self.short_names.get("%s/%s" % (t.xsd_name, target.name), target.short_name)
            m.ns = target.schema.target_ns
            m.min_occurs = _occurs(node, "minOccurs", 1)
            m.max_occurs = _occurs(node, "maxOccurs", 1)
            m.repeated = m.max_occurs > 1
            m.hook = target.name in self.hooks
            return m
        name = node.get("name")
        type_name = node.get("type")
        if type_name is None and node.find("{%s}complexType" % XS) is not None:
            raise SchemaError("%s/%s: name the element's complex type" % (t.xsd_name, name))
        form = node.get("form")
        qualified = form == "qualified" if form else self.schema.qualified
        m = Member(self.unique(self.ident(name), used), "ELEMENT", "STRING")
        m.xml_name = name
        m.short_name = self.short_name(t, name)
        m.ns = self.schema.target_ns if qualified else ""
        m.min_occurs = _occurs(node, "minOccurs", 1)
        m.max_occurs = _occurs(node, "maxOccurs", 1)
        m.repeated = m.max_occurs > 1
        m.hook = name in self.hooks
        if type_name is None:
            self.inline_simple(m, node, t.xsd_name, name)
        else:
            self.resolve_simple(m, type_name, "%s/%s" % (t.xsd_name, name))
        return m

    def short_name(self, t, name):
        """A type-qualified key ("Type/name") before the vocabulary-wide one."""
        return self.short_names.get("%s/%s" % (t.xsd_name, name), self.short_names.get(name, ""))


def build(root, ns_map, annotations, vocabulary, base_dir="."):
    return _Builder(root, ns_map, annotations, vocabulary, base_dir).run()
