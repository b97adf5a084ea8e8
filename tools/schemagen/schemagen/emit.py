"""Writes the C++ of one vocabulary: a header with the bodies and the named functions, and a source
with the unit tables, the descriptor graph and one-line functions over the runtime in xml/."""

import re

from .model import UNBOUNDED, Group, SchemaError, capital, name_hash

XS_NS = "http://www.w3.org/2001/XMLSchema"

WRITER_PARAMS = ("const char* name, const char* prefix, const char* ns, const char* nsInScope, uint32_t options, "
                 "ZelString* output")
WRITER_ARGS = "name, prefix, ns, nsInScope, options, output"


VEC_ = "ZelVector<ZelSharedPtr>* vector"
# The verbs of a vector of handles that a type may name for itself ("vectorVerbs"): each forwards to the
# one generic template, so that a name costs its users a line and no code.
VECTOR_VERBS = {
    "ConstructN": ("ZelVector<ZelSharedPtr>*",
                   VEC_ + ", size_t n, const ZelSharedPtr* value, ZelAllocator* allocator",
                   "return ZelVectorConstructN(vector, n, value, allocator);"),
    "ConstructRange": ("ZelVector<ZelSharedPtr>*",
                       VEC_ + ", const ZelSharedPtr* first, const ZelSharedPtr* last, ZelAllocator* allocator",
                       "return ZelVectorConstructRange(vector, first, last, allocator);"),
    "ConstructCopy": ("ZelVector<ZelSharedPtr>*",
                      "ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source",
                      "return ZelVectorConstructCopy(destination, source);"),
    "Destruct": ("void", VEC_, "ZelVectorDestruct(vector);"),
    "Assign": ("ZelVector<ZelSharedPtr>*",
               "ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source",
               "return ZelVectorAssign(destination, source);"),
    "Swap": ("ZelBool", "ZelVector<ZelSharedPtr>* a, ZelVector<ZelSharedPtr>* b", "return ZelVectorSwap(a, b);"),
    "Reserve": ("ZelBool", VEC_ + ", size_t n", "return ZelVectorReserve(vector, n);"),
    "Insert": ("ZelSharedPtr*", VEC_ + ", ZelSharedPtr* position, const ZelSharedPtr* value",
               "return ZelVectorInsert(vector, position, value);"),
    "InsertN": ("ZelBool", VEC_ + ", ZelSharedPtr* position, size_t n, const ZelSharedPtr* value",
                "return ZelVectorInsertN(vector, position, n, value);"),
    "InsertRange": ("ZelBool", VEC_ + ", ZelSharedPtr* position, const ZelSharedPtr* first, const ZelSharedPtr* last",
                    "return ZelVectorInsertRange(vector, position, first, last);"),
    "Erase": ("ZelSharedPtr*", VEC_ + ", ZelSharedPtr* position", "return ZelVectorErase(vector, position);"),
    "EraseRange": ("ZelSharedPtr*", VEC_ + ", ZelSharedPtr* first, ZelSharedPtr* last",
                   "return ZelVectorEraseRange(vector, first, last);"),
    "Clear": ("void", VEC_, "ZelVectorClear(vector);"),
    "Resize": ("ZelBool", VEC_ + ", size_t n, const ZelSharedPtr* value", "return ZelVectorResize(vector, n, value);"),
    "PushBack": ("ZelBool", VEC_ + ", const ZelSharedPtr* value", "return ZelVectorPushBack(vector, value);"),
    "NoOp": ("void", VEC_, "(void)vector;"),
}


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) > 0x7E:
            out.extend("\\%03o" % b for b in ch.encode("utf-8"))
        else:
            out.append(ch)
    return '"%s"' % "".join(out)


def occurs(n):
    return "ZEL_XSD_UNBOUNDED" if n == UNBOUNDED else "%du" % n


class Unit:
    """A type or one of its parts, as the runtime sees it."""

    def __init__(self, name, kind, members, type_, record=None, optional_presence=False):
        self.name = name
        self.kind = kind  # TYPE, ATTRIBUTES, CONTENT, CHOICE
        self.members = members
        self.type = type_
        self.record = record
        self.optional_presence = optional_presence

    @property
    def has_presence(self):
        if self.kind == "TYPE" and self.type.attributes_in_body:
            # Attributes in the type's body: a word only when one of them may be absent.
            return any(getattr(m, "bit", None) != "ALWAYS" for m in self.members)
        if self.kind == "TYPE":
            # A type whose content part may be absent marks it in a word of its own.
            return any(getattr(m, "bit", None) not in (None, "ALWAYS") for m in self.members)
        if self.optional_presence is True and self.kind != "CHOICE" or \
                self.optional_presence == "attributes" and self.kind == "ATTRIBUTES":
            # Without an optional member the word would never hold a bit.
            return any(getattr(m, "bit", None) != "ALWAYS" for m in self.members if m.role != "GROUP")
        return True

    @property
    def presence_words(self):
        bits = [m.bit for m in self.members if getattr(m, "bit", None) is not None]
        if bits:
            return max(1, (sum(1 for b in bits if b != "ALWAYS") + 31) // 32)
        return max(1, (len(self.members) + 31) // 32)

    def bit_note(self, m):
        bit = getattr(m, "bit", None)
        if bit == "ALWAYS":
            return " /* always */"
        return " /* bit %d */" % (self.members.index(m) if bit is None else bit)


class Emitter:
    def __init__(self, schema, header_path):
        self.s = schema
        self.header_path = header_path
        self.omit = set()
        self.omitted = set()
        self.alias_only = set(schema.ann.get("aliasOnly", []))
        self.alias_only_used = set()
        self.particle_writer_names = {}
        self.unit_function_names = {}
        self.unit_function_decls = {}
        for t in schema.types:
            self.omit |= t.omit
        self.units = []
        optional_presence = schema.ann.get("optionalPresence", False)
        if optional_presence not in (True, False, "attributes"):
            raise SchemaError('optionalPresence is true, false or "attributes", not %r' % (optional_presence,))
        for t in schema.types:
            parts = []
            if t.base is not None:
                parts.append(t.base)
            if t.text is not None:
                parts.append(t.text)
            own = []
            if t.has_attributes and not t.attributes_in_body:
                a = _PartMember(schema.ann.get("attributesMember", "attributes"), t.attributes_name, "ATTRIBUTES")
                own.append(a)
            c = None
            if t.flat_member is not None:
                c = t.flat_member
            elif t.has_content:
                c = _PartMember(t.content_member, t.records[0].cname, "CONTENT")
            if c is not None:
                if t.optional_content:
                    c.bit = 0
                    for p in parts + own:
                        p.bit = "ALWAYS"
                own.append(c)
            own_ann = schema.ann.get("types", {}).get(t.xsd_name, {})
            if own_ann.get("contentFirst", schema.ann.get("contentFirst")):
                own.reverse()
            parts += own
            if t.attributes_in_body:
                parts = list(t.attributes)
            t.parts = parts
            if not t.choice_body:
                self.units.append(Unit(t.cname, "TYPE", parts, t))
            if t.has_attributes and not t.attributes_in_body:
                self.units.append(Unit(t.attributes_name, "ATTRIBUTES", t.attributes, t, None, optional_presence))
            for r in t.records:
                self.units.append(Unit(r.cname, r.kind, r.members, t, r, optional_presence))

    def wanted(self, function, params=None):
        # "name(parameters)", as declared, leaves out that overload alone.
        for key in (function, None if params is None else "%s(%s)" % (function, params)):
            if key in self.omit:
                self.omitted.add(key)
                return False
        return True

    def check_omissions(self):
        unknown = self.omit - self.omitted
        if unknown:
            raise SchemaError("omitted functions that the binding does not have: %s" % ", ".join(sorted(unknown)))
        unknown = self.alias_only - self.alias_only_used
        if unknown:
            raise SchemaError("alias-only functions that the binding does not have: %s" % ", ".join(sorted(unknown)))

    # ---- header ----

    def header(self):
        s = self.s
        guard = "".join(ch if ch.isalnum() else "_" for ch in self.header_path).upper()
        out = []
        w = out.append
        w("/* Generated from schemas/%s by tools/schemagen; do not edit. */" % s.vocabulary)
        w("#ifndef %s" % guard)
        w("#define %s" % guard)
        w("")
        w('#include "xml/ZelXsdBinding.h"')
        if any(m.storage == "DATABUFFER" for u in self.units for m in u.members):
            w('#include "Zel/Os/ZelDataBuffer.h"')
        for other in s.imports:
            w('#include "schemas/%s/ZelSchema%s.h"' % (other.vocabulary, other.vocabulary))
        for inc in s.extra_includes:
            w('#include "%s"' % inc)
        w("")
        w("#define %s %s" % (self.namespace_macro(), c_string(s.target_ns)))
        w("")
        for g in s.global_attributes:
            w("extern const ZelXsdAttributeUseDescriptor %s;" % g.use)
            w("extern const ZelXsdAttributeUseDescriptor* const %sCell;" % g.use)
        for e in s.enums:
            w("typedef %s %s;" % (e.code_ctype, e.cname))
            w("extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_%s;" % e.cname)
            w("extern const ZelXsdTypeReference ZelXsdTypeReference_%s;" % e.cname)
            w("extern const ZelXsdEnumTable k%sEnum;" % e.cname)
            if e.member_unknown is not None:
                # What members and the enumeration's own writer put out for a code outside the list.
                w("extern const ZelXsdEnumTable k%sMemberEnum;" % e.cname)
            get_name, from_string = self.enum_lookups(e)
            w("/* The literal of a code; %s for a code outside the list. */" % c_string(e.unknown))
            w(get_name[1] + ";")
            w("/* Exact match; without one the value is left unchanged and the result is false. */")
            w(from_string[1] + ";")
            for name, decl, body, verb in self.enum_lookup_aliases(e):
                w("inline %s\n{\n    %s\n}" % (decl, body))
            if s.ann.get("enumFunctions"):
                for name, decl, body, verb in self.enum_functions(e):
                    w("inline %s\n{\n    %s\n}" % (decl, body))
            elif s.ann.get("enumContentWriter"):
                for name, decl, body, verb in self.finish([self.enum_content_writer(e)], [(e.cname, "enum")],
                                                          owner=e.xsd_name):
                    w("inline %s\n{\n    %s\n}" % (decl, body))
            w("")
        for u in self.units:
            w("typedef ZelSharedPtr %s;" % u.name)
        for u in self.units:
            if u.kind == "CHOICE" and u.record.kind_enum:
                # The vocabulary defines the enumeration itself; its underlying type has to be the code's.
                w("enum %s : %s;" % (u.record.kind_enum, "uint32_t" if u.record.unsigned_kind else "int32_t"))
        w("")
        for u in self.units:
            w("typedef struct %sBody" % u.name)
            w("{")
            if u.kind == "CHOICE":
                # The runtime reads the code as a 32-bit word either way; only its C type differs.
                w("    %s kind; /* 0 nothing chosen, else the alternative's code */" %
                  ("uint32_t" if u.record.unsigned_kind else "int32_t"))
                w("    union")
                w("    {")
                for i, m in enumerate(u.members):
                    if m.role != "GROUP":
                        w("        %s %s; /* kind %d */" % (m.ctype, m.ident, choice_code(u.record, i)))
                w("    } value;")
                w("    ZelAllocator* allocator;")
            else:
                for m in u.members:
                    if m.role == "GROUP":
                        continue
                    note = "" if u.kind == "TYPE" and not u.type.attributes_in_body else u.bit_note(m)
                    w("    %s %s;%s" % (m.ctype, m.ident, note))
                w("    ZelAllocator* allocator;")
                if u.has_presence:
                    words = u.presence_words
                    w("    uint32_t presence;" if words == 1 else "    uint32_t presence[%d];" % words)
            w("} %sBody;" % u.name)
            w("")
        for t in s.types:
            w("extern const ZelXsdComplexTypeDescriptor k%sType;" % t.cname)
            w("extern const ZelXsdTypeReference k%sTypeRef;" % t.cname)
            if t.choice_body:
                w("extern const ZelXsdModelGroupDescriptor* const k%sGroupCell;" % t.cname)
        for u in self.units:
            w("extern const ZelXsdBindingUnit k%sUnit;" % u.name)
        for g in s.elements:
            out.extend(self.root_cell_declaration(g))
            w("extern ZelXsdRootCell k%sRefCell;" % g.entry)
        for g in self.simple_roots():
            out.extend(self.root_cell_declaration(g))
            if s.ann.get("simpleElementRefs"):
                w("extern ZelXsdRootCell k%sRefCell;" % g.entry)
        w("")
        for u in self.units:
            out.extend(self.unit_declarations(u))
            out.extend(self.particle_names(u))
            w("")
        out.extend(self.writer_family())
        out.extend(self.record_aliases())
        for g in self.entry_elements():
            out.extend(self.entry_declarations(g))
            w("")
        if s.extra_declarations:
            w("/* Written by hand beside the schema. */")
            out.extend(s.extra_declarations)
            w("")
        w("#endif")
        return "\n".join(out) + "\n"

    def enum_functions(self, e):
        """The operation set of an enumeration value, a uint32_t code."""
        c = e.cname
        t = "&k%sEnum" % c
        # A default code names no literal, so that it never reads as the first one; lenient
        # enumerations start at the first literal.
        start = ("0" if self.s.ann.get("lenientEnums") else
                 "%du" % e.unknown_reads_as if e.unknown_reads_as is not None else "ZEL_XSD_ENUM_UNKNOWN")
        fns = [(c + "ConstructDefault", "uint32_t*", "uint32_t* value", "*value = %s;\n    return value;" % start),
               (c + "ConstructCopy", "uint32_t*", "uint32_t* destination, const uint32_t* source",
                "*destination = *source;\n    return destination;"),
               (c + "Assign", "uint32_t*", "uint32_t* destination, const uint32_t* source",
                "*destination = *source;\n    return destination;"),
               (c + "Destruct", "void", "uint32_t* value", "(void)value;"),
               (c + "ToString", "const char*", "uint32_t value", "return ZelXsdEnumGetName(%s, value);" % t),
               (c + "Validate", "ZelBool", "const char* text",
                "uint32_t code;\n    return text != NULL && ZelXsdEnumFromString(%s, text, &code);" % t),
               (c + "Serialize", "ZelBool", self.enum_code_param() + ", " + WRITER_PARAMS,
                "return ZelXsdWriteEnum(%s, %s, %s);" % (self.member_enum_of(e), self.enum_code_arg(), WRITER_ARGS))]
        if self.s.ann.get("enumFunctions") == "values":
            # Values of a model that copies every member alike: nothing to build, share or free.
            v = e.code_ctype
            copy = ("%s*" % v, "%s* destination, const %s* source" % (v, v), "*destination = *source;\n    return destination;")
            fns = [(c + "ConstructDefault", "%s*" % v, "%s* value, ZelAllocator* allocator" % v,
                    "(void)allocator;\n    return value;"), (c + "ConstructCopy",) + copy, (c + "Assign",) + copy,
                   (c + "ConstructDeepCopy",) + copy, (c + "Destruct", "void", "%s* value" % v, "(void)value;"),
                   (c + "MakeExclusive", "ZelBool", "%s* value" % v, "(void)value;\n    return ZEL_TRUE;")]
        elif self.s.ann.get("enumValueForms"):
            # The text check a simple type's record names: every text passes, as the parser's does.
            fns[5] = (c + "Validate", "ZelBool", "const char* text", "(void)text;\n    return ZEL_TRUE;")
        if self.s.ann.get("enumDefaultUntouched") and self.s.ann.get("enumFunctions") != "values":
            # The construct hook of a cell that the parser or a setter fills.
            fns[0] = (c + "ConstructDefault", "uint32_t*", "uint32_t* value", "return value;")
            if self.s.ann.get("enumDefaultAllocator"):
                fns[0] = (c + "ConstructDefault", "uint32_t*", "uint32_t* value, ZelAllocator* allocator",
                          "(void)allocator;\n    return value;")
        if self.s.ann.get("lenientEnums") and self.s.ann.get("enumFunctions") != "values":
            fns[4] = (c + "ToString", "const char*", "uint32_t value",
                      "return value < k%sEnum.count ? k%sEnum.literals[value] : %s;" % (c, c, c_string(e.unknown)))
            fns[5] = (c + "Validate", "ZelBool", "const char* text", "(void)text;\n    return ZEL_TRUE;")
            if self.s.ann.get("enumFromStringVoid") and not self.s.ann.get("enumFromStringPointer"):
                # A conversion whose callers never read its answer; the C-string form still answers.
                fns.append((c + "FromString", "void", "uint32_t* value, const ZelString* text",
                            "ZelXsdEnumFromString(%s, ZelStringCStr(text), value);" % t))
            elif not self.s.ann.get("enumFromStringPointer"):
                fns.append((c + "FromString", "ZelBool", "uint32_t* value, const ZelString* text",
                            "return ZelXsdEnumFromString(%s, ZelStringCStr(text), value);" % t))
            fns.append((c + "AppendName", "ZelString*", "uint32_t value, ZelString* output",
                        "return value < k%sEnum.count && ZelStringAppendCStr(output, k%sEnum.literals[value]) ? output "
                        ": NULL;" % (c, c)))
        if self.s.ann.get("enumValueForms"):
            # Called through a simple type's records: an allocator that is not used, a text as a
            # ZelString that leaves the value alone when it is not listed, a hook that lets every text pass.
            if self.s.ann.get("enumFunctions") != "values":
                fns.append((c + "ConstructDefault", "uint32_t*", "uint32_t* value, ZelAllocator* allocator",
                            "(void)allocator;\n    return value;" if self.s.ann.get("enumDefaultUntouched") else
                            "(void)allocator;\n    *value = %s;\n    return value;" % start))
            # "enumFromStringPointer" gives the same form with its answer.
            if not self.s.ann.get("lenientEnums") and not self.s.ann.get("enumFromStringPointer"):
                fns.append((c + "FromString", "void", "uint32_t* value, const ZelString* text",
                            "ZelXsdEnumFromString(%s, ZelStringCStr(text), value);" % t))
            fns.append((c + "Validate", "ZelBool", "const void* first, const char* text",
                        "(void)first;\n    (void)text;\n    return ZEL_TRUE;"))
        if self.s.ann.get("enumFromStringPointer"):
            # A text as a ZelString, answered with the value it stored, NULL (the value alone) for any other.
            fns.append((c + "FromString", "uint32_t*", "uint32_t* value, const ZelString* text",
                        "return ZelXsdEnumFromString(%s, ZelStringCStr(text), value) ? value : NULL;" % t))
        if self.s.ann.get("enumTextAppend"):
            # A code by address as records hold it; nothing appended for a code outside the list.
            by_value = self.s.ann.get("enumWritersByValue")
            fns.append((c + "AppendToString", "ZelString*", self.enum_code_param() + ", ZelString* output",
                        "return ZelXsdWriteEnumContent(%s, %svalue, output);" % (t, "" if by_value else "*")))
            fns.append((c + "ValidateValue", "ZelBool", "void", "return ZEL_TRUE;"))
        if self.s.ann.get("enumContentWriter"):
            fns.append(self.enum_content_writer(e))
        return self.finish(fns, [(c, "enum")], owner=e.xsd_name)

    def enum_code_param(self):
        """The code an enumeration's own writers take: by address as records hold it, or with
        "enumWritersByValue" the code itself."""
        return "uint32_t value" if self.s.ann.get("enumWritersByValue") else "const uint32_t* value"

    def enum_code_arg(self):
        """The code argument in a call to the runtime's enumeration writer, which reads it by address."""
        return "&value" if self.s.ann.get("enumWritersByValue") else "value"

    @staticmethod
    def enum_content_writer(e):
        """"enumContentWriter": the literal alone, NULL and nothing written outside the list."""
        return (e.cname + "SerializeContent", "ZelString*", "uint32_t value, ZelString* output",
                "return ZelXsdWriteEnumContent(&k%sEnum, value, output);" % e.cname)

    def namespace_macro(self):
        return self.s.ann.get("namespaceMacro", self.macro_prefix() + "_NAMESPACE")

    def macro_prefix(self):
        out = []
        for i, ch in enumerate(self.s.prefix):
            if ch.isupper() and i and not self.s.prefix[i - 1].isupper():
                out.append("_")
            out.append(ch.upper())
        return "".join(out)

    def unit_functions(self, u):
        """(name, declaration, definition) of every function of a unit, in unit order."""
        n = u.name
        k = "&k%sUnit" % n
        fns = []
        sp = "ZelSharedPtr_" + n
        vec = "ZelVector_" + n

        def f(name, ret, params, body):
            fns.append((name, ret, params, body))
        f(sp + "ConstructWithDeleter", "ZelSharedPtr*",
          "ZelSharedPtr* handle, %sBody* body, ZelSharedPtrDeleter deleter, ZelAllocator* allocator" % n,
          "return ZelSharedPtrConstruct(handle, body, deleter, allocator);")
        f(sp + "Deleter_", "void", "void* body, ZelAllocator* allocator",
          "ZelXsdBodyDelete(%s, body, allocator);" % k)
        # With "handleConstructors" the handle's Construct builds from member values; wrapping a body is Wrap.
        f(sp + ("Wrap" if self.s.ann.get("handleConstructors") else "Construct"), "ZelSharedPtr*",
          "ZelSharedPtr* handle, %sBody* body, ZelAllocator* allocator" % n,
          "return ZelXsdHandleConstruct(%s, handle, body, allocator);" % k)
        f(sp + "MakeExclusive", "ZelBool", "ZelSharedPtr* handle", "return ZelXsdHandleMakeExclusive(%s, handle);" % k)
        f(sp + "ConstructDefault", "ZelSharedPtr*", "ZelSharedPtr* handle, ZelAllocator* allocator",
          "return ZelXsdHandleConstructDefault(%s, handle, allocator);" % k)
        f(sp + "Destruct", "void", "ZelSharedPtr* handle", "ZelSharedPtrDestruct(handle);")
        f(sp + "ConstructCopy", "ZelSharedPtr*", "ZelSharedPtr* destination, const ZelSharedPtr* source",
          "return ZelSharedPtrConstructCopy(destination, source);")
        f(sp + "Assign", "ZelSharedPtr*", "ZelSharedPtr* destination, const ZelSharedPtr* source",
          "return ZelSharedPtrAssign(destination, source);")
        f(sp + "Equal", "ZelBool", "const ZelSharedPtr* a, const ZelSharedPtr* b", "return ZelXsdHandleEqual(a, b);")
        f(vec + "ConstructDeepCopy", "ZelVector<ZelSharedPtr>*",
          "ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source",
          "return ZelXsdVectorConstructDeepCopy(%s, destination, source);" % k)
        # "attributeVectorWriters": false keeps attribute parts to their own writer: a list of them is
        # never written on its own.
        if u.kind != "ATTRIBUTES" or self.s.ann.get("attributeVectorWriters", True):
            f(vec + "Serialize", "ZelBool", "const ZelVector<ZelSharedPtr>* value, " + WRITER_PARAMS,
              "return ZelXsdWriteVector(%s, value, %s);" % (k, WRITER_ARGS))
        own_part = u.kind == "ATTRIBUTES" or (u.kind in ("CONTENT", "CHOICE") and u.type is not None and
                                             u.record is u.type.records[0])
        if u.kind == "TYPE" or own_part or (u.kind == "CHOICE" and u.type is not None):
            key = "vectorVerbs" if u.kind == "TYPE" else "partVectorVerbs" if own_part else "choiceVectorVerbs"
            for verb in self.vector_verbs(u.type, key):
                ret, params, body = VECTOR_VERBS[verb]
                if verb == "EraseRange" and self.erase_range_answers_nothing(u.type, own_part):
                    ret, body = "void", "(void)ZelVectorEraseRange(vector, first, last);"
                elif verb == "EraseRange" and self.erase_range_returns_last(u.type, own_part):
                    body = "return ZelVectorEraseRange(vector, first, last) != NULL ? last : NULL;"
                f(vec + verb, ret, params, body)
        f(sp + "ConstructDeepCopy", "ZelSharedPtr*", "ZelSharedPtr* destination, const ZelSharedPtr* source",
          "return ZelXsdHandleConstructDeepCopy(%s, destination, source);" % k)
        f(n + "Alloc", "%sBody*" % n, "ZelAllocator* allocator",
          "return static_cast<%sBody*>(ZelXsdBodyAlloc(%s, allocator));" % (n, k))
        f(n + "New", "%sBody*" % n, "ZelAllocator* allocator",
          "return static_cast<%sBody*>(ZelXsdBodyNew(%s, allocator));" % (n, k))
        f(n + "BodyConstructCopy", "%sBody*" % n, "%sBody* destination, const %sBody* source" % (n, n),
          "return ZelXsdBodyConstructCopy(%s, destination, source) ? destination : NULL;" % k)
        f(n + "BodyDestruct", "void", "%sBody* body" % n, "ZelXsdBodyDestruct(%s, body);" % k)
        if self.s.ann.get("unitDelete"):
            f(n + "Delete", "void", "void* body, ZelAllocator* allocator", "ZelXsdBodyDelete(%s, body, allocator);" % k)
        if self.s.ann.get("bodyDelete"):
            f(n + "BodyDelete", "void", "%sBody* body" % n, "ZelXsdBodyDelete(%s, body, body->allocator);" % k)
        f(n + "Clone", "ZelSharedPtr*", "ZelSharedPtr* destination, const ZelSharedPtr* source",
          "return ZelXsdHandleConstructDeepCopy(%s, destination, source);" % k)
        f(n + "GetAllocator", "ZelAllocator*", "const ZelSharedPtr* handle",
          "return ZelXsdHandleGetAllocator(%s, handle);" % k)
        if u.kind == "TYPE" and self.s.ann.get("typeCreate"):
            # What the parser makes for each element of the type: the handle, defaults of attributes set.
            f(n + "Create", "ZelSharedPtr*", "ZelAllocator* allocator",
              "return static_cast<ZelSharedPtr*>(k%sType.create(allocator));" % n)
        if u.kind == "CHOICE":
            if u.record.kind_enum:
                f(n + "GetKind", u.record.kind_enum, "const ZelSharedPtr* handle",
                  "return static_cast<%s>(ZelXsdHandleGetKind(%s, handle));" % (u.record.kind_enum, k))
            elif u.record.unsigned_kind and not u.record.signed_get_kind:
                # The runtime answers every code as int32_t; an unsigned one goes back as the record holds it.
                f(n + "GetKind", "uint32_t", "const ZelSharedPtr* handle",
                  "return (uint32_t)ZelXsdHandleGetKind(%s, handle);" % k)
            else:
                f(n + "GetKind", "int32_t", "const ZelSharedPtr* handle", "return ZelXsdHandleGetKind(%s, handle);" % k)
            if u.record.unsigned_kind_name:
                f(n + "GetKindName", "const char*", "uint32_t kind",
                  "return ZelXsdChoiceKindName(&k%sKinds_, (int32_t)kind);" % n)
            else:
                f(n + "GetKindName", "const char*", "int32_t kind", "return ZelXsdChoiceKindName(&k%sKinds_, kind);" % n)
            for i, m in enumerate(u.members):
                if m.role == "GROUP":
                    continue
                # "handleChoiceConstructors": named as the handle operations that they are.
                name = ("ZelSharedPtr_" if self.s.ann.get("handleChoiceConstructors") else "") + n + \
                    "Construct" + capital(m.ident)
                text = m.storage in ("STRING", "RAW") and not m.repeated
                f(name, "ZelSharedPtr*", "ZelSharedPtr* handle, const %s* value, ZelAllocator* allocator" % m.ctype,
                  "return ZelXsdChoiceConstructCStr(%s, handle, %d, ZelStringCStr(value), allocator);" % (k, i)
                  if text and self.s.ann.get("textRecordsToNul") else
                  "return ZelXsdChoiceConstruct(%s, handle, %d, value, allocator);" % (k, i))
                if text:
                    f(name + "CStr", "ZelSharedPtr*", "ZelSharedPtr* handle, const char* text, ZelAllocator* allocator",
                      "return ZelXsdChoiceConstructCStr(%s, handle, %d, text, allocator);" % (k, i))
                    if self.s.ann.get("textForms") and self.s.ann.get("choiceTextForms"):
                        # "choiceTextForms": as the setters, the plain name takes C text too and the
                        # ZelString has the Str form (vocabularies that spell these twins by hand go without).
                        f(name, "ZelSharedPtr*", "ZelSharedPtr* handle, const char* text, ZelAllocator* allocator",
                          "return ZelXsdChoiceConstructCStr(%s, handle, %d, text, allocator);" % (k, i))
                        f(name + self.text_form_suffix(), "ZelSharedPtr*",
                          "ZelSharedPtr* handle, const ZelString* value, ZelAllocator* allocator",
                          "return ZelXsdChoiceConstructCStr(%s, handle, %d, ZelStringCStr(value), allocator);"
                          % (k, i) if self.s.ann.get("textRecordsToNul") else
                          "return ZelXsdChoiceConstruct(%s, handle, %d, value, allocator);" % (k, i))
        elif u.kind == "TYPE" and u.type.flat_member is not None and self.s.ann.get("handleChoiceConstructors"):
            # A type holding its choices alone is built from them as a choice record from its alternative.
            m = u.type.flat_member
            f("ZelSharedPtr_" + n + "Construct" + capital(m.ident), "ZelSharedPtr*",
              "ZelSharedPtr* handle, const %s* value, ZelAllocator* allocator" % m.ctype,
              "const uint32_t where[] = {%du};\n    const void* const values[] = {value};\n"
              "    return ZelXsdConstructWith(%s, handle, allocator, 1, where, values, 0x0u);"
              % (u.members.index(m) + 1, k))
        if u.kind == "TYPE" and u.type.records and u.type.records[0].kind == "CHOICE" and u.type.records[0].families:
            self.choice_families(f, u, k)
        if u.kind == "CHOICE" and self.s.ann.get("recordWriters"):
            self.choice_record_functions(f, u, k)
        item_writer = self.item_writer(u)
        if item_writer is not None:
            # An item names its own element, and that element's namespace, through its kind: the caller gives
            # no name or prefix, and only the namespace in scope decides whether the element declares its own.
            f(item_writer, "ZelBool",
              "const ZelSharedPtr* value, const char* ns, const char* nsInScope, uint32_t options, ZelString* output",
              "(void)ns;\n    return ZelXsdWritePart(%s, value, \"\", \"\", \"\", nsInScope, options, output);" % k)
        if u.kind == "TYPE" and self.s.ann.get("recordWriters"):
            self.type_record_writers(f, u)
        if u.kind == "CHOICE" and "Create" in u.record.families:
            for i, m in enumerate(u.members):
                f(n + "Create" + capital(m.ident), "%sBody*" % n, "const %s* value, ZelAllocator* allocator" % m.ctype,
                  "const uint32_t where[] = {%du};\n    const void* const values[] = {value};\n"
                  "    return static_cast<%sBody*>(ZelXsdBodyNewWith(%s, allocator, 1, where, values, 0x0u));"
                  % (i + 1, n, k))
        if u.kind != "CHOICE" and u.has_presence:
            # "recordPresence": callers test the presence word in the record itself.
            if not self.type_ann(u.type).get("recordPresence", self.s.ann.get("recordPresence")):
                f(n + "GetPresence", "uint32_t", "const ZelSharedPtr* handle",
                  "return ZelXsdHandleGetPresence(%s, handle);" % k)
            if self.s.ann.get("clearPresence"):
                # Forgets the optional members without destroying them: for a body being filled.
                words = u.presence_words
                f(n + "ClearPresence", "%sBody*" % n, "%sBody* body" % n,
                  "body->presence = 0;\n    return body;" if words == 1 else
                  "for (uint32_t& word : body->presence)\n        word = 0;\n    return body;")
        writer = "ZelXsdWriteType" if u.kind == "TYPE" or self.is_choice_body(u) else "ZelXsdWritePart"
        f(n + "Serialize", "ZelBool", "const ZelSharedPtr* value, " + WRITER_PARAMS,
          "return %s(%s, value, %s);" % (writer, k, WRITER_ARGS))
        if u.kind == "ATTRIBUTES":
            # Embedding writers put a record's attributes on a start tag of their own.
            f(n + "Serialize", "ZelBool", "const ZelSharedPtr* value, ZelString* output",
              "return ZelXsdWritePart(%s, value, \"\", \"\", \"\", \"\", 0, output);" % k)
            if self.s.ann.get("recordFunctions") or self.s.ann.get("attributeBodyWriters"):
                # The members alone, called like a content part's; namespaces and names do not apply.
                f(n + "SerializeBody", "ZelBool",
                  "const ZelSharedPtr* value, const char* ns, const char* nsInScope, uint32_t options, "
                  "ZelString* output",
                  "(void)ns;\n    (void)nsInScope;\n    (void)options;\n"
                  "    return ZelXsdWritePart(%s, value, \"\", \"\", \"\", \"\", 0, output);" % k)
        else:
            f(n + "SerializeNs", "ZelBool",
              "const ZelSharedPtr* value, const char* name, const char* prefix, const char* ns, uint32_t options, "
              "ZelString* output",
              "return %s(%s, value, name, prefix, ns, ns, options, output);" % (writer, k))
        if u.kind == "CONTENT" and u.type is not None and u.record is u.type.records[0]:
            # With "contentWriterInScope" the children alone take the namespace in force: there is no
            # element to declare one on.
            in_scope = self.s.ann.get("contentWriterInScope")
            f(n + "SerializeBody", "ZelBool",
              "const ZelSharedPtr* value, %sconst char* nsInScope, uint32_t options, ZelString* output"
              % ("" if in_scope else "const char* ns, "),
              "return ZelXsdWritePart(%s, value, \"\", \"\", %s, nsInScope, options, output);"
              % (k, "\"\"" if in_scope else "ns"))
        if u.kind == "TYPE" and u.type.records and u.type.flat_member is None and not u.type.choice_body:
            self.type_body_writers(f, u)
        if self.s.ann.get("contentWriters") and u.kind != "ATTRIBUTES":
            self.content_writers(f, u, k, writer)
        if self.s.ann.get("particleWriters") and u.kind in ("CONTENT", "CHOICE") and u.type is not None:
            self.particle_writers(f, u, k)
        if self.s.ann.get("particleWriters") and u.kind == "TYPE" and \
                any(m.role == "TEXT" and m.storage == "STRING" for m in u.members):
            # Simple content is the one particle of its type: the text alone, escaped.
            f(n + "SerializeText", "ZelBool",
              "const ZelString* value, const char* ns, const char* nsInScope, uint32_t options, ZelString* output",
              "return ZelStringConvC2Xml(value, \"\", \"\", ns, nsInScope, options, output);")
        # Setters: the unit's own members, then for a type those of its parts.
        seen = set()
        # "voidRequiredPartSetters": a part's setter of a required number, boolean or code answers nothing,
        # as there is no presence to report; the type's setters still answer the member.
        void_required = u.kind in ("CONTENT", "ATTRIBUTES") and self.s.ann.get("voidRequiredPartSetters")
        # "types": {"T": {"contentSetterAnswersValue": true}}: T's SetContent answers T's own record, not the
        # stored content handle, as the envelopes' callers expect.
        answers_value = u.kind == "TYPE" and self.type_ann(u.type).get("contentSetterAnswersValue")
        for i, m in enumerate(u.members):
            if m.role == "GROUP":
                continue
            if answers_value and isinstance(m, _PartMember) and m.part_kind == "CONTENT":
                f(n + "Set" + capital(m.ident), n + "Body*", "ZelSharedPtr* handle, const ZelSharedPtr* value",
                  "return ZelXsdSetMember(%s, handle, %d, value) != NULL ? static_cast<%sBody*>(handle->object) "
                  ": NULL;" % (k, i, n))
                seen.add(n + "Set" + capital(m.ident))
                continue
            self.setters(f, n, "ZelXsdSetMember(%s, handle, %d, " % (k, i),
                         "ZelXsdSetMemberCStr(%s, handle, %d, " % (k, i), m, seen, u.kind == "CHOICE",
                         answers_nothing=self.answers_nothing(u) or bool(void_required and m.bit == "ALWAYS"),
                         text_setters=self.choice_text_setters(u))
        if u.kind == "TYPE":
            # "attributeSetters": {"from": "AttrsFrom"}: the type sets its attribute from as <Type>SetAttrsFrom,
            # apart from a content member of that name.
            own_setters = dict(self.type_ann(u.type).get("attributeSetters", {}))
            for p, part in enumerate(u.members):
                if not isinstance(part, _PartMember):
                    continue
                members = u.type.attributes if part.part_kind == "ATTRIBUTES" else u.type.records[0].members
                for i, m in enumerate(members):
                    if m.role == "GROUP":
                        continue
                    stem = own_setters.pop(m.ident, None) if part.part_kind == "ATTRIBUTES" else None
                    self.setters(f, n, "ZelXsdSetPartMember(%s, handle, %d, %d, " % (k, p, i),
                                 "ZelXsdSetPartMemberCStr(%s, handle, %d, %d, " % (k, p, i), m, seen, stem=stem)
            if own_setters:
                raise SchemaError("%s: attributeSetters names %s, which is no attribute of the type"
                                  % (u.type.xsd_name, ", ".join(sorted(own_setters))))
        self.record_setters(f, u, k, seen)
        # A type's parts are read through the type, so its parts need no getters of their own.
        is_part = u.kind == "ATTRIBUTES" or (u.record is not None and u.record is u.type.records[0] and
                                             u.type.flat_member is None and not u.type.choice_body)
        # "choicePartGetters": a content part that is a choice is read through its own handle too.
        if is_part and u.kind == "CHOICE" and self.s.ann.get("choicePartGetters"):
            is_part = False
        # A type may say false for itself and its records while the vocabulary gives getters to the rest.
        getters = self.type_ann(u.type).get("getters", self.s.ann.get("getters"))
        # A list names the only records whose members have getters; the rest are read through their records.
        if isinstance(getters, list) and u.name in getters or getters is True and not is_part:
            self.getters(f, u, k)
        # "values" builds a type's own parts from their required members too.
        own_part = u.kind == "ATTRIBUTES" or (u.kind == "CONTENT" and u.record is u.type.records[0])
        if (u.kind == "TYPE" and self.s.ann.get("constructors")) or \
                (own_part and self.s.ann.get("constructors") == "values"):
            self.constructors(f, u, k)
        return self.finish(fns, [(sp, "handle"), (vec, "vector"), (n, "unit")],
                           part=u.kind == "ATTRIBUTES" or (u.kind == "CONTENT" and u.record is u.type.records[0]),
                           owner=u.type.xsd_name if u.type is not None else None,
                           type_name=u.type.cname if u.type is not None else None,
                           reserved={item_writer} if item_writer is not None else ())

    def item_writer(self, u):
        """The name of a choice record's item writer ("itemWriter" in its choices entry), or None."""
        if u.kind != "CHOICE" or self.is_choice_body(u):
            return None
        suffix = (u.record.group.choice_annotation or {}).get("itemWriter")
        if suffix is None:
            return None
        if not isinstance(suffix, str) or not suffix:
            raise SchemaError("%s: itemWriter is the name's ending, a non-empty string" % u.name)
        return u.name + suffix

    def choice_record_functions(self, f, u, k):
        """"recordWriters" on a choice record: <Choice>New<Alt>(value, allocator), the bare record holding
        a copy of the value as that alternative (text from a C string, numbers by value), and
        SerializeBody, the chosen alternative alone, true whatever its writer answered."""
        for i, m in enumerate(u.members):
            if m.role == "GROUP":
                continue
            text = m.storage in ("STRING", "RAW") and not m.repeated
            plain = not m.repeated and m.storage not in ("STRING", "RAW", "HANDLE", "DATABUFFER")
            param = "const char* value" if text else ("%s value" if plain else "const %s* value") % m.ctype
            f(u.name + "New" + capital(m.ident), "%sBody*" % u.name, param + ", ZelAllocator* allocator",
              "const uint32_t where[] = {%du};\n    const void* const values[] = {%s};\n"
              "    return static_cast<%sBody*>(ZelXsdBodyNewWith(%s, allocator, 1, where, values, 0x%xu));"
              % (i + 1, "&value" if plain else "value", u.name, k, 1 if text else 0))
        f(u.name + "SerializeBody", "ZelBool",
          "const ZelSharedPtr* value, const char* ns, const char* nsInScope, uint32_t options, ZelString* output",
          "ZelXsdWritePart(%s, value, \"\", \"\", ns, nsInScope, options, output);\n    return ZEL_TRUE;" % k)

    def type_record_writers(self, f, u):
        """"recordWriters" on a type: one that holds its choices itself has SerializeBody over its
        body, each item's alternative in order (true whatever they answered); one that extends a type
        has BaseSerializeBody, the base's children alone."""
        t = u.type
        if t.flat_member is not None and t.flat_member.record is not None:
            m = t.flat_member
            # An optional vector holds nothing constructed while its bit is clear.
            absent = "if ((body->presence & 1u) == 0)\n        return ZEL_TRUE;\n    " if m.bit == 0 else ""
            f(u.name + "SerializeBody", "ZelBool",
              "const %sBody* body, const char* ns, const char* nsInScope, uint32_t options, ZelString* output"
              % u.name,
              absent + "for (uint32_t i = 0; i < ZelVectorSize(&body->%s); ++i)\n"
              "        ZelXsdWritePart(&k%sUnit, &body->%s.begin[i], \"\", \"\", ns, nsInScope, options, output);\n"
              "    return ZEL_TRUE;" % (m.ident, m.record.cname, m.ident))
        if t.base is not None and t.base.complex is not None:
            f(u.name + "BaseSerializeBody", "ZelBool",
              "const ZelSharedPtr* base, const char* ns, const char* nsInScope, uint32_t options, ZelString* output",
              "return ZelXsdWriteType(&k%sUnit, base, \"\", \"\", ns, nsInScope, options, output);"
              % t.base.complex.cname)

    def type_ann(self, t):
        return self.s.ann.get("types", {}).get(t.xsd_name, {}) if t is not None else {}

    def vector_verbs(self, t, key="vectorVerbs"):
        """"types": {"T": {"vectorVerbs": ["Clear", ...]}}: the generic vector verbs that callers name
        after T's vector of handles (ZelVector_<Type><Verb>); "partVectorVerbs" those of the vectors of
        its content and attribute parts' handles (ZelVector_<Type>Content<Verb>). The same keys at the top
        of the annotations name them for every type that has none of its own."""
        verbs = self.s.ann.get("types", {}).get(t.xsd_name, {}).get(key, self.s.ann.get(key, []))
        unknown = sorted(set(verbs) - set(VECTOR_VERBS))
        if unknown:
            raise SchemaError("vector verbs of %s that the vector family does not have: %s"
                              % (t.xsd_name, ", ".join(unknown)))
        return verbs

    def record_setters(self, f, u, k, seen):
        """"types": {"T": {"recordSetters": true}}: the members of a record that T's content holds once
        (a nested sequence) are set through the content part and through the type too, making each
        level exclusive on the way down."""
        t = u.type
        if t is None or not self.s.ann.get("types", {}).get(t.xsd_name, {}).get("recordSetters"):
            return
        if u.kind == "CONTENT" and u.record is t.records[0]:
            places = [(None, i, m) for i, m in enumerate(u.members)]
        elif u.kind == "TYPE":
            places = [(p, i, m) for p, part in enumerate(u.members)
                      if isinstance(part, _PartMember) and part.part_kind == "CONTENT"
                      for i, m in enumerate(t.records[0].members)]
        else:
            return
        for p, i, m in places:
            if m.role != "RECORD" or m.repeated or m.record is None or m.record.kind == "CHOICE":
                continue
            for j, rm in enumerate(m.record.members):
                if rm.role == "GROUP":
                    continue
                if p is None:
                    call = "ZelXsdSetPartMember(%s, handle, %d, %d, " % (k, i, j)
                    cstr = "ZelXsdSetPartMemberCStr(%s, handle, %d, %d, " % (k, i, j)
                else:
                    # The type and its part made exclusive give the record's handle, which the
                    # record's own setter makes exclusive in turn.
                    pre = ("ZelSharedPtr* record = static_cast<ZelSharedPtr*>(ZelXsdGetPartMemberExclusive(%s, "
                           "handle, %d, %d));\n    if (record == NULL)\n        return NULL;\n    " % (k, p, i))
                    call = "ZelXsdSetMember(&k%sUnit, record, %d, " % (m.record.cname, j)
                    cstr = "ZelXsdSetMemberCStr(&k%sUnit, record, %d, " % (m.record.cname, j)
                    self.setters(f, u.name, call, cstr, rm, seen, pre=pre)
                    continue
                self.setters(f, u.name, call, cstr, rm, seen)

    def particle_names(self, u):
        """"Particle" in a choice part's families: each alternative's parse particle under the name
        <Type><Alt>Particle, for callers that hand particle ids to the choice's set callback."""
        if u.kind != "TYPE" or not u.type.records or "Particle" not in u.type.records[0].families:
            return []
        out = []
        for m in u.type.records[0].members:
            record = "k%s_%sParticle" % (u.name, m.ident)
            out.append("extern const ZelXsdParticleDescriptor %s;" % record)
            out.append("inline const ZelXsdParticleDescriptor& %s%sParticle = %s;" % (u.name, capital(m.ident), record))
        return out

    def choice_families(self, f, u, k):
        """Per alternative of a type's choice part, the functions "families" asks for: forwarders over
        the alternative's place, the runtime doing the work."""
        n = u.name
        record = u.type.records[0]
        part = next(p for p, m in enumerate(u.members) if isinstance(m, _PartMember) and m.part_kind == "CONTENT")
        families = record.families
        for i, m in enumerate(record.members):
            alt = capital(m.ident)
            where = "const uint32_t where[] = {0x%xu};\n    const void* const values[] = {value};\n    " % (
                (part + 1) << 16 | (i + 1))
            if "BodyCreate" in families:
                f(n + "BodyCreate" + alt, "%sBody*" % n, "const %s* value, ZelAllocator* allocator" % m.ctype,
                  where + "return static_cast<%sBody*>(ZelXsdBodyNewWith(%s, allocator, 1, where, values, 0x0u));"
                  % (n, k))
            if "Construct" in families:
                f(n + "Construct" + alt, "ZelSharedPtr*",
                  "ZelSharedPtr* handle, const %s* value, ZelAllocator* allocator" % m.ctype,
                  where + "return ZelXsdConstructWith(%s, handle, allocator, 1, where, values, 0x0u);" % k)
            if "Get" in families:
                f(n + "Get" + alt, "%s*" % m.ctype, "ZelSharedPtr* handle",
                  "return static_cast<%s*>(ZelXsdGetPartMemberExclusive(%s, handle, %d, %d));"
                  % (m.ctype, k, part, i))
            if "GetConst" in families:
                f(n + "Get" + alt + "Const", "const %s*" % m.ctype, "const ZelSharedPtr* handle",
                  "return static_cast<const %s*>(ZelXsdHandleGetPartMember(%s, handle, %d, %d));"
                  % (m.ctype, k, part, i))

    def type_body_writers(self, f, u):
        """"acknowledgementWriters": <Type>SerializeOK for a content of one reference to that element;
        "bodyWriters": <Type>ContentSerialize over a type body, its content's children alone."""
        content = "&k%sUnit" % u.type.records[0].cname
        members = u.type.content_members
        ack = self.s.ann.get("acknowledgementWriters")
        if ack and len(members) == 1 and members[0].storage == "ENUM" and members[0].xml_name == ack and \
                not members[0].repeated and members[0].role == "ELEMENT":
            # The namespace to declare is not read: the element declares its own when the one in
            # scope differs; what it writes for a code outside the list is the member table's.
            f(u.name + "Serialize" + ack, "ZelBool",
              "const uint32_t* value, const char* ns, const char* nsInScope, uint32_t options, ZelString* output",
              "(void)ns;\n    return ZelXsdWriteMember(%s, 0, value, nsInScope, options, output);" % content)
        if self.s.ann.get("bodyWriters"):
            f(u.type.records[0].cname + "Serialize", "ZelBool",
              "const %sBody* body, %s" % (u.name, WRITER_PARAMS),
              "(void)name;\n    (void)prefix;\n    (void)ns;\n"
              "    return ZelXsdWritePart(%s, &body->%s, \"\", \"\", \"\", nsInScope, options, output);"
              % (content, u.type.content_member))

    def content_writers(self, f, u, k, writer):
        """"contentWriters": a type's SerializeIn, one namespace both declared and in scope; a record's
        SerializeContent, its members alone, comparing each child's namespace with the one in scope
        (nothing wraps them, so nothing declared it), and SerializeContentIn over one namespace."""
        if u.kind == "TYPE":
            f(u.name + "SerializeIn", "ZelBool",
              "const ZelSharedPtr* value, const char* name, const char* prefix, const char* ns, uint32_t options, "
              "ZelString* output",
              "return %s(%s, value, name, prefix, ns, ns, options, output);" % (writer, k))
            return
        f(u.name + "SerializeContent", "ZelBool", "const ZelSharedPtr* value, " + WRITER_PARAMS,
          "(void)name;\n    (void)prefix;\n    (void)ns;\n"
          "    return ZelXsdWritePart(%s, value, \"\", \"\", \"\", nsInScope, options, output);" % k)
        f(u.name + "SerializeContentIn", "ZelBool",
          "const ZelSharedPtr* value, const char* name, const char* prefix, const char* ns, uint32_t options, "
          "ZelString* output",
          "(void)name;\n    (void)prefix;\n"
          "    return ZelXsdWritePart(%s, value, \"\", \"\", \"\", ns, options, output);" % k)

    def particle_writers(self, f, u, k):
        """<Type>ContentWrite<Member> for each element and wildcard of a type's content model, in
        whichever record of the type it lives; it writes the member whatever its presence bit."""
        seen = self.particle_writer_names
        by_parent = self.s.ann.get("particleWriters") == "parent"
        # "parent": <Parent>Serialize<Member>, the parent being the type for its own content part (or
        # that part, where the type says so) and the record itself for any other record.
        type_ann = self.s.ann.get("types", {}).get(u.type.xsd_name, {})
        own = u.record is u.type.records[0] and type_ann.get("particleWriterParent") != "content"
        parent = u.type.cname if own else u.name
        # A type has no SerializeBody of its own (its content part has), so a Body child may take it.
        reserved = ("", "Ns", "In", "Content", "ContentIn") + (() if own else ("Body",))
        for i, m in enumerate(u.members):
            if m.role not in ("ELEMENT", "ANY"):
                continue
            member = m.any_setter or capital(m.ident) if m.role == "ANY" else capital(m.ident)
            if by_parent and member in reserved:
                raise SchemaError("%s: the writer of %s would take the name of another writer" % (u.name, m.ident))
            name = parent + "Serialize" + member if by_parent else u.type.cname + "ContentWrite" + member
            if seen.setdefault(name, (u.name, i)) != (u.name, i):
                raise SchemaError("%s: two particles would be written by %s" % (u.type.xsd_name, name))
            if m.ident in type_ann.get("recordWriters", []):
                # The writer takes the record that holds the member, as its callers hold it.
                f(name, "ZelBool", "const %sBody* record, const char* ns, const char* nsInScope, uint32_t options, "
                  "ZelString* output" % u.name,
                  "(void)ns;\n    return ZelXsdWriteMember(%s, %d, &record->%s, nsInScope, options, output);"
                  % (k, i, m.ident))
                continue
            f(name, "ZelBool", "const %s* value, const char* ns, const char* nsInScope, uint32_t options, "
              "ZelString* output" % m.ctype,
              "(void)ns;\n    return ZelXsdWriteMember(%s, %d, value, nsInScope, options, output);" % (k, i))

    @staticmethod
    def is_choice_body(u):
        return u.kind == "CHOICE" and u.type.choice_body and u.record is u.type.records[0]

    def finish(self, fns, stems, part=False, owner=None, type_name=None, reserved=()):
        """(name, declaration, body, verb) with the vocabulary's verbs and their aliases; the verb is
        the name past its stem ("Serialize"), "alias" for an alias. A key "<scope>.<verb>" (scopes
        handle, vector, unit, entry, enum) wins over the plain verb; for a type's own content or
        attribute part, "part.<verb>" wins over "unit.<verb>". With "aliasTypes", only the functions
        of the listed types and enumerations (owner: the XSD name) and of their elements get aliases;
        an "aliasGroups" entry adds its own aliases to the types it lists. "{type}" in an alias is the
        C name of the type that holds the unit. No alias takes a name in `reserved`: the unit defines
        that one itself."""
        verbs = self.s.ann.get("verbs", {})
        alias_types = self.s.ann.get("aliasTypes")
        aliases = dict(self.s.ann.get("aliases", {})) if alias_types is None or owner in alias_types else {}
        for group in self.s.ann.get("aliasGroups", []):
            if owner in group["types"]:
                for key, names in group["aliases"].items():
                    aliases[key] = aliases.get(key, []) + names
        out = []
        for name, ret, params, body in fns:
            stem, scope = next(((x, k) for x, k in stems if name.startswith(x)), ("", ""))
            verb = name[len(stem):]
            key = "%s.%s" % (scope, verb)
            if part and scope == "unit" and ("part." + verb in verbs or "part." + verb in aliases):
                key = "part." + verb
            final = stem + verbs.get(key, verbs.get(verb, verb))
            if verb.startswith("Serialize") and self.s.ann.get("writers", True) is False:
                continue
            if not (self.wanted(name, params) and self.wanted(final, params)):
                # Its aliases go with it, so naming them in "omit" beside it is no misspelling.
                for whole in self.alias_names(aliases, stems, stem, scope, key, verb, params, part, type_name):
                    self.wanted(whole, params)
                continue
            # "aliasOnly": the function is known by its aliases alone; they carry its body.
            alone = final in self.alias_only
            carried = False
            if alone:
                self.alias_only_used.add(final)
            else:
                out.append((final, "%s %s(%s)" % (ret, final, params), body, verb))
            args = ", ".join(param_name(x) for x in params.split(",")) if params != "void" else ""
            for whole in self.alias_names(aliases, stems, stem, scope, key, verb, params, part, type_name):
                if not self.wanted(whole, params) or whole in reserved:
                    continue
                call = "%s(%s);" % (final, args)
                out.append((whole, "%s %s(%s)" % (ret, whole, params),
                            body if alone else call if ret == "void" else "return " + call, "alias"))
                carried = True
            if alone and not carried:
                raise SchemaError("alias-only function %s has no alias" % final)
        return out

    def alias_names(self, aliases, stems, stem, scope, key, verb, params, part, type_name):
        """The whole names of a function's aliases, in the order they are emitted."""
        out = []
        for alias in aliases.get(key, aliases.get(verb, [])) + \
                self.pattern_aliases(aliases, scope, verb, part and scope == "unit"):
            # "?string" keeps an alias to the form that takes text as ZelString, "?cstr" to the others
            # (C text, or no text at all), where one verb names both overloads.
            alias, _, only = alias.partition("?")
            if only not in ("", "string", "cstr"):
                raise SchemaError("alias %s: unknown form \"%s\"" % (alias, only))
            if only and (only == "string") != ("const ZelString* " in params):
                continue
            # "{}" places the bare name inside a whole one ("ZelSharedPtr_{}ConstructFromValues").
            if "{type}" in alias:
                if type_name is None:
                    continue
                out.append(alias.replace("{type}", type_name))
            else:
                out.append(alias.replace("{}", stems[-1][0]) if "{}" in alias else stem + alias)
        return out

    @staticmethod
    def pattern_aliases(aliases, scope, verb, part=False):
        """Aliases of a key ending in "*" ("unit.Write*": ["Serialize*"]): every verb that starts with the
        key's text, the rest of the verb put in place of the alias's "*"; a "part.*" key names a type's own
        parts alone."""
        out = []
        for key, names in aliases.items():
            if not key.endswith("*"):
                continue
            where, _, start = key[:-1].rpartition(".")
            if where not in ("", scope) + (("part",) if part else ()) or not verb.startswith(start) or verb == start:
                continue
            out += [name.replace("*", verb[len(start):]) for name in names]
        return out

    def getters(self, f, u, k):
        """Reading never detaches: NULL while the member is absent."""
        n = u.name
        seen = set()

        def getter(m, call):
            name = n + "Get" + capital(m.ident)
            if name in seen:
                name += "Attribute" if m.role in ("ATTRIBUTE", "UNPARSED") else "Element"
            seen.add(name)
            f(name, "const %s*" % m.ctype, "const ZelSharedPtr* handle",
              "return static_cast<const %s*>(%s);" % (m.ctype, call))

        for i, m in enumerate(u.members):
            if m.role != "GROUP":
                getter(m, "ZelXsdHandleGetMember(%s, handle, %d)" % (k, i))
        if u.kind == "TYPE":
            for p, part in enumerate(u.members):
                if isinstance(part, _PartMember):
                    for i, m in enumerate(self.part_members(u.type, part)):
                        if m.role != "GROUP":
                            getter(m, "ZelXsdHandleGetPartMember(%s, handle, %d, %d)" % (k, p, i))

    def part_members(self, t, part):
        return t.attributes if part.part_kind == "ATTRIBUTES" else t.records[0].members

    def constructors(self, f, u, k):
        """A value from its required members (text, content, then attributes), with a twin taking
        C strings for its text members."""
        t = u.type
        args = []  # (member, where code)
        for i, m in enumerate(u.members):
            if m.role == "TEXT" or ((u.kind != "TYPE" or t.attributes_in_body) and m.role != "GROUP" and
                                    getattr(m, "bit", None) == "ALWAYS"):
                args.append((m, i + 1))
        parts = [(p, part) for p, part in enumerate(u.members) if isinstance(part, _PartMember)]
        for kind in ("CONTENT", "ATTRIBUTES"):
            for p, part in parts:
                # An optional content part is no required field: the type is built without it.
                if part.part_kind != kind or (kind == "CONTENT" and t.optional_content):
                    continue
                for i, m in enumerate(self.part_members(t, part)):
                    if m.role != "GROUP" and m.bit == "ALWAYS":
                        args.append((m, (p + 1) << 16 | (i + 1)))
        # "values": numbers and booleans by value, as callers write them, and a constructor for
        # every type, one without required members included.
        by_value = self.s.ann.get("constructors") == "values"
        if not args and not by_value:
            return
        names = [m.ident + ("_" if m.ident in ("handle", "where", "values") else "") for m, _ in args]
        # "handleConstructors": the values constructor is the handle's Construct (the handle's own
        # Construct, which wraps a body, is then renamed through "verbs").
        stem = ("ZelSharedPtr_" if self.s.ann.get("handleConstructors") else "") + u.name
        where = ", ".join("%du" % code for _, code in args)
        for twin in (False, True):
            mask = 0
            params = ["ZelSharedPtr* handle"]
            values = []
            for j, (m, _) in enumerate(args):
                is_text = m.storage in ("STRING", "RAW") and not m.repeated
                text = twin and is_text
                # "textRecordsToNul": the ZelString form gives the store its C text, as the CStr twin does.
                record = not twin and is_text and self.s.ann.get("textRecordsToNul")
                mask |= (1 << j) if text or record else 0
                plain = by_value and not m.repeated and m.storage not in ("STRING", "RAW", "HANDLE", "DATABUFFER")
                values.append("&" + names[j] if plain else "ZelStringCStr(%s)" % names[j] if record else names[j])
                if text:
                    params.append("const char* %s" % names[j])
                else:
                    params.append(("%s %s" if plain else "const %s* %s") % (m.ctype, names[j]))
            if twin and not mask:
                break
            if mask >> 32:
                raise SchemaError("%s: a text member past the 32nd cannot be given to the constructor" % u.name)
            params.append("ZelAllocator* allocator")
            if not args:
                f(stem + "Construct", "ZelSharedPtr*", ", ".join(params),
                  "return ZelXsdHandleConstructDefault(%s, handle, allocator);" % k)
                # "types": {"T": {"recordFunctions": "all"}}: the same for T's own unit alone, where
                # other types of the vocabulary have no such body.
                if self.s.ann.get("recordFunctions") == "all" or (
                        u.kind == "TYPE" and self.type_ann(t).get("recordFunctions") == "all"):
                    # Nothing to take: the bare body built from values is the default one.
                    f(u.name + "NewWith", "%sBody*" % u.name, "ZelAllocator* allocator",
                      "return static_cast<%sBody*>(ZelXsdBodyNew(%s, allocator));" % (u.name, k))
                break
            body = ("const uint32_t where[] = {%s};\n    const void* const values[] = {%s};\n"
                    "    return ZelXsdConstructWith(%s, handle, allocator, %d, where, values, 0x%xu);"
                    % (where, ", ".join(values), k, len(args), mask))
            has_text = any(m.storage in ("STRING", "RAW") and not m.repeated for m, _ in args)
            verbs = ["ConstructCStr"] if twin else ["Construct"]
            if self.s.ann.get("textForms") and has_text:
                verbs += ["Construct"] if twin else ["Construct" + self.text_form_suffix()]
            for verb in verbs:
                f(stem + verb, "ZelSharedPtr*", ", ".join(params), body)
            if self.s.ann.get("recordFunctions") and twin == has_text:
                # The bare body from the same values, built as the constructor builds it but without
                # the handle's count block: a block asked for only to be given back could fail the call.
                f(u.name + "NewWith", "%sBody*" % u.name, ", ".join(params[1:]),
                  "const uint32_t where[] = {%s};\n    const void* const values[] = {%s};\n"
                  "    return static_cast<%sBody*>(ZelXsdBodyNewWith(%s, allocator, %d, where, values, 0x%xu));"
                  % (where, ", ".join(values), u.name, k, len(args), mask))

    def erase_range_returns_last(self, t, own_part):
        """Whether a vector's EraseRange answers last rather than first. A type's own parts may answer
        otherwise than the type itself: a content record can be kept with records that answer last
        while its type's callers expect first."""
        ann = self.type_ann(t)
        last = ann.get("eraseRangeReturnsLast", self.s.ann.get("eraseRangeReturnsLast"))
        return bool(ann.get("partEraseRangeReturnsLast", last)) if own_part else bool(last)

    def erase_range_answers_nothing(self, t, own_part):
        """"voidEraseRange": a vector's EraseRange answers nothing, for callers that hold the positions
        they gave. A type's key wins over the vocabulary's; asking for last as well is refused."""
        void = bool(self.type_ann(t).get("voidEraseRange", self.s.ann.get("voidEraseRange")))
        if void and self.erase_range_returns_last(t, own_part):
            raise SchemaError("the EraseRange of %s cannot answer both nothing and last" % t.xsd_name)
        return void

    def text_form_suffix(self):
        return self.s.ann.get("textFormSuffix", "Str")

    def answers_nothing(self, u):
        """Whether the number, boolean and enumeration setters of a type's own part answer nothing."""
        if u.type is None:
            return False
        ann = self.type_ann(u.type)
        if u.kind == "ATTRIBUTES":
            return bool(ann.get("voidAttributeSetters"))
        own_content = u.kind == "CONTENT" and u.record is u.type.records[0] and u.type.flat_member is None
        return own_content and bool(ann.get("voidContentSetters", self.s.ann.get("voidContentSetters")))

    def choice_text_setters(self, u):
        """A choice record's own "textSetters" (in its choices entry), else the vocabulary's."""
        group = getattr(u.record, "group", None) if u.kind == "CHOICE" else None
        own = (getattr(group, "choice_annotation", None) or {}).get("textSetters")
        if own not in (None, "cstr"):
            raise SchemaError('%s: textSetters is "cstr"' % u.name)
        return own or self.s.ann.get("textSetters")

    def setters(self, f, n, call, call_cstr, m, seen, choice=False, pre="", answers_nothing=False, stem=None,
                text_setters=None):
        name = n + "Set" + (stem or capital(m.ident))
        # A choice's kept alternative is set under its own (possibly renamed) name, as its Construct is.
        if m.role == "ANY" and m.any_setter and not choice:
            name = n + "Set" + m.any_setter
        if name in seen:
            # A part member named like a member of the other part: keep both reachable.
            name += "Attribute" if m.role in ("ATTRIBUTE", "UNPARSED") else "Element"
        seen.add(name)
        scalar = not m.repeated and m.storage not in ("STRING", "RAW", "HANDLE", "DATABUFFER")
        text = m.storage in ("STRING", "RAW") and not m.repeated
        # "textSetters": "cstr" leaves the plain name to the C string: a ZelString goes through the Str form.
        cstr_only = text and (text_setters or self.s.ann.get("textSetters")) == "cstr"
        # "textRecordsToNul": a ZelString is read as its C text, to its first NUL, as the CStr twin reads.
        record = "%sZelStringCStr(value)" % call_cstr if text and self.s.ann.get("textRecordsToNul") else \
            "%svalue" % call
        if scalar and answers_nothing:
            f(name, "void", "ZelSharedPtr* handle, %s value" % m.ctype, pre + "%s&value);" % call)
        elif scalar and (self.s.ann.get("constructors") == "values" or self.s.ann.get("scalarSetters") == "values"):
            f(name, m.ctype + "*", "ZelSharedPtr* handle, %s value" % m.ctype,
              pre + "return static_cast<%s*>(%s&value));" % (m.ctype, call))
        elif not cstr_only:
            f(name, m.ctype + "*", "ZelSharedPtr* handle, const %s* value" % m.ctype,
              pre + "return static_cast<%s*>(%s));" % (m.ctype, record))
        if text:
            f(name + "CStr", "ZelString*", "ZelSharedPtr* handle, const char* text",
              pre + "return static_cast<ZelString*>(%stext));" % call_cstr)
            if self.s.ann.get("textForms") or cstr_only:
                # Callers name the C-string form plainly and the ZelString one with "Str".
                f(name, "ZelString*", "ZelSharedPtr* handle, const char* text",
                  pre + "return static_cast<ZelString*>(%stext));" % call_cstr)
                f(name + self.text_form_suffix(), "ZelString*", "ZelSharedPtr* handle, const ZelString* value",
                  pre + "return static_cast<ZelString*>(%s));" % record)

    def unit_declarations(self, u):
        """Everything but the deleter is a forwarding line: inline, so that a vocabulary of a thousand
        types compiles only what its users call."""
        out = ["/* %s */" % u.name]
        functions = self.unit_functions(u)
        self.unit_function_names[u.name] = [name for name, _, _, _ in functions]
        self.unit_function_decls[u.name] = [decl for _, decl, _, _ in functions]
        for name, decl, body, verb in functions:
            if verb in ("Deleter_", "GetKindName"):
                out.append(decl + ";")
            else:
                out.append("inline %s\n{\n    %s\n}" % (decl, body))
        return out

    def writer_family(self):
        """"writerFamily": the writers again under their type's own stem, for callers that name them so:
        <Type>Write without the namespace in scope (the one declared is in scope), <Type>WriteContent (the
        SerializeBody verb) over the content handle in the three forms of the content part's writers (whole,
        without the namespace in scope, the children alone), <Type>Write<Member> per particle writer, and
        <Enum>Write without the namespace in scope. Each is a one-line forwarder to the writer it names again."""
        if not self.s.ann.get("writerFamily"):
            return []
        decls = {}

        def split(decl):
            ret, name, params = re.match(r"^(.*?)\s*\b(\w+)\((.*)\)$", decl).groups()
            return ret, name, params

        def known(decl):
            ret, name, params = split(decl)
            decls.setdefault(name, {})[params] = ret

        for found in self.unit_function_decls.values():
            for decl in found:
                known(decl)
        verbs = self.s.ann.get("verbs", {})

        def final(stem, scope, verb, part=False):
            key = "part." + verb if part and "part." + verb in verbs else scope + "." + verb
            return stem + verbs.get(key, verbs.get(verb, verb))

        out = []

        def forward(target, name, drop_scope=False):
            for params, ret in list(decls.get(target, {}).items()):
                args = [param_name(x) for x in params.split(",")]
                if drop_scope:
                    if " const char* nsInScope," not in params:
                        continue
                    params = params.replace(" const char* nsInScope,", "")
                    args = ["ns" if a == "nsInScope" else a for a in args]
                if params in decls.get(name, {}):
                    continue  # an alias gives this form already
                decls.setdefault(name, {})[params] = ret
                out.append("inline %s %s(%s)\n{\n    return %s(%s);\n}" % (ret, name, params, target, ", ".join(args)))

        if self.s.ann.get("enumFunctions") not in (None, False, "values"):
            for e in self.s.enums:
                writer = final(e.cname, "enum", "Serialize")
                for name, decl, _, _ in self.enum_functions(e):
                    if name == writer:
                        known(decl)
                forward(writer, writer, drop_scope=True)
        for t in self.s.types:
            if not t.records:
                continue
            n, c = t.cname, t.records[0].cname
            write = final(n, "unit", "Serialize")
            forward(final(n, "unit", "SerializeNs"), write)
            for verb in ("Serialize", "SerializeNs", "SerializeBody"):
                forward(final(c, "unit", verb, True), final(n, "unit", "SerializeBody"))
            units = set(r.cname for r in t.records)
            stem = n + "ContentWrite"
            for name, (unit, _) in self.particle_writer_names.items():
                if unit in units and name.startswith(stem):
                    forward(name, write + name[len(stem):])
        return ["/* The writers under their types' own names */"] + out + [""] if out else []

    def record_aliases(self):
        """"recordAliases": {"<Unit>": ["<Other>"]}: a second spelling of a record, for callers written
        against it: typedefs of its handle and body, and a macro per function of the unit (the unit's
        name in it replaced), so that it costs its users no more parsing than a name."""
        wanted = self.s.ann.get("recordAliases", {})
        units = {u.name: u for u in self.units}
        unknown = sorted(set(wanted) - set(units))
        if unknown:
            raise SchemaError("record aliases of units that the binding does not have: %s" % ", ".join(unknown))
        taken = set(units) | {n for names in self.unit_function_names.values() for n in names}
        # An element's entry point already answers for its type under that name (the alias's Serialize).
        entries = {name for g in self.entry_elements() for name, _, _, _ in self.entry_functions(g)}
        taken |= entries
        out = []
        for unit, aliases in wanted.items():
            # A name that already spells an alias (other than as a piece of the unit's own name) is that alias's
            # own: "aliases" made it.
            names = sorted(set(n for n in self.unit_function_names[unit]
                               if unit in n and not any(a in n and a not in unit for a in aliases)))
            for alias in aliases:
                if alias in taken:
                    raise SchemaError("record alias %s of %s names a unit of its own" % (alias, unit))
                out.append("/* %s, also called %s */" % (unit, alias))
                out.append("typedef %s %s;" % (unit, alias))
                out.append("typedef %sBody %sBody;" % (unit, alias))
                out.append("#define k%sUnit k%sUnit" % (alias, unit))
                for name in names:
                    other = name.replace(unit, alias, 1)
                    if other in entries:
                        continue
                    if other in taken:
                        raise SchemaError("record alias %s of %s would name %s twice" % (alias, unit, other))
                    taken.add(other)
                    out.append("#define %s %s" % (other, name))
                out.append("")
        return out

    def entry_functions(self, g):
        e = g.entry
        cell = "k%sRootCell" % e
        fns = []

        def f(name, ret, params, body):
            fns.append((name, ret, params, body))

        if g.simple is not None:
            # A simple-typed element has a root cell for callers that drive the parser themselves.
            self.root_getter(f, g)
            if self.s.ann.get("simpleRootWriters"):
                self.simple_root_writers(f, g)
            return self.finish_entry(g, fns)
        if g.entry_points:
            self.root_getter(f, g)
            self.parse_entries(f, e, cell, self.s.ann.get("parseStringToNul"))
        ns = '""' if g.no_namespace else self.namespace_macro()
        # Children that compare with the caller's scope find the namespace declared here in it.
        scope = ns if self.s.ann.get("childScopeFromCaller") else '""'
        # An element only ever written inside other content is never a document of its own.
        if not g.written_only:
            f(e + "Serialize", "ZelBool", "const ZelSharedPtr* value, uint32_t options, ZelString* output",
              "return ZelXsdWriteType(&k%sUnit, value, %s, \"\", %s, %s, options, output);"
              % (g.type.cname, self.element_name(g), ns, scope))
        if self.s.ann.get("documentNs"):
            # Inside a document of the same namespace the declaration would only repeat it.
            f(e + "SerializeNs", "ZelBool",
              "const ZelSharedPtr* value, const char* unused, const char* nsInScope, uint32_t options, "
              "ZelString* output",
              "(void)unused;\n    const char* ns = nsInScope && strcmp(nsInScope, %s) == 0 ? \"\" : %s;\n"
              "    return ZelXsdWriteType(&k%sUnit, value, %s, \"\", ns, %s, options, output);"
              % (self.namespace_macro(), self.namespace_macro(), g.type.cname, self.element_name(g),
                 self.namespace_macro()))
            if self.s.ann.get("scopeOnlyNs"):
                # For callers that know only the namespace in scope.
                f(e + "SerializeNs", "ZelBool",
                  "const ZelSharedPtr* value, const char* nsInScope, uint32_t options, ZelString* output",
                  "const char* ns = nsInScope && strcmp(nsInScope, %s) == 0 ? \"\" : %s;\n"
                  "    return ZelXsdWriteType(&k%sUnit, value, %s, \"\", ns, %s, options, output);"
                  % (self.namespace_macro(), self.namespace_macro(), g.type.cname, self.element_name(g),
                     self.namespace_macro()))
        return self.finish_entry(g, fns)

    @staticmethod
    def parse_entries(f, e, cell, string_to_nul=False):
        """A global element's parse functions and Delete: not for one read only by reference.
        With "parseStringToNul" the string form reads its text as the C-string form does, to the first NUL."""
        f(e + "Parse", "ZelSharedPtr*", "const void* data, size_t length, uint32_t options, ZelAllocator* allocator",
          "return ZelXsdBindingParse(&%s, data, length, options, allocator);" % cell)
        f(e + "ParseCStr", "ZelSharedPtr*", "const char* text, uint32_t options, ZelAllocator* allocator",
          "return text ? ZelXsdBindingParse(&%s, text, strlen(text), options, allocator) : NULL;" % cell)
        f(e + "ParseString", "ZelSharedPtr*", "const ZelString* text, uint32_t options, ZelAllocator* allocator",
          "if (text == NULL)\n        return NULL;\n"
          "    const char* data = text->data ? text->data : \"\";\n"
          "    return ZelXsdBindingParse(&%s, data, %s, options, allocator);"
          % (cell, "strlen(data)" if string_to_nul else "text->data ? text->size : 0"))
        f(e + "ParseBuffer", "ZelSharedPtr*", "const void* data, size_t length, ZelAllocator* allocator",
          "return ZelXsdBindingParseBuffer(&%s, data, length, allocator);" % cell)
        f(e + "ParseBufferCStr", "ZelSharedPtr*", "const char* text, ZelAllocator* allocator",
          "return ZelXsdBindingParseBufferCStr(&%s, text, allocator);" % cell)
        f(e + "Delete", "void", "ZelSharedPtr* result", "ZelXsdBindingDelete(result);")

    def has_root_descriptor(self, g):
        """"rootDescriptors": an element with a root getter hands out a ZelXsdRootDescriptor, whose first member
        is the element's root cell itself."""
        return bool(self.s.ann.get("rootDescriptors")) and (g.simple is not None or g.entry_points)

    def root_getter(self, f, g):
        if self.has_root_descriptor(g):
            f(g.entry + "GetRootCell", "const ZelXsdRootDescriptor*", "void", "return &k%sRootDescriptor;" % g.entry)
        else:
            f(g.entry + "GetRootCell", "ZelXsdRootCell*", "void", "return &k%sRootCell;" % g.entry)

    def root_cell_declaration(self, g):
        if not self.has_root_descriptor(g):
            return ["extern ZelXsdRootCell k%sRootCell;" % g.entry]
        # A reference, not a copy, so that the cell the parses start from and the record's member cannot drift;
        # bound here, it stays a constant in every unit that includes this.
        return ["extern const ZelXsdRootDescriptor k%sRootDescriptor;" % g.entry,
                "inline ZelXsdRootCell& k%sRootCell = k%sRootDescriptor.rootParticle;" % (g.entry, g.entry)]

    def root_cell_definition(self, g):
        e = g.entry
        if self.has_root_descriptor(g):
            return "const ZelXsdRootDescriptor k%sRootDescriptor = {&k%sParticle_, NULL};" % (e, e)
        return "ZelXsdRootCell k%sRootCell = &k%sParticle_;" % (e, e)

    def simple_root_writers(self, f, g):
        """"simpleRootWriters": the element of an enumeration's global element, as a document (declaring
        the namespace) and, with "documentNs", declaring it only where the one in scope differs; a code
        outside the list is written as the members write it."""
        e, m, ns = g.entry, g.simple, self.namespace_macro()
        if m.storage != "ENUM":
            raise SchemaError("%s: simpleRootWriters writes enumeration elements only" % g.name)
        call = "return ZelXsdWriteEnum(%s, %%s, %s, \"\", %%s, %s, options, output);" % (
            self.member_enum(m), self.element_name(g), ns)
        f(e + "Serialize", "ZelBool", self.enum_code_param() + ", uint32_t options, ZelString* output",
          call % (self.enum_code_arg(), ns))
        if self.s.ann.get("documentNs"):
            # A field writer: it is handed the member's address whatever the enumeration's own writers take.
            f(e + "SerializeNs", "ZelBool",
              "const uint32_t* value, const char* unused, const char* nsInScope, uint32_t options, ZelString* output",
              "(void)unused;\n    const char* ns = nsInScope && strcmp(nsInScope, %s) == 0 ? \"\" : %s;\n    %s"
              % (ns, ns, call % ("value", "ns")))

    def finish_entry(self, g, fns):
        out = []
        # An element is owned by its type, so that "aliasTypes" names types alone.
        owner = g.type.xsd_name if g.type is not None else getattr(g.simple.enum, "xsd_name", g.name)
        for final, decl, body, verb in self.finish(fns, [(g.entry, "entry")], owner=owner):
            name = g.names.get(verb, final)
            out.append((name, decl.replace(" %s(" % final, " %s(" % name, 1), body, verb))
        return out

    def entry_elements(self):
        """Every element that has functions of its own: global ones, simple roots, and elements written alone."""
        return self.s.elements + self.simple_roots() + self.s.written_elements

    def simple_roots(self):
        """Simple-typed global elements of this schema that get a root cell ("simpleRoots")."""
        return list(self.s.simple_elements) if self.s.ann.get("simpleRoots") else []

    def simple_root_source(self, g):
        e, m = g.entry, g.simple
        create, destroy, setter = self.value_callbacks(m)
        return ["static const ZelXsdElementDescriptor k%sDecl_ = {%s, %du, NS_, %d, \"\", 0u, %s};"
                % (e, c_string(g.name), name_hash(g.name), self.qualified("x"), self.type_ref(m)),
                "static const ZelXsdParticleDescriptor k%sParticle_ = {ZEL_XSD_PARTICLE_ELEMENT, NS_, 1, 1, 0, "
                "%s, %s, %s, &k%sDecl_, NULL, NULL, NULL, NULL, NULL, NULL};" % (e, create, destroy, setter, e),
                self.root_cell_definition(g)] + (
                    ["ZelXsdRootCell k%sRefCell = &k%sParticle_;" % (e, e)] if self.s.ann.get("simpleElementRefs") else []
                ) + [""]

    def element_name(self, g):
        if g.short_name:
            return "(options & 0xFFu) ? %s : %s" % (c_string(g.short_name), c_string(g.name))
        return c_string(g.name)

    def entry_declarations(self, g):
        out = ["/* Documents whose element is %s. */" % g.name]
        for name, decl, body, verb in self.entry_functions(g):
            out.append(decl + ";")
        return out

    # ---- named routines ----

    def routines_header(self, routines_path, taken=frozenset()):
        """"namedRoutines": the record routines and parse callbacks under the names callers know them by,
        each a one-line forwarder to the unit runtime or to the descriptor's own callback. They live in a
        header of their own, so that the vocabulary's users do not pay for parsing them."""
        s = self.s
        guard = "".join(ch if ch.isalnum() else "_" for ch in routines_path).upper()
        out = ["/* Generated from schemas/%s by tools/schemagen; do not edit. */" % s.vocabulary,
               "#ifndef %s" % guard, "#define %s" % guard, "", '#include "%s"' % self.header_path, ""]
        for t in s.types:
            for kind, name in self.descriptor_names(t):
                out.append("extern const %s %s;" % (kind, name))
        out.append("")
        # "callbackNames": "parser": the descriptors' callbacks alone, under the parser's own names.
        parser = s.ann.get("callbackNames") == "parser"
        names = ("Create_", "Destroy_", "SetChild_") if parser else ("ParseCreate", "ParseDestroy", "ParseSet")
        # "callbackVerbs": {"SetChild_": "Set_"}: endings of those names as a vocabulary's callers spell them.
        verbs = s.ann.get("callbackVerbs", {})
        unknown = sorted(set(verbs) - set(names))
        if unknown:
            raise SchemaError("callback verbs that the routines do not have: %s" % ", ".join(unknown))
        names = tuple(verbs.get(n, n) for n in names)
        # "tableNames" without "namedRoutines": the named tables alone.
        full = bool(s.ann.get("namedRoutines"))
        for u in self.units if full and not parser else ():
            for name, ret, params, body in self.record_routines(u):
                out.append("inline %s %s(%s)\n{\n    %s\n}" % (ret, name, params, body))
        for e in s.enums if full else ():
            d = "ZelXsdSimpleType_" + e.cname
            out.append("inline void* %s%s(ZelAllocator* allocator)\n{\n    return %s.create(allocator);\n}"
                       % (e.cname, "Alloc_" if parser else names[0], d))
            out.append("inline void %s%s(void* value, ZelAllocator* allocator)\n{\n"
                       "    %s.destroy(value, allocator);\n}" % (e.cname, "Free_" if parser else names[1], d))
        for t in s.types if full else ():
            for owner, kind, where in self.parse_owners(t, parser):
                out.extend(self.parse_callbacks(owner, kind, where, names, parser))
        for g in s.elements if full else ():
            owner = "%sElement%sParticle" % (s.ann["typePrefix"], capital(g.name)) if parser else g.entry
            out.extend(self.parse_callbacks(owner, "root", "k%sRootCell" % g.entry, names, parser))
        # Under the parser's names a simple global element's root particle is a global element's like any other.
        for g in self.simple_roots() if full and parser else ():
            owner = "%sElement%sParticle" % (s.ann["typePrefix"], capital(g.name))
            out.extend(self.parse_callbacks(owner, "root", "k%sRootCell" % g.entry, names, parser))
        out.extend(self.table_names())
        # "stringVectorNames": the kept-text lists' copy, assignment, destruction and growth under their callers' names;
        # guarded, since every vocabulary asking for them gives the same four.
        if s.ann.get("stringVectorNames"):
            out += ["#ifndef ZEL_XSD_STRING_VECTOR_NAMES_", "#define ZEL_XSD_STRING_VECTOR_NAMES_",
                    "inline ZelVector<ZelString>* ZelVector_ZelStringConstructCopy(ZelVector<ZelString>* vector, "
                    "const ZelVector<ZelString>* source)\n{\n    return ZelVectorConstructCopy(vector, source);\n}",
                    "inline ZelVector<ZelString>* ZelVector_ZelStringAssign(ZelVector<ZelString>* vector, "
                    "const ZelVector<ZelString>* source)\n{\n    return ZelVectorAssign(vector, source);\n}",
                    "inline void ZelVector_ZelStringDestruct(ZelVector<ZelString>* vector)\n{\n"
                    "    ZelVectorDestruct(vector);\n}",
                    "inline ZelBool ZelVector_ZelStringReserve(ZelVector<ZelString>* vector, size_t n)\n{\n"
                    "    return ZelVectorReserve(vector, n);\n}",
                    "#endif"]
        # "unitTypeNames": each unit's handle and vector of handles under the names the callers' declarations use,
        # a record alias's too.
        aliases = s.ann.get("recordAliases", {})
        for u in self.units if s.ann.get("unitTypeNames") else ():
            for name in [u.name] + aliases.get(u.name, []):
                out += ["typedef ZelSharedPtr ZelSharedPtr_%s;" % name, "typedef ZelVector<ZelSharedPtr> ZelVector_%s;" % name]
        if s.ann.get("ownerRecords") and full and not parser:
            out.extend(self.owner_records(taken | set(function_names("\n".join(out)))))
        # "elements": {"e": {"tableName": "..."}}: the root cell the element's parses start from, by that name;
        # with "rootDescriptors" the whole record, so that the name is the table that ends with its null.
        out += ["inline const ZelXsdRootDescriptor& %s = k%sRootDescriptor;" % (g.table_name, g.entry)
                if self.has_root_descriptor(g) else "inline ZelXsdRootCell& %s = k%sRootCell;" % (g.table_name, g.entry)
                for g in s.elements + self.simple_roots() if g.table_name]
        out += ["", "#endif"]
        return "\n".join(out) + "\n"

    def owner_records(self, taken):
        """"ownerRecords": each descriptor that has callbacks, under its callbacks' owner name, a reference to the
        generated record; an owner whose name the binding already gives to a unit or a function keeps that."""
        s = self.s
        taken = set(taken) | {u.name for u in self.units} | {e.cname for e in s.enums}
        for aliases in s.ann.get("recordAliases", {}).values():
            taken.update(aliases)
        ctypes = {"type": "ZelXsdComplexTypeDescriptor", "particle": "ZelXsdParticleDescriptor",
                  "group": "ZelXsdModelGroupDescriptor", "attributes": "ZelXsdAttributeGroupDescriptor",
                  "use": "ZelXsdAttributeUseDescriptor", "root": "ZelXsdParticleDescriptor"}
        owners = [o for t in s.types for o in self.parse_owners(t)]
        owners += [(g.entry, "root", "k%sRootCell" % g.entry) for g in s.elements]
        # The attribute set under the name its callers know the record kind by.
        out = ["typedef ZelXsdAttributeSetDescriptor ZelXsdAttributeGroupDescriptor;"]
        for owner, kind, where in owners:
            if owner in taken:
                continue
            taken.add(owner)
            pointer = kind in ("group", "attributes", "root")
            out.append("inline const %s& %s = %s%s;" % (ctypes[kind], owner, "*" if pointer else "", where))
        return out

    def table_names(self):
        """"tableNames": ["Type", ...]: the parse tables of these types and of the global elements of them under
        record names (<Type>Descriptor, <Type>ContentParticle, <Type>Sequence or <Type>Choice, <Type><Member>Particle,
        <Type>Attributes, <Type><Attribute>Attribute, <Entry>Particle), each a reference to the generated record,
        with its callbacks <Record>Create, <Record>Destroy and <Record>Set; a callback that the vocabulary's
        extra declarations already name is left to them."""
        wanted = self.s.ann.get("tableNames", [])
        types = [t for t in self.s.types if t.xsd_name in wanted]
        unknown = sorted(set(wanted) - {t.xsd_name for t in types})
        if unknown:
            raise SchemaError("table names of types that the binding does not have: %s" % ", ".join(unknown))
        records = []
        for t in types:
            c = t.cname
            records.append(("ZelXsdComplexTypeDescriptor", c + "Descriptor", "k%sType" % c, "type"))
            if t.has_attributes:
                a = "k%sAttributesParticle" % c
                records += [("ZelXsdParticleDescriptor", c + "AttributesParticle", a, "particle"),
                            ("ZelXsdAttributeSetDescriptor", c + "Attributes", "**%s.attributeSet" % a, "attributes")]
                records += [("ZelXsdAttributeUseDescriptor", c + capital(m.ident) + "Attribute",
                             "k%s_%sUse" % (c, m.ident), "use") for m in t.attributes]
            if t.has_content and t.flat_member is None:
                p = "k%sContentParticle" % c
                records.append(("ZelXsdParticleDescriptor", c + "ContentParticle", p, "particle"))
                if t.records:
                    group = "Choice" if t.records[0].kind == "CHOICE" or t.records[0].group.kind == "choice" \
                        else "Sequence"
                    records.append(("ZelXsdModelGroupDescriptor", c + group, "**%s.modelGroup" % p, "group"))
                    # A choice part's "Particle" family names its alternatives' particles already.
                    named = "Particle" in t.records[0].families
                    records += [("ZelXsdParticleDescriptor" if not named else None, c + capital(m.ident) + "Particle",
                                 "k%s_%sParticle" % (c, m.ident), "particle")
                                for m in t.records[0].members if m.role in ("ELEMENT", "ANY")]
        for g in self.s.elements:
            if g.type is not None and g.type in types:
                records.append(("ZelXsdParticleDescriptor", g.entry + "Particle", "*k%sRootCell" % g.entry, "particle"))
        # "attributeGroupNames": ["Type", ...]: these types' attribute sets alone, as <Type>AttributeGroup.
        grouped = self.s.ann.get("attributeGroupNames", [])
        groups = [t for t in self.s.types if t.xsd_name in grouped and t.has_attributes]
        unknown = sorted(set(grouped) - {t.xsd_name for t in groups})
        if unknown:
            raise SchemaError("attribute group names of types without attributes in the binding: %s"
                              % ", ".join(unknown))
        records += [("ZelXsdAttributeSetDescriptor", t.cname + "AttributeGroup",
                     "**k%sAttributesParticle.attributeSet" % t.cname, "attributes") for t in groups]
        # "tableRecordNames": {"<record>": "<name>"}: records under the names the parser's callers use; the
        # callbacks then take the parser's arguments, and a name that is a unit's keeps to the callbacks.
        renamed = self.s.ann.get("tableRecordNames", {})
        unknown = sorted(set(renamed) - {r[1] for r in records})
        if unknown:
            raise SchemaError("table record names of records that the tables do not have: %s" % ", ".join(unknown))
        units = {u.name for u in self.units}
        records = [(None if renamed[name] in units else ctype, renamed[name], expr, kind + "*") if name in renamed
                   else (ctype, name, expr, kind) for ctype, name, expr, kind in records]
        declared = " ".join(self.s.ann.get("extraDeclarations", []))
        parser = "void* value, void* child, const ZelXsdParticleDescriptor* particle"
        params = {"particle": "void* value, void* child", "use": "void* value, void* child",
                  "type": "void* value, void* child, const ZelXsdParticleDescriptor* particle",
                  "group": "void* value, void* child, const ZelXsdParticleDescriptor* particle",
                  "attributes": "void* value, void* child, const ZelXsdAttributeUseDescriptor* use",
                  "particle*": parser, "type*": parser, "group*": parser}
        args = {"particle": "value, child", "use": "value, child", "type": "value, child, particle",
                "group": "value, child, particle", "attributes": "value, child, use",
                "particle*": "value, child", "type*": "value, child, particle",
                "group*": "value, child, particle"}
        out = []
        for ctype, name, expr, kind in records:
            if ctype is not None:
                out.append("inline const %s& %s = %s;" % (ctype, name, expr))
            for verb, ret, ps, call in (("Create", "void*", "ZelAllocator* allocator", "return %s.create(allocator);"),
                                        ("Destroy", "void", "void* value, ZelAllocator* allocator",
                                         "%s.destroy(value, allocator);"),
                                        ("Set", "ZelBool", params[kind], "%sreturn %%s.set(%s);" % (
                                            "(void)particle;\n    " if kind == "particle*" else "", args[kind]))):
                if re.search(r"\b%s%s\(" % (name, verb), declared) is None:
                    out.append("inline %s %s%s(%s)\n{\n    %s\n}" % (ret, name, verb, ps, call % (
                        "(%s)" % expr if ctype is None and kind.endswith("*") else name)))
        return out

    def parse_owners(self, t, parser=False):
        """(owner, descriptor kind, expression of the descriptor) of every callback triplet of a type; with
        the parser's names a particle is named after the record that holds it and ends in Particle."""
        c = t.cname
        owners = [(c, "type", "k%sType" % c)]
        if t.has_attributes:
            a = "k%sAttributesParticle" % c
            owners += [(t.attributes_name + "Particle", "particle", a),
                       (t.attributes_name, "attributes", "(*%s.attributeSet)" % a)]
            owners += [(c + capital(m.xml_name or m.ident), "use", "k%s_%sUse" % (c, m.ident))
                       for m in t.attributes if m.role == "ATTRIBUTE"]
        if not t.has_content or t.flat_member is not None:
            return owners
        content = "k%sContentParticle" % c
        owners += [(c + "ContentParticle", "particle", content)]
        if t.records:
            owners.append((t.records[0].cname, "group", "(*%s.modelGroup)" % content))
        for r in t.records:
            stem = r.cname if parser else c if r is t.records[0] else r.cname
            end = "Particle" if parser else ""
            for m in r.members:
                p = "k%s_%sParticle" % (c, m.ident)
                if m.role == "RECORD":
                    owners += [(m.record.cname + "Particle", "particle", p),
                               (m.record.cname, "group", "(*%s.modelGroup)" % p)]
                elif m.role == "ANY":
                    owners.append(((stem + "Any" if m.ident == "Any" else stem + capital(m.ident)) + end, "particle", p))
                elif m.role == "ELEMENT":
                    owners.append((stem + capital(m.ident if parser else m.xml_name or m.ident) + end, "particle", p))
        return owners

    @staticmethod
    def parse_callbacks(owner, kind, d, names=("ParseCreate", "ParseDestroy", "ParseSet"), parser=False):
        set_params = {"type": "void* value, void* child, const ZelXsdParticleDescriptor* particle",
                      "group": "void* value, void* child, const ZelXsdParticleDescriptor* particle",
                      "particle": "void* value, void* child, const ZelXsdParticleDescriptor* particle",
                      "attributes": "void* value, void* child, const ZelXsdAttributeUseDescriptor* use",
                      "use": "void* value, void* child",
                      "root": "void* value, void* child, const ZelXsdParticleDescriptor* particle"}[kind]
        call = {"type": "%s.set(value, child, particle)", "group": "%s->set(value, child, particle)",
                "particle": "(void)particle;\n    return %s.set(value, child)",
                "attributes": "%s->set(value, child, use)", "use": "%s.set(value, child)",
                "root": "(void)particle;\n    return %s->set(value, child)"}[kind] % d
        # Under the parser's names a particle's set is the descriptor's own, (value, child).
        if parser and kind in ("particle", "root"):
            set_params, call = "void* value, void* child", call.replace("(void)particle;\n    return ", "")
        dot = "->" if kind in ("group", "attributes", "root") else "."
        return ["inline void* %s%s(ZelAllocator* allocator)\n{\n    return %s%screate(allocator);\n}"
                % (owner, names[0], d, dot),
                "inline void %s%s(void* value, ZelAllocator* allocator)\n{\n    %s%sdestroy(value, allocator);\n}"
                % (owner, names[1], d, dot),
                "inline ZelBool %s%s(%s)\n{\n    %s;\n}" % (owner, names[2], set_params, call if "return" in call
                                                            else "return " + call)]

    def record_routines(self, u):
        """(name, return, parameters, body) of the allocation, release and writing routines of a record."""
        n = u.name
        k = "&k%sUnit" % n
        body = "%sBody*" % n
        fns = []
        if u.kind == "TYPE" and u.type.choice_body:
            return fns
        # A record whose members all always exist has no presence word to clear.
        if u.kind in ("CONTENT", "ATTRIBUTES") and u.has_presence and \
                any(m.role != "GROUP" and getattr(m, "bit", None) != "ALWAYS" for m in u.members):
            fns.append((n + "Init_", body, "%s record" % body,
                        "return static_cast<%s>(ZelXsdBodyClearPresence(%s, record));" % (body, k)))
        fns.append((n + "Alloc_", body, "ZelAllocator* allocator",
                    "return static_cast<%s>(ZelXsdBodyAlloc(%s, allocator));" % (body, k)))
        if u.kind == "CHOICE":
            for i, m in enumerate(u.members):
                if m.role == "GROUP":
                    continue
                alt = capital(m.xml_name if m.role == "ELEMENT" and m.xml_name else m.ident)
                fns.append((n + "Alloc" + alt + "_", body, "const %s* value, ZelAllocator* allocator" % m.ctype,
                            "const uint32_t where[] = {%du};\n    const void* const values[] = {value};\n"
                            "    return static_cast<%s>(ZelXsdBodyNewWith(%s, allocator, 1, where, values, 0x0u));"
                            % (i + 1, body, k)))
        else:
            fns.append((n + "AllocDefault_", body, "ZelAllocator* allocator",
                        "return static_cast<%s>(ZelXsdBodyNew(%s, allocator));" % (body, k)))
            params, where, values, mask = self.routine_values(u)
            if where:
                call = ("const uint32_t where[] = {%s};\n    const void* const values[] = {%s};\n"
                        "    return static_cast<%s>(ZelXsdBodyNewWith(%s, allocator, %d, where, values, 0x%xu));"
                        % (", ".join(where), ", ".join(values), body, k, len(where), mask))
            else:
                call = "return static_cast<%s>(ZelXsdBodyNew(%s, allocator));" % (body, k)
            fns.append((n + "AllocWithValues_", body, ", ".join(params + ["ZelAllocator* allocator"]), call))
        fns.append((n + "Release_", "void", "%s record" % body, "ZelXsdBodyDestruct(%s, record);" % k))
        if u.kind != "TYPE":
            # Namespaces and names do not apply to attributes; members compare theirs with the one in scope.
            inner = "\"\", \"\", \"\", \"\", 0" if u.kind == "ATTRIBUTES" else "\"\", \"\", \"\", nsInScope, options"
            fns.append((n + "SerializeAll_", "ZelBool",
                        "const ZelSharedPtr* value, const char* ns, const char* nsInScope, uint32_t options, "
                        "ZelString* output",
                        "(void)ns;\n    (void)nsInScope;\n    (void)options;\n"
                        "    return ZelXsdWritePart(%s, value, %s, output);" % (k, inner)))
        return fns

    def routine_values(self, u):
        """The members a with-values allocation takes: a record's members that always exist, a type's
        text and required part members, or the content handle of a type whose content is a choice; text
        as C strings, numbers by value."""
        t = u.type
        args = []
        for i, m in enumerate(u.members):
            if isinstance(m, _PartMember):
                continue
            if m.role == "TEXT" or (u.kind != "TYPE" and m.role != "GROUP" and getattr(m, "bit", None) == "ALWAYS"):
                args.append((m, "%du" % (i + 1)))
        if u.kind == "TYPE":
            for p, part in enumerate(u.members):
                if not isinstance(part, _PartMember):
                    continue
                if part.part_kind == "CONTENT" and t.records and t.records[0].kind == "CHOICE":
                    args.append((part, "%du" % (p + 1)))
                    continue
                for i, m in enumerate(self.part_members(t, part)):
                    if m.role != "GROUP" and m.bit == "ALWAYS":
                        args.append((m, "%du" % ((p + 1) << 16 | (i + 1))))
        params, values, mask = [], [], 0
        for j, (m, _) in enumerate(args):
            name = m.ident + ("_" if m.ident in ("record", "where", "values", "allocator") else "")
            if m.storage in ("STRING", "RAW") and not m.repeated:
                mask |= 1 << j
                params.append("const char* " + name)
                values.append(name)
            elif not m.repeated and m.storage not in ("HANDLE", "DATABUFFER"):
                params.append("%s %s" % (m.ctype, name))
                values.append("&" + name)
            else:
                params.append("const %s* %s" % (m.ctype, name))
                values.append(name)
        if mask >> 32:
            raise SchemaError("%s: a text member past the 32nd cannot be given to the allocation" % u.name)
        return params, [w for _, w in args], values, mask

    # ---- source ----

    def source(self):
        s = self.s
        out = []
        w = out.append
        w("/* Generated from schemas/%s by tools/schemagen; do not edit. */" % s.vocabulary)
        w('#include "%s"' % self.header_path)
        w("")
        w("#include <stddef.h>")
        w("#include <string.h>")
        w("")
        w("#define NS_ %s" % self.namespace_macro())
        w("")
        # Everything that the graph refers to before its definition.
        for t in s.types:
            for d in self.descriptor_names(t):
                w("extern const %s %s;" % d)
        w("")
        for e in s.enums:
            out.extend(self.enum_source(e))
        for g in s.global_attributes:
            out.extend(self.global_attribute_source(g))
        # The tables first: each descriptor then records the member that stores its value.
        tables = [line for u in self.units for line in self.unit_table(u)]
        hints = member_hints(tables)
        for t in s.types:
            out.extend(with_member_hints(self.type_descriptors(t), hints))
        out.extend(tables)
        for g in s.elements:
            out.extend(self.element_source(g))
        for g in self.simple_roots():
            out.extend(self.simple_root_source(g))
        for u in self.units:
            if u.kind == "CHOICE":
                names = u.record.kind_names
                w("static const char* const k%sKindNames_[] = {%s};" % (u.name, ", ".join(c_string(x) for x in names)))
                first = "" if u.record.first_kind == 1 else ", %d" % u.record.first_kind
                if u.record.codes is not None:
                    first = ", 1, ZEL_TRUE, ZEL_XSD_ENUM_UNKNOWN, ZEL_FALSE, k%sCodes_" % u.name
                w("static const ZelXsdEnumTable k%sKinds_ = {k%sKindNames_, %d, %s%s};"
                  % (u.name, u.name, len(names), c_string(u.record.unknown), first))
            for name, decl, body, verb in self.unit_functions(u):
                if verb in ("Deleter_", "GetKindName"):
                    w("%s\n{\n    %s\n}\n" % (decl, body))
        for g in self.entry_elements():
            for name, decl, body, verb in self.entry_functions(g):
                w("%s\n{\n    %s\n}\n" % (decl, body))
        self.check_omissions()
        return "\n".join(out) + "\n"

    def descriptor_names(self, t):
        c = t.cname
        names = []
        for m in t.attributes:
            names.append(("ZelXsdAttributeUseDescriptor", "k%s_%sUse" % (c, m.ident)))
        for r in t.records:
            for m in r.members:
                names.append(("ZelXsdParticleDescriptor", "k%s_%sParticle" % (c, m.ident)))
        if t.has_attributes:
            names.append(("ZelXsdParticleDescriptor", "k%sAttributesParticle" % c))
        if t.has_content:
            names.append(("ZelXsdParticleDescriptor", "k%sContentParticle" % c))
        if t.text is not None and not t.mixed or t.base is not None:
            names.append(("ZelXsdParticleDescriptor", "k%sBaseParticle" % c))
        return names

    def enum_source(self, e):
        c = e.cname
        # Lenient: the table's unknown name is what writers put out for a code outside the list (an
        # empty element); ToString and GetName still name such a code.
        lenient = self.s.ann.get("lenientEnums")
        # Unset values hold the first literal when lenient, the literal an unknown text reads as when
        # one is named, and otherwise no literal.
        write_unknown = "ZEL_FALSE" if self.s.ann.get("unknownEnumText") is False else "ZEL_TRUE"
        unset = "0u" if lenient else ("%du" % e.unknown_reads_as if e.unknown_reads_as is not None else None)
        if self.s.ann.get("unknownEnumPresent"):
            table_tail = ", 1, %s, %s, ZEL_TRUE" % (write_unknown, unset or "ZEL_XSD_ENUM_UNKNOWN")
        else:
            table_tail = (", 1, %s, %s" % (write_unknown, unset) if unset is not None else
                          ", 1, ZEL_FALSE" if write_unknown == "ZEL_FALSE" else "")
        out = ["static const char* const k%sLiterals_[] = {%s};" % (c, ", ".join(c_string(x) for x in e.literals)),
               "const ZelXsdEnumTable k%sEnum = {k%sLiterals_, %d, %s%s};" % (
                   c, c, len(e.literals), c_string("" if lenient else e.unknown), table_tail)]
        if e.member_unknown is not None:
            # Members name a code outside the list apart from the enumeration's own ToString.
            out.append("const ZelXsdEnumTable k%sMemberEnum = {k%sLiterals_, %d, %s%s};" % (
                c, c, len(e.literals), c_string(e.member_unknown), table_tail.replace("ZEL_FALSE", "ZEL_TRUE", 1)
                if table_tail.startswith(", 1, ZEL_FALSE") else table_tail))
        if e.cname in self.first_defaults():
            # Members of types whose default holds the first literal rather than none.
            member_tail = (table_tail.replace("ZEL_FALSE", "ZEL_TRUE", 1)
                           if e.member_unknown is not None and table_tail.startswith(", 1, ZEL_FALSE") else table_tail)
            parts = member_tail.split(", ")
            while len(parts) < 4:
                parts.append("ZEL_TRUE" if len(parts) == 2 else "0u")
            parts[3] = "0u"
            out.append("static const ZelXsdEnumTable k%sFirstEnum_ = {k%sLiterals_, %d, %s%s};" % (
                c, c, len(e.literals), c_string(e.unknown if e.member_unknown is None else e.member_unknown),
                ", ".join(parts)))
        convert = "ZelXsdEnum%s_<&k%sEnum>" % ("ConvertKnown" if lenient else "Convert", c)
        empty_converter = self.s.ann.get("emptyConverter") and e.literals == [""]
        # The empty converter stores nothing for other text: a parser cell that starts at the empty
        # code keeps what unknownReadsAs asks.
        create = ("ZelXsdEnumValueCreateAtFirst" if lenient or empty_converter and e.unknown_reads_as is not None
                  else "ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>")
        if e.unknown_reads_as is not None and not empty_converter:
            convert = "%sConvert_" % c
            out.append("/* A text outside the list reads as %s. */\nstatic void %s(void* value, const ZelString* text)\n"
                       "{\n    uint32_t code = %du;\n    ZelXsdEnumFromString(&k%sEnum, ZelStringCStr(text), &code);\n"
                       "    *static_cast<uint32_t*>(value) = code;\n}"
                       % (c_string(e.literals[e.unknown_reads_as]), convert, e.unknown_reads_as, c))
        if empty_converter:
            convert = "ZelXsdEmptyConvXml2C"
        out += ["static const ZelXsdSimpleTypeConverter k%sConverter_ = {%s, ZelXsdEnum%s_<&k%sEnum>, "
                "%s, NULL};" % (c, c_string(c if self.s.ann.get("converterLabel") == "cType" else e.xsd_name), "ValidateAny" if lenient or self.s.ann.get("enumValueForms")
                                or self.s.ann.get("enumValidateAny") else "Validate", c, convert),
               "const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_%s = {%s, NS_, "
               "%s, ZelXsdValueDestroy_<ZEL_XSD_STORE_ENUM, 0>, NULL, NULL, "
               "&k%sConverter_};" % (c, c_string(c), create, c),
               "const ZelXsdTypeReference ZelXsdTypeReference_%s = {ZEL_XSD_TYPE_SIMPLE, &ZelXsdSimpleType_%s, NULL};"
               % (c, c),
               ""]
        for name, decl, body, verb in self.enum_lookups(e):
            out.append("%s\n{\n    %s\n}\n" % (decl, body))
        return out

    def global_attribute_source(self, g):
        m = g.member
        create, destroy, setf = self.value_callbacks(m)
        decl = "%sDecl_" % g.use[:-len("Use")]
        return ["static const ZelXsdAttributeDescriptor %s = {%s, %du, %s};"
                % (decl, c_string(m.xml_name), name_hash(m.xml_name), self.type_ref(m)),
                "const ZelXsdAttributeUseDescriptor %s = {ZEL_XSD_ATTRIBUTE_USE_DECLARATION, %s, \"\", %s, %s, %s, "
                "&%s, NULL};" % (g.use, self.use_flags(m), create, destroy, setf, decl),
                "const ZelXsdAttributeUseDescriptor* const %sCell = &%s;" % (g.use, g.use),
                ""]

    @staticmethod
    def member_enum(m):
        return Emitter.member_enum_of(m.enum)

    def first_defaults(self):
        """The enumerations that a type marked "enumDefaultFirst" holds: their members start at code 0."""
        names = set()
        for t in self.s.types:
            if self.type_ann(t).get("enumDefaultFirst"):
                for r in t.records:
                    names.update(m.enum.cname for m in r.members if getattr(m, "storage", None) == "ENUM")
        return names

    def unit_member_enum(self, t, m):
        if self.type_ann(t).get("enumDefaultFirst"):
            return "&k%sFirstEnum_" % m.enum.cname
        return self.member_enum(m)

    @staticmethod
    def member_enum_of(e):
        return "&k%s%s" % (e.cname, "MemberEnum" if e.member_unknown is not None else "Enum")

    def enum_lookups_all(self, e):
        c = e.cname
        get_name = ("return value < k%sEnum.count ? k%sEnum.literals[value] : %s;" % (c, c, c_string(e.unknown))
                    if self.s.ann.get("lenientEnums") else "return ZelXsdEnumGetName(&k%sEnum, value);" % c)
        v = e.code_ctype
        # The runtime stores codes by uint32_t address; a signed code has the same bytes.
        code = "reinterpret_cast<uint32_t*>(value)" if e.signed else "value"
        return self.finish([(c + "GetName", "const char*", "%s value" % v, get_name),
                            (c + "FromString", "ZelBool", "const char* text, %s* value" % v,
                             "return ZelXsdEnumFromString(&k%sEnum, text, %s);" % (c, code))], [(c, "enum")],
                           owner=e.xsd_name)

    def enum_lookups(self, e):
        return [x for x in self.enum_lookups_all(e) if x[3] != "alias"]

    def enum_lookup_aliases(self, e):
        """Aliases of the two lookups, inline beside their declarations."""
        return [x for x in self.enum_lookups_all(e) if x[3] == "alias"]

    def type_ref(self, m):
        if m.storage == "HANDLE":
            return "&k%sTypeRef" % m.complex.cname
        if m.storage == "ENUM":
            return "&ZelXsdTypeReference_%s" % m.enum.cname
        if m.role in ("ANY", "UNPARSED"):
            return "&ZelXsdTypeReference_AnyType"
        return "&ZelXsdTypeReference_%s" % m.simple

    def value_callbacks(self, m):
        """create, destroy and set of a particle or attribute use holding the member's value."""
        if m.storage == "HANDLE" and not m.repeated:
            return ("ZelXsdHolderCreate_<&k%sUnit>" % unit_of(m), "ZelXsdHolderDestroy", "ZelXsdHolderSet")
        args = "<ZEL_XSD_STORE_%s, %d>" % (m.storage, 1 if m.repeated else 0)
        return ("ZelXsdValueCreate_" + args, "ZelXsdValueDestroy_" + args, "ZelXsdValueSet_" + args)

    def type_descriptors(self, t):
        c = t.cname
        out = ["/* ---- %s ---- */" % c, ""]
        w = out.append
        attrs_unit = "&k%sUnit" % (t.cname if t.attributes_in_body else t.attributes_name)
        content_unit = "&k%sUnit" % t.records[0].cname if t.records else None
        # Attributes.
        if t.has_attributes:
            uses = []
            # An attribute that shares its member name with a content member ("attributeSetters") declares
            # itself apart from that element.
            elements = {m.ident for r in t.records for m in r.members if m.role == "ELEMENT"}
            for m in t.attributes:
                create, destroy, setf = self.value_callbacks(m)
                if m.attribute_ref is not None:
                    w("const ZelXsdAttributeUseDescriptor k%s_%sUse = {ZEL_XSD_ATTRIBUTE_USE_REFERENCE, %s, \"\", "
                      "%s, %s, %s, NULL, &%sCell};" % (c, m.ident, self.use_flags(m), create, destroy, setf,
                                                      m.attribute_ref.use))
                    uses.append("&k%s_%sUse" % (c, m.ident))
                    continue
                decl = "k%s_%s%sDecl_" % (c, m.ident, "Attribute" if m.ident in elements else "")
                w("static const ZelXsdAttributeDescriptor %s = {%s, %du, %s};"
                  % (decl, c_string(m.xml_name), name_hash(m.xml_name), self.type_ref(m)))
                w("const ZelXsdAttributeUseDescriptor k%s_%sUse = {ZEL_XSD_ATTRIBUTE_USE_DECLARATION, %s, \"\", "
                  "%s, %s, %s, &%s, NULL};" % (c, m.ident, self.use_flags(m), create, destroy, setf, decl))
                if m.role == "ATTRIBUTE":
                    uses.append("&k%s_%sUse" % (c, m.ident))
            if uses:
                w("static const ZelXsdAttributeUseDescriptor* const k%sUses_[] = {%s};" % (c, ", ".join(uses)))
            # The parser's attribute part starts from the defaults.
            create = "ZelXsdHolderCreate%s_<%s>" % ("WithDefaults" if self.defaults(t) else "", attrs_unit)
            w("static const ZelXsdAttributeSetDescriptor k%sAttributeSet_ = {%s, "
              "ZelXsdHolderDestroy, ZelXsdUnitSetAttribute_<%s>, %d, %s, %d};"
              % (c, create, attrs_unit, len(uses), "k%sUses_" % c if uses else "NULL",
                 1 if t.any_attribute else 0))
            w("static const ZelXsdAttributeSetDescriptor* const k%sAttributeSetCell_ = &k%sAttributeSet_;" % (c, c))
            w("const ZelXsdParticleDescriptor k%sAttributesParticle = {ZEL_XSD_PARTICLE_ATTRIBUTES, NS_, 1, 1, 0, "
              "%s, ZelXsdHolderDestroy, ZelXsdHolderSet, NULL, NULL, &k%sAttributeSetCell_, "
              "NULL, NULL, NULL, NULL};" % (c, create, c))
            w("")
        if t.text is not None and not t.mixed:
            create, destroy, setf = self.value_callbacks(t.text)
            w("static const ZelXsdTypeReference* const k%sBaseTypeCell_ = %s;" % (c, self.type_ref(t.text)))
            w("const ZelXsdParticleDescriptor k%sBaseParticle = {ZEL_XSD_PARTICLE_BASE, %s, 1, 1, 0, %s, %s, %s, "
              "NULL, NULL, NULL, &k%sBaseTypeCell_, NULL, NULL, NULL};" % (c, c_string(XS_NS), create, destroy, setf, c))
            w("")
        if t.base is not None:
            b = t.base.complex.cname
            w("static const ZelXsdTypeReference* const k%sBaseTypeCell_ = &k%sTypeRef;" % (c, b))
            w("const ZelXsdParticleDescriptor k%sBaseParticle = {ZEL_XSD_PARTICLE_BASE, NS_, 1, 1, 0, "
              "ZelXsdHolderCreate_<&k%sUnit>, ZelXsdHolderDestroy, ZelXsdHolderSet, NULL, NULL, NULL, "
              "&k%sBaseTypeCell_, NULL, NULL, NULL};" % (c, b, c))
            w("")
        if not t.has_content:
            return out
        # Element and wildcard particles.
        excepts = {id(item): (g.choice_annotation or {}).get("fallbackExcept") for g in t.groups for item in g.items}
        for m in [m for r in t.records for m in r.members]:
            if m.role in ("GROUP", "RECORD"):
                continue
            create, destroy, setf = self.value_callbacks(m)
            if m.role == "ANY":
                w("static const ZelXsdTypeReference* const k%s_%sTypeCell_ = &ZelXsdTypeReference_AnyType;"
                  % (c, m.ident))
                left = "NULL"
                if excepts.get(id(m)):
                    # The element the wildcard leaves to the particles after its choice, by local name.
                    name = excepts[id(m)]
                    w("static const ZelXsdElementDescriptor k%s_%sExcept_ = {%s, %du, \"\", 0, \"\", 0u, NULL};"
                      % (c, m.ident, c_string(name), name_hash(name)))
                    left = "&k%s_%sExcept_" % (c, m.ident)
                w("const ZelXsdParticleDescriptor k%s_%sParticle = {ZEL_XSD_PARTICLE_ANY, NS_, %s, %s, 0, %s, %s, %s, "
                  "%s, NULL, NULL, NULL, NULL, NULL, &k%s_%sTypeCell_};"
                  % (c, m.ident, occurs(m.min_occurs), occurs(m.max_occurs), create, destroy, setf, left, c, m.ident))
                continue
            ns = c_string(m.ns) if m.ns != self.s.target_ns else "NS_"
            # A missing required child then leaves its member's default instead of failing the parse.
            min_occurs = 0 if self.s.ann.get("lenientRequired") else m.min_occurs
            if m.ref is not None:
                # The referenced particle's own declaration decides the match; some vocabularies list
                # their references under their own namespace.
                ref_ns = "NS_" if self.s.ann.get("referencesInOwnNamespace") else ns
                w("const ZelXsdParticleDescriptor k%s_%sParticle = {ZEL_XSD_PARTICLE_ELEMENT_REF, %s, %s, %s, %d, %s, "
                  "%s, %s, NULL, &k%sRefCell, NULL, NULL, NULL, NULL, NULL};"
                  % (c, m.ident, ref_ns, occurs(min_occurs), occurs(m.max_occurs), 1 if m.hook else 0, create, destroy,
                     setf, m.ref.entry))
                continue
            short = c_string(m.short_name)
            w("static const ZelXsdElementDescriptor k%s_%sDecl_ = {%s, %du, %s, %d, %s, %du, %s};"
              % (c, m.ident, c_string(m.xml_name), name_hash(m.xml_name), ns,
                 1 if getattr(m, "qualified_ref", False) else self.qualified(m.ns), short,
                 name_hash(m.short_name) if m.short_name else 0, self.type_ref(m)))
            w("const ZelXsdParticleDescriptor k%s_%sParticle = {ZEL_XSD_PARTICLE_ELEMENT, %s, %s, %s, %d, %s, %s, %s, "
              "&k%s_%sDecl_, NULL, NULL, NULL, NULL, NULL, NULL};"
              % (c, m.ident, ns, occurs(min_occurs), occurs(m.max_occurs), 1 if m.hook else 0, create, destroy,
                 setf, c, m.ident))
        w("")
        # Groups, innermost last so that every group's particles exist above it. A group's value is
        # a holder of the record it fills; a nested group that is not a record merges into its owner's.
        record_member = {m.group: m for r in t.records for m in r.members if m.role == "RECORD"}
        kinds = {"sequence": "ZEL_XSD_GROUP_SEQUENCE", "choice": "ZEL_XSD_GROUP_CHOICE", "all": "ZEL_XSD_GROUP_ALL"}
        for m in [m for r in t.records for m in r.members if m.role == "RECORD" and m.group.shared_type]:
            create, destroy, setf = self.value_callbacks(m)
            w("const ZelXsdParticleDescriptor k%s_%sParticle = {ZEL_XSD_PARTICLE_GROUP, NS_, %s, %s, 0, %s, %s, %s, "
              "NULL, NULL, NULL, NULL, &k%sGroupCell, NULL, NULL};"
              % (c, m.group.particle_ident, occurs(m.min_occurs), occurs(m.max_occurs), create, destroy, setf,
                 m.group.shared_type.cname))
        for g in reversed(t.groups):
            kind = kinds["all" if (t.any_order and g is t.schema_root) or g.particle_ident in t.any_order_groups else g.kind]
            ordered = g.items
            if (g.choice_annotation or {}).get("fallback"):
                # Any other element: tried after every named alternative.
                ordered = sorted(g.items, key=lambda item: getattr(item, "role", "") == "ANY")
            items = ["&k%s_%sParticle" % (c, item.particle_ident if isinstance(item, Group) else item.ident)
                     for item in ordered]
            unit = "&k%sUnit" % g.owner.cname
            arr = "k%sGroup%dParticles_" % (c, g.index)
            if items:
                w("static const ZelXsdParticleDescriptor* const %s[] = {%s};" % (arr, ", ".join(items)))
            w("static const ZelXsdModelGroupDescriptor k%sGroup%d_ = {%s, ZelXsdHolderCreate_<%s>, ZelXsdHolderDestroy, "
              "ZelXsdUnitSet_<%s>, %d, %s, 0};" % (c, g.index, kind, unit, unit, len(items),
                                                    arr if items else "NULL"))
            w("static const ZelXsdModelGroupDescriptor* const k%sGroup%dCell_ = &k%sGroup%d_;" % (c, g.index, c,
                                                                                                  g.index))
            if g is t.content:
                if t.choice_body:
                    w("const ZelXsdModelGroupDescriptor* const k%sGroupCell = &k%sGroup%d_;"
                      % (c, c, g.index))
                continue
            if g in record_member:
                create, destroy, setf = self.value_callbacks(record_member[g])
            else:
                create, destroy, setf = ("ZelXsdHolderCreate_<%s>" % unit, "ZelXsdHolderDestroy",
                                         "ZelXsdUnitMerge_<%s>" % unit)
            w("const ZelXsdParticleDescriptor k%s_%sParticle = {ZEL_XSD_PARTICLE_GROUP, NS_, %s, %s, 0, %s, %s, %s, "
              "NULL, NULL, NULL, NULL, &k%sGroup%dCell_, NULL, NULL};"
              % (c, g.particle_ident, occurs(g.min_occurs), occurs(g.max_occurs), create, destroy, setf, c, g.index))
        root = t.content
        if t.flat_member is not None:
            callbacks = self.value_callbacks(t.flat_member)
        else:
            callbacks = ("ZelXsdHolderCreate_<%s>" % content_unit, "ZelXsdHolderDestroy", "ZelXsdHolderSet")
        w("const ZelXsdParticleDescriptor k%sContentParticle = {ZEL_XSD_PARTICLE_GROUP, NS_, %s, %s, 0, "
          "%s, %s, %s, NULL, NULL, NULL, NULL, &k%sGroup%dCell_, NULL, NULL};"
          % ((c, occurs(root.min_occurs), occurs(root.max_occurs)) + callbacks + (c, root.index)))
        w("")
        return out

    def bit_field(self, m):
        if not self.s.required_members or m.bit is None:
            return ""
        return ", ZEL_XSD_BIT_ALWAYS" if m.bit == "ALWAYS" else ", %d" % m.bit

    def qualified(self, ns):
        return 1 if ns and not self.s.match_local_names else 0

    @staticmethod
    def use_flags(m):
        """The two declarative words of an attribute use: optional (1) or required (0), then 2 when the
        attribute has a default. The reader never looks at them."""
        return "%d, %d" % (0 if m.required else 1, 2 if m.default is not None else 0)

    @staticmethod
    def defaults(t):
        return [(i, m.default) for i, m in enumerate(t.attributes) if m.role == "ATTRIBUTE" and m.default is not None]

    def unit_table(self, u):
        c = u.name
        t = u.type
        out = []
        rows = []
        # Per row: whether the member always exists by its bit; a group fills others and holds nothing.
        always = []
        # Per row: whether it may hold storage of its own, which a dropped body releases.
        owning = []
        owning_storage = ("STRING", "RAW", "HANDLE", "DATABUFFER")
        empty = '"", "", ""'
        for m in u.members:
            if isinstance(m, _PartMember) or m.role in ("BASE", "RECORD") or m is t.flat_member:
                owning.append(True)
            elif m.role == "GROUP":
                owning.append(False)
            else:
                owning.append(m.repeated or m.storage in owning_storage)
            bitless = not isinstance(m, _PartMember) and (m.role in ("TEXT", "GROUP") or m is t.flat_member)
            always.append(None if not isinstance(m, _PartMember) and m.role == "GROUP"
                          else not bitless and self.bit_field(m) == ", ZEL_XSD_BIT_ALWAYS")
            field = "value.%s" % m.ident if u.kind == "CHOICE" else m.ident
            offset = "offsetof(%sBody, %s)" % (c, field)
            if isinstance(m, _PartMember):
                descriptor = "&k%s%sParticle" % (t.cname, "Attributes" if m.part_kind == "ATTRIBUTES" else "Content")
                rows.append("{%s, %s, ZEL_XSD_STORE_HANDLE, 0, ZEL_XSD_ROLE_PART, &k%sUnit, NULL, %s%s}"
                            % (empty, offset, m.unit_name, descriptor, self.bit_field(m)))
            elif m.role == "TEXT":
                rows.append("{%s, %s, ZEL_XSD_STORE_%s, 0, ZEL_XSD_ROLE_TEXT, NULL, %s, %s}"
                            % (empty, offset, m.storage, "&k%sEnum" % m.enum.cname if m.storage == "ENUM" else "NULL",
                               "NULL" if t.mixed else "&k%sBaseParticle" % t.cname))
            elif m.role == "BASE":
                rows.append("{%s, %s, ZEL_XSD_STORE_HANDLE, 0, ZEL_XSD_ROLE_BASE, &k%sUnit, NULL, &k%sBaseParticle%s}"
                            % (empty, offset, m.complex.cname, t.cname, self.bit_field(m)))
            elif m.role == "GROUP":
                extra = ", ZEL_XSD_BIT_ALWAYS, %du, %du" % m.group_range if self.s.required_members else ""
                rows.append("{%s, 0, ZEL_XSD_STORE_HANDLE, 0, ZEL_XSD_ROLE_GROUP, NULL, NULL, &k%s_%sParticle%s}"
                            % (empty, t.cname, m.ident, extra))
            elif m is t.flat_member:
                rows.append("{%s, %s, ZEL_XSD_STORE_HANDLE, 1, ZEL_XSD_ROLE_RECORD, &k%sUnit, NULL, &k%sContentParticle%s}"
                            % (empty, offset, m.record.cname, t.cname, self.bit_field(m)))
            elif m.role == "RECORD":
                rows.append("{%s, %s, ZEL_XSD_STORE_HANDLE, %d, ZEL_XSD_ROLE_RECORD, &k%sUnit, NULL, &k%s_%sParticle%s}"
                            % (empty, offset, 1 if m.repeated else 0, m.record.cname, t.cname, m.ident,
                               self.bit_field(m)))
            else:
                descriptor = ("&k%s_%sUse" if m.role in ("ATTRIBUTE", "UNPARSED") else "&k%s_%sParticle") % (
                    t.cname, m.ident)
                ns = "NS_" if m.ns and m.ns == self.s.target_ns else c_string(m.ns)
                # Written without a declaration of their own, they take their parent's namespace.
                if ns == "NS_" and m.role not in ("ATTRIBUTE", "UNPARSED") and self.s.ann.get("childrenInParentNamespace"):
                    ns = '""'
                rows.append("{%s, %s, %s, %s, ZEL_XSD_STORE_%s, %d, ZEL_XSD_ROLE_%s, %s, %s, %s%s}"
                            % (c_string(m.xml_name), c_string(m.short_name), ns, offset, m.storage,
                               1 if m.repeated else 0, m.role,
                               "&k%sUnit" % unit_of(m) if m.storage == "HANDLE" else "NULL",
                               self.unit_member_enum(t, m) if m.storage == "ENUM" else "NULL", descriptor,
                               self.bit_field(m)))
        if rows:
            out.append("static const ZelXsdBindingMember k%sMembers_[] = {\n    %s};" % (c, ",\n    ".join(rows)))
        if u.kind == "CHOICE":
            presence, words = "offsetof(%sBody, kind)" % c, 1
        elif u.has_presence:
            presence, words = "offsetof(%sBody, presence)" % c, u.presence_words
        else:
            presence, words = "ZEL_XSD_NO_PRESENCE", 0
        # firstKind, defaultCount, defaults, baseAttributes, choiceType, codes, alwaysCount, always,
        # owningCount, owning
        fields = ["1", "0", "NULL", "0", "0", "NULL"]
        defaults = self.defaults(t) if u.kind == "ATTRIBUTES" else []
        if defaults:
            out.append("static const ZelXsdDefaultValue k%sDefaults_[] = {%s};"
                       % (c, ", ".join("{%du, %s}" % (i, c_string(text)) for i, text in defaults)))
            fields[1:3] = ["%d" % len(defaults), "k%sDefaults_" % c]
        elif u.kind == "CHOICE" and u.record.codes is not None:
            out.append("static const int32_t k%sCodes_[] = {%s};" % (c, ", ".join(str(x) for x in u.record.codes)))
            fields[4:6] = ["%d" % (1 if t.choice_body and u.record is t.records[0] else 0), "k%sCodes_" % c]
        elif u.kind == "CHOICE" and t.choice_body and u.record is t.records[0]:
            fields[0], fields[4] = "%d" % u.record.first_kind, "1"
        elif u.kind == "CHOICE" and u.record.first_kind != 1:
            fields[0] = "%d" % u.record.first_kind
        elif u.kind == "TYPE" and t.base_attributes:
            fields[3] = "1"
        if u.kind != "CHOICE":
            # A new body builds these alone, without looking at the members it leaves absent.
            listed = [i for i, a in enumerate(always) if a is not None and (a or not u.has_presence)]
            if listed:
                out.append("static const uint32_t k%sAlways_[] = {%s};" % (c, ", ".join("%du" % i for i in listed)))
            fields += ["%d" % len(listed), "k%sAlways_" % c if listed else "NULL"]
            # A dropped body visits these alone.
            held = [i for i, o in enumerate(owning) if o]
            if held:
                out.append("static const uint32_t k%sOwning_[] = {%s};" % (c, ", ".join("%du" % i for i in held)))
            fields += ["%d" % len(held), "k%sOwning_" % c if held else "NULL"]
        else:
            while fields and fields[-1] == ("1", "0", "NULL", "0", "0", "NULL")[len(fields) - 1]:
                fields.pop()
        caller_scope = bool(self.s.ann.get("childScopeFromCaller"))
        # Only a type with attributes writes differently under an empty name.
        empty_content = (u.kind == "TYPE" and (t.has_attributes or t.base_attributes)
                         and bool(self.s.ann.get("emptyNameWritesContent")))
        # The parts (and group records) that a listed type's setters store into; a choice keeps its rule.
        leaves_empty = (u.kind in ("CONTENT", "ATTRIBUTES")
                        and t.xsd_name in self.s.ann.get("failedStoreLeavesEmpty", ()))
        text_last = u.kind == "TYPE" and t.text_after_content
        # Every unit: a constructor may store into any of them, parts and choice records included.
        keep_given = bool(self.s.ann.get("givenValuesKeepAllocator"))
        flags = [caller_scope, empty_content, leaves_empty, text_last, keep_given]
        while flags and not flags[-1]:
            flags.pop()
        if flags:
            # The flags follow the member lists: a choice unit spells out their defaults.
            fields += ("1", "0", "NULL", "0", "0", "NULL", "-1", "NULL", "-1", "NULL")[len(fields):]
            fields += tuple("1" if flag else "0" for flag in flags)
        extra = "".join(", " + f for f in fields)
        out.append("const ZelXsdBindingUnit k%sUnit = {%s, ZEL_XSD_UNIT_%s, sizeof(%sBody), offsetof(%sBody, allocator), "
                   "%s, %d, %d, %s, ZelSharedPtr_%sDeleter_%s};"
                   % (c, c_string(c), u.kind, c, c, presence, words, len(rows), "k%sMembers_" % c if rows else "NULL",
                      c, extra))
        out.append("")
        if u.kind == "TYPE" or self.is_choice_body(u):
            has_base = t.base is not None or (t.text is not None and not t.mixed)
            # A choice body is the content's own value, and attributes in the body their set's: the type takes
            # it over whole.
            adopts = self.is_choice_body(u) or t.attributes_in_body
            setter = "ZelXsdHolderAdopt_" if adopts else "ZelXsdUnitSet_<&k%sUnit>" % c
            out.append("const ZelXsdComplexTypeDescriptor k%sType = {%s, NS_, ZelXsdHolderCreate_<&k%sUnit>, "
                       "ZelXsdHolderDestroy, %s, %s, %s, %s, %s%s};"
                       % (c, c_string(c), c, setter,
                          "ZelXsdUnitText_<&k%sUnit>" % c if t.mixed else "NULL",
                          "&k%sAttributesParticle" % c if t.has_attributes else "NULL",
                          "&k%sBaseParticle" % c if has_base else "NULL",
                          "&k%sContentParticle" % c if t.has_content else "NULL",
                          ", 1" if t.base_attributes else ""))
            out.append("const ZelXsdTypeReference k%sTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &k%sType};" % (c, c))
            out.append("")
        return out

    def element_source(self, g):
        e = g.entry
        c = g.type.cname
        ns = '""' if g.no_namespace else "NS_"
        out = ["static const ZelXsdElementDescriptor k%sDecl_ = {%s, %du, %s, %d, %s, %du, &k%sTypeRef};"
               % (e, c_string(g.name), name_hash(g.name), ns, 0 if g.no_namespace else self.qualified("x"),
                  c_string(g.short_name), name_hash(g.short_name) if g.short_name else 0, c),
               "static const ZelXsdParticleDescriptor k%sParticle_ = {ZEL_XSD_PARTICLE_ELEMENT, %s, 1, 1, %d, "
               "ZelXsdHolderCreate_<&k%sUnit>, ZelXsdHolderDestroy, ZelXsdHolderSet, &k%sDecl_, NULL, NULL, NULL, "
               "NULL, NULL, NULL};" % (e, ns, 1 if g.hook else 0, c, e),
               self.root_cell_definition(g)]
        if self.s.ann.get("complexElementRefs"):
            if g.hook:
                raise SchemaError("%s: complexElementRefs leaves a hooked element no particle of its own for "
                                  "references" % g.name)
            return out + ["ZelXsdRootCell k%sRefCell = &k%sParticle_;" % (e, e), ""]
        return out + [
            # References start from an empty handle, so that a value a hook keeps is not stored.
            "static const ZelXsdParticleDescriptor k%sRefParticle_ = {ZEL_XSD_PARTICLE_ELEMENT, NS_, 1, 1, %d, "
            "ZelXsdValueCreate_<ZEL_XSD_STORE_HANDLE, 0>, ZelXsdValueDestroy_<ZEL_XSD_STORE_HANDLE, 0>, "
            "ZelXsdHolderSet, &k%sDecl_, NULL, NULL, NULL, NULL, NULL, NULL};" % (e, 1 if g.hook else 0, e),
            "ZelXsdRootCell k%sRefCell = &k%sRefParticle_;" % (e, e),
            ""]


_DESCRIPTOR_REF = re.compile(r"&(k\w+(?:Particle|Use))\b")
_MEMBER_TABLE = re.compile(r"^static const ZelXsdBindingMember k\w+Members_\[\] = \{\n")
_DESCRIPTOR_DEF = re.compile(r"^const (ZelXsdParticleDescriptor|ZelXsdAttributeUseDescriptor) (k\w+) = \{(.*)\};$")
# Fields before the member hint.
_DESCRIPTOR_FIELDS = {"ZelXsdParticleDescriptor": 15, "ZelXsdAttributeUseDescriptor": 9}


def member_hints(tables):
    """Each descriptor that member tables name, and its member's index, where every table that
    names it agrees on one."""
    found = {}
    for table in tables:
        if not _MEMBER_TABLE.match(table):
            continue
        rows = table.split("\n")[1:]
        for index, row in enumerate(rows):
            ref = _DESCRIPTOR_REF.search(row)
            if ref:
                found.setdefault(ref.group(1), set()).add(index)
    return {name: indices.pop() for name, indices in found.items() if len(indices) == 1}


def top_level_fields(initializer):
    depth, count = 0, 1
    for ch in initializer:
        if ch in "<({":
            depth += 1
        elif ch in ">)}":
            depth -= 1
        elif ch == "," and depth == 0:
            count += 1
    return count


def with_member_hints(lines, hints):
    out = []
    for line in lines:
        d = _DESCRIPTOR_DEF.match(line)
        if d and d.group(2) in hints:
            if top_level_fields(d.group(3)) != _DESCRIPTOR_FIELDS[d.group(1)]:
                raise SchemaError("%s: the descriptor's fields are not all given" % d.group(2))
            line = "%s, %du};" % (line[:-2], hints[d.group(2)])
        out.append(line)
    return out


def choice_code(record, index):
    return record.codes[index] if record.codes is not None else record.first_kind + index


def param_name(param):
    """The name of one C parameter: "const char* name" -> name."""
    return param.replace("*", " ").split()[-1]


def unit_of(m):
    """The unit name of a handle member: a record's or its type's."""
    return m.record.cname if m.record is not None else m.complex.cname


class _PartMember:
    """A type's handle of one of its parts."""

    def __init__(self, ident, unit_name, part_kind):
        self.ident = ident
        self.unit_name = unit_name
        self.part_kind = part_kind
        self.bit = None
        self.role = "PART"
        self.storage = "HANDLE"
        self.repeated = False
        self.ctype = "ZelSharedPtr"
        self.record = None


def function_names(header):
    """Every function the header declares or defines, sorted, each once (overloads share a name)."""
    found = set(re.findall(r"^(?:inline )?(?:const )?[A-Za-z_][\w<>]*\** \**(\w+)\(", header, re.M))
    # A record alias names each function of its unit through a macro.
    found |= {alias for alias, name in re.findall(r"^#define (\w+) (\w+)$", header, re.M) if name in found}
    return sorted(found)


def record_names(header):
    """The records the routines name, the record kinds they name apart from the runtime and the enumerations'
    code types, sorted."""
    found = set(re.findall(r"^inline const \w+& (\w+) = ", header, re.M))
    found |= set(re.findall(r"^typedef (?:ZelXsd\w+|ZelSharedPtr|ZelVector<ZelSharedPtr>|uint32_t) (\w+);$", header,
                            re.M))
    # A record alias names its unit's handle again.
    found |= {alias for name, alias in re.findall(r"^typedef (\w+) (\w+);$", header, re.M) if name in found}
    return sorted(found)


def generate(schema, header_path):
    e = Emitter(schema, header_path)
    header = e.header()
    source = e.source()
    return header, source


def routines_path(header_path):
    return header_path[:-2] + "Routines.h"


def generate_routines(schema, header_path):
    """The header of named record routines and parse callbacks ("namedRoutines"), or None."""
    if not any(schema.ann.get(k) for k in ("namedRoutines", "tableNames", "attributeGroupNames", "unitTypeNames",
                                             "stringVectorNames")) and \
            not any(g.table_name for g in schema.elements + schema.simple_elements):
        return None
    taken = frozenset(function_names(Emitter(schema, header_path).header())) if schema.ann.get("ownerRecords") \
        else frozenset()
    return Emitter(schema, header_path).routines_header(routines_path(header_path), taken)
