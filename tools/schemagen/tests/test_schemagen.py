import re
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(TOOL))
sys.path.insert(0, TOOL)
sys.path.insert(0, HERE)

from schemagen import emit, model  # noqa: E402
import make_synthetic  # noqa: E402

HEAD = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:t="urn:t" targetNamespace="urn:t" '
        'elementFormDefault="qualified">')


def schema(body, annotations=None):
    return model.loads(HEAD + body + "</xs:schema>", annotations or {}, "T")


class NamesTest(unittest.TestCase):
    def test_name_hash(self):
        for name, h in [("rel", 127587), ("XRD", 98606), ("unparsed", 435810018), ("", 0), ("Link", 2849294),
                        ("href", 3865029), ("\u00e9", (0xC3 - 256) * 33 + (0xA9 - 256) & 0xFFFFFFFF)]:
            self.assertEqual(h, model.name_hash(name), name)

    def test_identifiers(self):
        for xml, ident in [("media-type", "mediaType"), ("Link", "link"), ("class", "class_"),
                           ("2nd", "m2nd"), ("a.b_c", "aBC"), ("presence", "presence_"), ("not", "not_"),
                           ("decltype", "decltype_"), ("asm", "asm_"),
                           # keywords of Python alone are plain C++ names
                           ("from", "from"), ("in", "in"), ("is", "is"), ("with", "with")]:
            self.assertEqual(ident, model.identifier(xml), xml)


class ModelTest(unittest.TestCase):
    def test_host_meta_schema(self):
        s = model.load(os.path.join(ROOT, "schemas/Xrd/Xrd.xsd"), os.path.join(ROOT, "schemas/Xrd/Xrd.annotations.json"),
                       "Xrd")
        xrd, link = s.types
        self.assertEqual(("ZelHostMetaXrdType", "ZelHostMetaLinkType"), (xrd.cname, link.cname))
        self.assertEqual(["link", "any"], [m.ident for m in xrd.content_members])
        self.assertEqual([True, True], [m.repeated for m in xrd.content_members])
        self.assertEqual(["rel", "href", "unparsed"], [m.ident for m in link.attributes])
        self.assertEqual(["ATTRIBUTE", "ATTRIBUTE", "UNPARSED"], [m.role for m in link.attributes])
        self.assertTrue(link.any_attribute)
        self.assertEqual("ZelHostMetaXrd", s.elements[0].entry)

    def test_nested_groups_keep_member_bits_in_schema_order(self):
        s = schema('<xs:complexType name="A"><xs:sequence><xs:element name="x" type="xs:int"/>'
                   '<xs:choice><xs:element name="y" type="xs:string"/><xs:element name="z" type="t:E"/></xs:choice>'
                   '<xs:element name="w" type="xs:boolean" maxOccurs="3"/></xs:sequence></xs:complexType>'
                   '<xs:simpleType name="E"><xs:restriction base="xs:string"><xs:enumeration value="on"/>'
                   '</xs:restriction></xs:simpleType>')
        members = s.types[0].content_members
        self.assertEqual(["x", "y", "z", "w", "group1"], [m.ident for m in members])
        self.assertEqual(["INT32", "STRING", "ENUM", "BOOL"], [m.storage for m in members[:4]])
        self.assertEqual("ZelVector<uint8_t>", members[3].ctype)

    def test_unsupported_constructs_are_refused(self):
        cases = [
            ('<xs:complexType name="A"><xs:complexContent><xs:restriction base="t:B"/></xs:complexContent>'
             '</xs:complexType><xs:complexType name="B"/>', "complex content must be an extension"),
            ('<xs:complexType name="A"><xs:complexContent><xs:extension base="t:A"/></xs:complexContent>'
             '</xs:complexType>', "extends itself"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="t:Nope"/></xs:sequence>'
             '</xs:complexType>', "unknown type"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="xs:QName"/></xs:sequence>'
             '</xs:complexType>', "unsupported built-in"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="xs:base64Binary" maxOccurs="2"/>'
             '</xs:sequence></xs:complexType>', "repeated xs:base64Binary"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="o:B"/></xs:sequence>'
             '</xs:complexType>', "not imported"),
            ('<xs:complexType name="A"><xs:sequence><xs:element ref="t:nope"/></xs:sequence></xs:complexType>',
             "unknown element reference"),
            ('<xs:complexType name="A"><xs:attribute name="a" type="t:A"/></xs:complexType>', "attributes are simple"),
        ]
        for body, message in cases:
            with self.assertRaises(model.SchemaError, msg=message) as caught:
                model.loads(HEAD.replace("<xs:schema ", '<xs:schema xmlns:o="urn:o" ') + body + "</xs:schema>")
            self.assertIn(message, str(caught.exception))
        with self.assertRaises(model.SchemaError) as caught:
            schema('<xs:complexType name="A"><xs:sequence><xs:element name="a"/></xs:sequence></xs:complexType>',
                   {"types": {"A": {"choices": [{}]}}})
        self.assertIn("1 choice annotations for 0 choices", str(caught.exception))

    def test_groups_become_records_when_they_repeat_or_are_annotated(self):
        s = schema('<xs:complexType name="A"><xs:sequence>'
                   '<xs:choice><xs:element name="x" type="xs:int"/><xs:any/></xs:choice>'
                   '<xs:choice><xs:element name="y" type="xs:int"/><xs:element name="z" type="xs:int"/></xs:choice>'
                   '<xs:sequence maxOccurs="unbounded"><xs:element name="k" type="xs:string"/></xs:sequence>'
                   '</xs:sequence></xs:complexType>'
                   '<xs:complexType name="B"><xs:choice maxOccurs="unbounded"><xs:element name="p" type="xs:int"/>'
                   '<xs:sequence><xs:element name="q" type="xs:int"/></xs:sequence></xs:choice></xs:complexType>',
                   {"types": {"A": {"choices": [{"member": "pick", "rename": {"any": "unparsed"}}, None]}}})
        a, b = s.types
        self.assertEqual([("ZelTAContent", "CONTENT"), ("ZelTAContentChoice", "CHOICE"), ("ZelTAContentGroup", "CONTENT")],
                         [(r.cname, r.kind) for r in a.records])
        # The second choice stays presence bits in the content part.
        self.assertEqual(["pick", "y", "z", "group", "group2"], [m.ident for m in a.content_members])
        self.assertEqual(["x", "unparsed"], [m.ident for m in a.records[1].members])
        self.assertEqual(["x", "unparsed"], a.records[1].kind_names)
        self.assertFalse(a.records[1].members[1].repeated)  # a single wildcard alternative is one string
        self.assertTrue(a.content_members[3].repeated)
        # A repeated whole content is one record member of the content part; a sequence inside a choice
        # record is a record of its own.
        self.assertEqual(["choice"], [m.ident for m in b.content_members])
        self.assertEqual(["p", "group"], [m.ident for m in b.records[1].members])
        self.assertEqual("CONTENT", b.records[2].kind)
        emit.generate(s, "schemas/T/ZelSchemaT.h")

    def test_a_renamed_group_alternative_declares_its_particle_under_the_new_name(self):
        s = schema('<xs:complexType name="Q"><xs:choice><xs:sequence><xs:element name="a" type="xs:string" minOccurs="0"/>'
                   '</xs:sequence><xs:element name="i" type="xs:int" maxOccurs="unbounded"/></xs:choice></xs:complexType>',
                   {"types": {"Q": {"choices": [{"rename": {"group": "fields"}}]}}})
        _, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertNotIn("_groupParticle", source)
        self.assertIn("kZelTQ_fieldsParticle =", source)

    def test_any_order_groups_read_a_nested_sequence_as_an_all_group(self):
        body = ('<xs:complexType name="Q"><xs:choice><xs:sequence><xs:element name="a" type="xs:string" minOccurs="0"/>'
                '<xs:element name="b" type="xs:string" minOccurs="0"/></xs:sequence>'
                '<xs:element name="i" type="xs:int" maxOccurs="unbounded"/></xs:choice></xs:complexType>')
        kinds = []
        for ann in ({}, {"types": {"Q": {"anyOrderGroups": ["group1"]}}}):
            _, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
            kinds.append([line.split("= {")[1].split(",")[0] for line in source.splitlines()
                          if line.startswith("static const ZelXsdModelGroupDescriptor k")])
        self.assertEqual(["ZEL_XSD_GROUP_SEQUENCE", "ZEL_XSD_GROUP_CHOICE"], kinds[0])
        self.assertEqual(["ZEL_XSD_GROUP_ALL", "ZEL_XSD_GROUP_CHOICE"], kinds[1])

    def test_imports_resolve_types_elements_and_enumerations_of_the_other_vocabulary(self):
        data = os.path.join(HERE, "data")
        s = model.load(os.path.join(data, "Records/Records.xsd"), os.path.join(data, "Records/Records.annotations.json"),
                       "Records")
        self.assertEqual(["Base"], [o.vocabulary for o in s.imports])
        command = next(t for t in s.types if t.xsd_name == "Command")
        self.assertEqual("ZelBaseHeader", command.base.complex.cname)
        self.assertEqual(["focus", "level"], [m.ident for m in command.attributes])
        self.assertEqual("ZelBaseLevel", command.attributes[1].enum.cname)
        create = next(t for t in s.types if t.xsd_name == "Create")
        props = create.content_members[3]
        self.assertEqual(("ZelBaseProps", "urn:quilo:base"), (props.ref.entry, props.ns))
        header, source = emit.generate(s, "schemas/Records/ZelSchemaRecords.h")
        self.assertIn('#include "schemas/Base/ZelSchemaBase.h"', header)
        self.assertIn("&kZelBasePropsRefCell", source)
        self.assertIn("&kZelBaseLevelEnum", source)

    def test_omitting_a_function_the_binding_lacks_is_an_error(self):
        s = schema('<xs:complexType name="A"><xs:attribute name="a"/></xs:complexType>',
                   {"types": {"A": {"omit": ["ZelVector_ZelTAContentSerialize"]}}})
        with self.assertRaises(model.SchemaError):
            emit.generate(s, "schemas/T/ZelSchemaT.h")

    def test_an_alias_only_function_lives_on_in_its_alias_alone(self):
        body = '<xs:complexType name="A"><xs:attribute name="a"/></xs:complexType>'
        name = "ZelSharedPtr_ZelTAConstructDefault"
        s = schema(body, {"aliases": {"handle.ConstructDefault": ["{}Construct"]}, "aliasOnly": [name]})
        header, _ = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertNotIn(name, header)
        self.assertIn("ZelSharedPtr* ZelTAConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)\n{\n"
                      "    return ZelXsdHandleConstructDefault(&kZelTAUnit, handle, allocator);", header)
        for ann in ({"aliasOnly": [name]}, {"aliasOnly": ["ZelSharedPtr_ZelTAConstructNothing"]}):
            with self.assertRaises(model.SchemaError):
                emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")

    def test_an_omitted_alias_leaves_the_body_to_the_alias_that_stays(self):
        body = '<xs:complexType name="A"><xs:attribute name="a"/></xs:complexType>'
        name = "ZelSharedPtr_ZelTAConstructDefault"
        aliases = {"handle.ConstructDefault": ["ConstructEmpty", "{}ConstructDefault"]}
        s = schema(body, {"aliases": aliases, "aliasOnly": [name],
                          "types": {"A": {"omit": ["ZelSharedPtr_ZelTAConstructEmpty"]}}})
        header, _ = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertNotIn(name, header)
        self.assertNotIn("ZelSharedPtr_ZelTAConstructEmpty", header)
        self.assertIn("ZelSharedPtr* ZelTAConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)\n{\n"
                      "    return ZelXsdHandleConstructDefault(&kZelTAUnit, handle, allocator);", header)
        # With every alias omitted nothing would carry the body.
        s = schema(body, {"aliases": aliases, "aliasOnly": [name], "types": {"A": {"omit": [
            "ZelSharedPtr_ZelTAConstructEmpty", "ZelTAConstructDefault"]}}})
        with self.assertRaises(model.SchemaError):
            emit.generate(s, "schemas/T/ZelSchemaT.h")

    def test_an_omitted_function_takes_its_aliases_along_and_they_may_be_named_beside_it(self):
        body = '<xs:complexType name="A"><xs:attribute name="a"/></xs:complexType>'
        ann = {"aliases": {"unit.Alloc": ["Allocate", "{}Make"]}}
        cases = [(["ZelTAAlloc"], []), (["ZelTAAlloc", "ZelTAAllocate", "ZelTAMake"], []),
                 # An alias alone goes alone.
                 (["ZelTAAllocate"], ["ZelTAAlloc", "ZelTAMake"])]
        for omit, kept in cases:
            with self.subTest(omit=omit):
                header, _ = emit.generate(schema(body, dict(ann, types={"A": {"omit": omit}})),
                                          "schemas/T/ZelSchemaT.h")
                for name in ("ZelTAAlloc", "ZelTAAllocate", "ZelTAMake"):
                    self.assertEqual("ZelTABody* %s(ZelAllocator* allocator)" % name in header, name in kept, name)
                # The other units keep theirs.
                self.assertIn("ZelTAAttributesBody* ZelTAAttributesAllocate(ZelAllocator* allocator)", header)
        # A name that is no alias of the omitted function is still a misspelling.
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, dict(ann, types={"A": {"omit": ["ZelTAAlloc", "ZelTAAllocat"]}})),
                          "schemas/T/ZelSchemaT.h")

    def test_an_overload_is_omitted_alone_by_its_parameters(self):
        body = '<xs:element name="a" type="t:A"/><xs:complexType name="A"><xs:attribute name="x"/></xs:complexType>'
        short = "ZelTASerializeElement(const ZelSharedPtr* value, uint32_t options, ZelString* output)"
        scoped = ("ZelTASerializeElement(const ZelSharedPtr* value, const char* unused, const char* nsInScope, "
                  "uint32_t options, ZelString* output)")
        ann = {"documentNs": True, "aliases": {"entry.Serialize": ["SerializeElement"],
                                               "entry.SerializeNs": ["SerializeElement"]}}
        header, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for decl in (short, scoped):
            self.assertIn("ZelBool %s;" % decl, header)
        cases = [([short], scoped, short), ([scoped], short, scoped),
                 # The name alone still leaves out every overload.
                 (["ZelTASerializeElement"], None, short)]
        for omit, kept, gone in cases:
            with self.subTest(omit=omit):
                header, source = emit.generate(schema(body, dict(ann, types={"A": {"omit": omit}})),
                                               "schemas/T/ZelSchemaT.h")
                self.assertNotIn(gone, header)
                self.assertNotIn(gone, source)
                if kept:
                    self.assertIn("ZelBool %s;" % kept, header)
                    self.assertIn("ZelBool %s\n{" % kept, source)
                else:
                    self.assertNotIn("ZelTASerializeElement", header)
                # What the alias forwarded to stays.
                self.assertIn("ZelBool ZelTASerialize(const ZelSharedPtr* value, uint32_t options, ", header)
        # A parameter list the binding does not declare is a misspelt omission.
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, dict(ann, types={"A": {"omit": [
                "ZelTASerializeElement(const ZelSharedPtr* value, ZelString* output)"]}})), "schemas/T/ZelSchemaT.h")


class EmitTest(unittest.TestCase):
    def test_annotations_reach_the_descriptors(self):
        s = schema('<xs:element name="conferenceCreate" type="t:C"/>'
                   '<xs:complexType name="C"><xs:sequence><xs:element name="message" type="xs:string" '
                   'maxOccurs="unbounded"/></xs:sequence></xs:complexType>'
                   '<xs:simpleType name="K"><xs:restriction base="xs:string"><xs:enumeration value="a"/>'
                   '</xs:restriction></xs:simpleType>',
                   {"typePrefix": "ZelConf", "shortNames": {"conferenceCreate": "cCreate", "message": "m"},
                    "hookPoints": ["message"], "enums": {"K": {"unknown": "Unknown enum"}}})
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        hash_long, hash_short = model.name_hash("message"), model.name_hash("m")
        self.assertTrue('{"message", %du, NS_, 1, "m", %du, &ZelXsdTypeReference_ZelString}' % (hash_long, hash_short)
                        in source)
        # The hook flag sits after the occurrences of the particle.
        self.assertTrue("1u, ZEL_XSD_UNBOUNDED, 1, ZelXsdValueCreate_<ZEL_XSD_STORE_STRING, 1>" in source)
        self.assertTrue('(options & 0xFFu) ? "cCreate" : "conferenceCreate"' in source)
        self.assertTrue('{kZelConfKLiterals_, 1, "Unknown enum"}' in source)
        for name in ["ZelConfConferenceCreateParse(", "ZelConfConferenceCreateParseCStr(", "ZelConfConferenceCreateParseString(", "ZelConfConferenceCreateParseBuffer(",
                     "ZelConfConferenceCreateParseBufferCStr(", "ZelConfConferenceCreateDelete(", "ZelConfConferenceCreateSerialize(", "ZelConfConferenceCreateGetRootCell(",
                     "ZelConfKGetName(", "ZelSharedPtr_ZelConfCContentMakeExclusive(", "ZelConfCSetMessage(",
                     "ZelVector_ZelConfCContentConstructDeepCopy("]:
            self.assertTrue(name in header, name)

    def test_attribute_uses_record_optional_and_default_words(self):
        body = ('<xs:complexType name="A"><xs:attribute name="r" type="xs:string" use="required"/>'
                '<xs:attribute name="o" type="xs:string"/><xs:attribute name="d" type="xs:string" default="0"/>'
                '</xs:complexType>')
        _, source = emit.generate(schema(body, {"typePrefix": "ZelT"}), "schemas/T/ZelSchemaT.h")
        for name, words in (("r", "0, 0"), ("o", "1, 0"), ("d", "1, 2")):
            self.assertIn("kZelTA_%sUse = {ZEL_XSD_ATTRIBUTE_USE_DECLARATION, %s, \"\", " % (name, words), source)

    def test_attribute_references_use_the_global_declaration_of_the_annotations(self):
        body = ('<xs:simpleType name="L"><xs:restriction base="xs:string"><xs:enumeration value="en"/>'
                '</xs:restriction></xs:simpleType>'
                '<xs:complexType name="A"><xs:attribute name="lang" type="t:L"/><xs:attribute name="x"/>'
                '</xs:complexType>')
        s = schema(body, {"typePrefix": "ZelT", "globalAttributes": {"lang": "L"}, "attributeRefs": {"lang": "t:lang"}})
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertIn("extern const ZelXsdAttributeUseDescriptor* const kZelT_langUseCell;", header)
        self.assertIn('static const ZelXsdAttributeDescriptor kZelT_langDecl_ = {"lang", %du, '
                      '&ZelXsdTypeReference_ZelTL};' % model.name_hash("lang"), source)
        self.assertIn("kZelT_langUse = {ZEL_XSD_ATTRIBUTE_USE_DECLARATION, 1, 0, \"\", ", source)
        self.assertIn("&kZelT_langDecl_, NULL};", source)
        self.assertRegex(source,
                         r"kZelTA_langUse = \{ZEL_XSD_ATTRIBUTE_USE_REFERENCE, .*, NULL, &kZelT_langUseCell, 0u\};")
        self.assertNotIn("kZelTA_langDecl_", source)
        self.assertIn("kZelTA_xDecl_", source)
        with self.assertRaises(model.SchemaError):
            schema(body, {"globalAttributes": {"lang": "L"}, "attributeRefs": {"lang": "t:other"}})
        with self.assertRaises(model.SchemaError):
            schema(body, {"globalAttributes": {"lang": "xs:int"}, "attributeRefs": {"lang": "t:lang"}})

    def test_choice_vector_verbs_name_the_vectors_of_a_nested_choice(self):
        body = ('<xs:complexType name="J"><xs:sequence><xs:choice><xs:element name="a" type="xs:string"/>'
                '<xs:element name="b" type="xs:string"/></xs:choice><xs:element name="p" type="xs:string" '
                'minOccurs="0"/></xs:sequence></xs:complexType>')
        choices = {"choices": [{"name": "ZelPJContentChoice", "member": "choice"}]}
        plain, _ = emit.generate(schema(body, {"typePrefix": "ZelP", "types": {"J": dict(choices)}}),
                                 "schemas/T/ZelSchemaT.h")
        self.assertNotIn("ZelVector_ZelPJContentChoiceInsert(", plain)
        ann = {"typePrefix": "ZelP", "types": {"J": dict(choices, choiceVectorVerbs=["Insert", "EraseRange"],
                                                         eraseRangeReturnsLast=True)}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelVector_ZelPJContentChoiceInsert(", header)
        at = header.index("ZelVector_ZelPJContentChoiceEraseRange(")
        self.assertIn("!= NULL ? last : NULL;", header[at:header.index("}", at)])
        self.assertNotIn("ZelVector_ZelPJContentInsert(", header)
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, {"typePrefix": "ZelP", "types": {"J": dict(choices, choiceVectorVerbs=["Pop"])}}),
                          "schemas/T/ZelSchemaT.h")

    def test_erase_range_returns_last_only_for_the_types_that_ask(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:string"/></xs:sequence>'
                '</xs:complexType><xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:string"/>'
                '</xs:sequence></xs:complexType>')
        verbs = ["EraseRange"]
        ann = {"typePrefix": "ZelP", "types": {"A": {"vectorVerbs": verbs, "partVectorVerbs": verbs,
                                                     "eraseRangeReturnsLast": True},
                                               "B": {"vectorVerbs": verbs, "partVectorVerbs": verbs}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")

        def erase_range(unit):
            at = header.index("ZelVector_ZelP%sEraseRange(" % unit)
            return header[at:header.index("}", at)]
        for unit, answer in [("A", "!= NULL ? last : NULL;"), ("AContent", "!= NULL ? last : NULL;"),
                             ("B", "return ZelVectorEraseRange(vector, first, last);"),
                             ("BContent", "return ZelVectorEraseRange(vector, first, last);")]:
            self.assertIn(answer, erase_range(unit), unit)
        # at the top it is every type's default, and a type's own false keeps the first position
        ann = {"typePrefix": "ZelP", "eraseRangeReturnsLast": True,
               "types": {"A": {"vectorVerbs": verbs, "eraseRangeReturnsLast": False}, "B": {"vectorVerbs": verbs}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("return ZelVectorEraseRange(vector, first, last);", erase_range("A"))
        self.assertIn("!= NULL ? last : NULL;", erase_range("B"))
        # a type's parts may answer otherwise than the type itself, either way
        ann = {"typePrefix": "ZelP",
               "types": {"A": {"vectorVerbs": verbs, "partVectorVerbs": verbs, "partEraseRangeReturnsLast": True},
                         "B": {"vectorVerbs": verbs, "partVectorVerbs": verbs, "eraseRangeReturnsLast": True,
                               "partEraseRangeReturnsLast": False}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for unit, answer in [("A", "return ZelVectorEraseRange(vector, first, last);"),
                             ("AContent", "!= NULL ? last : NULL;"), ("B", "!= NULL ? last : NULL;"),
                             ("BContent", "return ZelVectorEraseRange(vector, first, last);")]:
            self.assertIn(answer, erase_range(unit), unit)

    def test_void_erase_range_answers_nothing_where_asked(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:string"/>'
                '<xs:choice maxOccurs="2"><xs:element name="x" type="xs:string"/><xs:element name="y" '
                'type="xs:string"/></xs:choice></xs:sequence><xs:attribute name="id" type="xs:int"/>'
                '</xs:complexType><xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:string"/>'
                '</xs:sequence></xs:complexType>')
        verbs = ["Erase", "EraseRange"]
        void = ("inline void ZelVector_ZelP%sEraseRange(ZelVector<ZelSharedPtr>* vector, ZelSharedPtr* first, "
                "ZelSharedPtr* last)\n{\n    (void)ZelVectorEraseRange(vector, first, last);\n}")
        first = ("inline ZelSharedPtr* ZelVector_ZelP%sEraseRange(ZelVector<ZelSharedPtr>* vector, "
                 "ZelSharedPtr* first, ZelSharedPtr* last)\n{\n    return ZelVectorEraseRange(vector, first, last);\n}")
        top = {"typePrefix": "ZelP", "vectorVerbs": verbs, "partVectorVerbs": verbs, "choiceVectorVerbs": verbs}
        # at the top it holds for every vector: the type's, its parts' and its choice records'
        header, _ = emit.generate(schema(body, dict(top, voidEraseRange=True)), "schemas/T/ZelSchemaT.h")
        for unit in ["A", "AContent", "AAttributes", "AContentChoice", "B", "BContent"]:
            self.assertIn(void % unit, header, unit)
        # Erase keeps its answer
        self.assertIn("inline ZelSharedPtr* ZelVector_ZelPAErase(", header)
        # a type's false wins over the top; a type's true holds for it alone
        for ann, voided in [(dict(top, voidEraseRange=True, types={"B": {"voidEraseRange": False}}), "A"),
                            (dict(top, types={"B": {"voidEraseRange": True}}), "B")]:
            header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
            for unit in ["A", "AContent", "B", "BContent"]:
                self.assertIn((void if unit.startswith(voided) else first) % unit, header, unit)
        # without the key nothing changes
        header, _ = emit.generate(schema(body, top), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("(void)ZelVectorEraseRange", header)
        # nothing and last at once is refused, for the type or only its parts
        for types in [{"A": {"voidEraseRange": True, "eraseRangeReturnsLast": True}},
                      {"A": {"voidEraseRange": True, "partEraseRangeReturnsLast": True}}]:
            with self.assertRaises(model.SchemaError) as caught:
                emit.generate(schema(body, dict(top, types=types)), "schemas/T/ZelSchemaT.h")
            self.assertIn("A", str(caught.exception))

    def test_parse_string_to_nul_reads_the_string_form_as_the_c_string_form(self):
        body = ('<xs:element name="r" type="t:R"/><xs:complexType name="R"><xs:sequence>'
                '<xs:element name="n" type="xs:string"/></xs:sequence></xs:complexType>')
        for setting, length in [(None, "text->data ? text->size : 0"), (True, "strlen(data)")]:
            ann = {"typePrefix": "ZelP"}
            if setting is not None:
                ann["parseStringToNul"] = setting
            _, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
            string_form = source[source.index("ZelPRParseString("):]
            string_form = string_form[:string_form.index("}")]
            self.assertIn("ZelXsdBindingParse(&kZelPRRootCell, data, %s, options, allocator);" % length,
                          string_form, setting)

    def test_a_base_without_its_attributes_gives_the_derived_type_only_its_own(self):
        body = ('<xs:complexType name="B"><xs:sequence><xs:element name="d" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="focus" type="xs:boolean"/></xs:complexType>'
                '<xs:complexType name="D"><xs:complexContent><xs:extension base="t:B"><xs:sequence>'
                '<xs:element name="e" type="xs:string"/></xs:sequence><xs:attribute name="r" type="xs:unsignedInt"/>'
                '</xs:extension></xs:complexContent></xs:complexType>')
        for setting, names, base_reads in [(True, ["focus", "r"], False), (False, ["r"], True), ("none", ["r"], False)]:
            s = schema(body, {"inheritAttributes": setting})
            derived = [t for t in s.types if t.xsd_name == "D"][0]
            self.assertEqual(names, [a.xml_name for a in derived.attributes if a.role == "ATTRIBUTE"], setting)
            self.assertEqual(base_reads, derived.base_attributes, setting)
        with self.assertRaises(model.SchemaError):
            schema(body, {"inheritAttributes": "some"})

    def test_particle_writers_name_each_element_and_wildcard_of_a_content_model(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:choice minOccurs="0"><xs:element name="a" type="xs:string"/>%s'
                '</xs:choice><xs:any namespace="##other" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
                '</xs:complexType>')
        ann = {"typePrefix": "ZelP", "particleWriters": True, "anySetter": "Any",
               "types": {"D": {"choices": [{"name": "ZelPDChoice", "member": "choice"}]}}}
        header, _ = emit.generate(schema(body % "", ann), "schemas/T/ZelSchemaT.h")
        for declaration in [
                "ZelBool ZelPDContentWriteN(const uint32_t* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)",
                "ZelBool ZelPDContentWriteA(const ZelString* value,",
                "ZelBool ZelPDContentWriteAny(const ZelVector<ZelString>* value,"]:
            self.assertTrue(declaration in header, declaration)
        self.assertFalse("ZelPDContentWriteChoice(" in header)
        # A wildcard in the choice too would take the same writer name.
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body % '<xs:any namespace="##other"/>', ann), "schemas/T/ZelSchemaT.h")

    def test_particle_writers_named_after_their_parent_record(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:choice><xs:element name="a" type="xs:string"/><xs:element name="b" type="xs:int"/>'
                '</xs:choice><xs:any namespace="##other" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
                '</xs:complexType><xs:complexType name="M"><xs:choice><xs:element name="d" type="t:D"/>'
                '</xs:choice></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "particleWriters": "parent", "anySetter": "Any",
               "types": {"D": {"choices": [{"name": "ZelPDChoice", "member": "choice"}]},
                         "M": {"choices": [{"name": "ZelPMContent", "member": "choice"}]}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for declaration in [
                # The type's own part is written under the type's name, a record's under its own.
                "ZelBool ZelPDSerializeN(const uint32_t* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)",
                "    return ZelXsdWriteMember(&kZelPDContentUnit, 0, value, nsInScope, options, output);",
                "ZelBool ZelPDSerializeAny(const ZelVector<ZelString>* value,",
                "ZelBool ZelPDChoiceSerializeA(const ZelString* value,",
                "ZelBool ZelPDChoiceSerializeB(const int32_t* value,",
                "ZelBool ZelPMSerializeD(const ZelSharedPtr* value,"]:
            self.assertIn(declaration, header)
        self.assertNotIn("ContentWrite", header)
        # A type may keep its content part's name, and a member may not take another writer's name.
        ann["types"]["D"]["particleWriterParent"] = "content"
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelBool ZelPDContentSerializeAny(", header)
        self.assertIn("ZelBool ZelPDChoiceSerializeA(", header)
        # A writer may take the record that holds its member.
        ann["types"]["D"]["recordWriters"] = ["n"]
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelBool ZelPDContentSerializeN(const ZelPDContentBody* record, const char* ns, "
                      "const char* nsInScope, uint32_t options, ZelString* output)\n{\n    (void)ns;\n"
                      "    return ZelXsdWriteMember(&kZelPDContentUnit, 0, &record->n, nsInScope, options, output);",
                      header)
        self.assertIn("ZelBool ZelPDContentSerializeAny(const ZelVector<ZelString>* value,", header)
        del ann["types"]["D"]["recordWriters"]
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body.replace('name="n"', 'name="in"'), dict(ann, keepMemberCase=False)),
                          "schemas/T/ZelSchemaT.h")

    def test_content_writers_and_choice_part_getters(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '</xs:sequence></xs:complexType><xs:complexType name="M"><xs:choice><xs:element name="d" '
                'type="t:D"/><xs:element name="e" type="t:D"/></xs:choice></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "getters": True,
               "types": {"M": {"choices": [{"name": "ZelPMContent", "member": "choice"}]}}}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        header, _ = emit.generate(schema(body, dict(ann, contentWriters=True, choicePartGetters=True)),
                                  "schemas/T/ZelSchemaT.h")
        for text in [
                "ZelBool ZelPDSerializeIn(const ZelSharedPtr* value, const char* name, const char* prefix, "
                "const char* ns, uint32_t options, ZelString* output)",
                "    return ZelXsdWriteType(&kZelPDUnit, value, name, prefix, ns, ns, options, output);",
                # The members alone, compared with the namespace in scope: nothing wrapping them declared one.
                "ZelBool ZelPDContentSerializeContent(const ZelSharedPtr* value, const char* name, "
                "const char* prefix, const char* ns, const char* nsInScope, uint32_t options, ZelString* output)",
                '    return ZelXsdWritePart(&kZelPDContentUnit, value, "", "", "", nsInScope, options, output);',
                "ZelBool ZelPDContentSerializeContentIn(const ZelSharedPtr* value, const char* name, "
                "const char* prefix, const char* ns, uint32_t options, ZelString* output)",
                '    return ZelXsdWritePart(&kZelPMContentUnit, value, "", "", "", ns, options, output);',
                "inline const ZelSharedPtr* ZelPMContentGetE(const ZelSharedPtr* handle)"]:
            self.assertIn(text, header)
        for name in ["SerializeIn(", "SerializeContent(", "ZelPMContentGetE("]:
            self.assertNotIn(name, plain)
        # A sequence part keeps being read through its type.
        self.assertNotIn("ZelPDContentGetN(", header)

    def test_getters_only_on_listed_records_and_presence_read_in_the_record_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:element name="o" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="R"><xs:sequence><xs:choice><xs:element name="d" type="t:D"/>'
                '<xs:element name="e" type="t:D"/></xs:choice></xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "optionalPresence": True, "clearPresence": True,
               "types": {"R": {"choices": [{"name": "ZelPRChoice", "member": "choice"}]}}}
        every, _ = emit.generate(schema(body, dict(ann, getters=True)), "schemas/T/ZelSchemaT.h")
        listed, _ = emit.generate(schema(body, dict(ann, getters=["ZelPRChoice"], recordPresence=True)),
                                  "schemas/T/ZelSchemaT.h")
        for name in ["ZelPDGetO(", "ZelPRGetChoice(", "ZelPRChoiceGetD(", "ZelPDContentGetPresence("]:
            self.assertIn(name, every)
        for name in ["ZelPRChoiceGetD(", "ZelPRChoiceGetE(", "ZelPRChoiceGetKind(", "ZelPDGetAllocator(",
                     "ZelPDContentClearPresence("]:
            self.assertIn(name, listed)
        for name in ["ZelPDGetO(", "ZelPDGetN(", "ZelPRGetChoice(", "ZelPDGetContent(", "GetPresence("]:
            self.assertNotIn(name, listed)

    def test_optional_presence_may_spare_the_attribute_records_alone(self):
        body = ('<xs:complexType name="F"><xs:sequence><xs:element name="n" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="var" type="xs:string" use="required"/></xs:complexType>'
                '<xs:complexType name="G"><xs:sequence><xs:element name="n" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="var" type="xs:string" use="required"/>'
                '<xs:attribute name="name" type="xs:string"/></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "getters": True}

        def record(header, name):
            return re.search(r"typedef struct %sBody\n\{\n(.*?)\n\} %sBody;" % (name, name), header, re.S).group(1)

        layouts = {}
        for presence in (False, True, "attributes"):
            header, _ = emit.generate(schema(body, dict(ann, optionalPresence=presence)), "schemas/T/ZelSchemaT.h")
            layouts[presence] = {name: "uint32_t presence;" in record(header, name)
                                 for name in ["ZelPFAttributes", "ZelPFContent", "ZelPGAttributes", "ZelPGContent"]}
        # Only required attributes: no word; an optional one keeps it; contents keep theirs unless all go.
        self.assertEqual({"ZelPFAttributes": False, "ZelPFContent": True, "ZelPGAttributes": True,
                          "ZelPGContent": True}, layouts["attributes"])
        self.assertEqual({"ZelPFAttributes": False, "ZelPFContent": False, "ZelPGAttributes": True,
                          "ZelPGContent": False}, layouts[True])
        self.assertTrue(all(layouts[False].values()))
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, dict(ann, optionalPresence="contents")), "schemas/T/ZelSchemaT.h")

    def test_a_type_may_go_without_getters_where_the_vocabulary_gives_them(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:element name="o" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="E"><xs:sequence><xs:element name="o" type="xs:string" minOccurs="0"/>'
                '</xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "getters": True,
               "types": {"D": {"getters": False, "recordPresence": True}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for name in ["ZelPEGetO(", "ZelPEGetContent(", "ZelPEContentGetPresence(", "ZelPDGetAllocator(",
                     "ZelPDSetO("]:
            self.assertIn(name, header)
        for name in ["ZelPDGetO(", "ZelPDGetN(", "ZelPDGetContent(", "ZelPDContentGetPresence("]:
            self.assertNotIn(name, header)

    def test_a_types_wildcard_may_share_the_name_of_its_kept_attribute_text(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:string" minOccurs="0"/>'
                '<xs:any namespace="##other" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="E"><xs:sequence>'
                '<xs:any namespace="##other" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "particleWriters": True,
               "types": {"D": {"unparsed": ["unparsed"], "anyMember": "unparsed", "anySetter": "Any"},
                         "E": {"unparsed": ["unparsed"]}}}
        s = schema(body, ann)
        d, e = s.types
        self.assertEqual(["n", "unparsed"], [m.ident for m in d.content_members])
        self.assertEqual(["unparsed"], [m.ident for m in d.attributes])
        self.assertEqual(["any"], [m.ident for m in e.content_members])
        header, _ = emit.generate(s, "schemas/T/ZelSchemaT.h")
        for text in ["    ZelVector<ZelString> unparsed; /* bit 1 */", "ZelPDContentSetAny(", "ZelPDSetAny(",
                     "ZelPDContentWriteAny(", "ZelString* ZelPDSetUnparsed(", "ZelPDAttributesSetUnparsed(",
                     "    ZelVector<ZelString> any; /* bit 0 */", "ZelPEContentSetAny("]:
            self.assertIn(text, header)
        self.assertNotIn("ZelPDContentSetUnparsed(", header)

    def test_single_any_holds_a_wildcard_of_at_most_one_element_as_one_string(self):
        body = ('<xs:complexType name="R"><xs:sequence><xs:element name="text" type="xs:string" minOccurs="0"/>'
                '<xs:any namespace="##other" minOccurs="0"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="M"><xs:sequence><xs:any namespace="##other" minOccurs="0"/>'
                '<xs:element name="n" type="xs:int"/><xs:any namespace="##other" minOccurs="0" maxOccurs="2"/>'
                '</xs:sequence></xs:complexType>'
                '<xs:complexType name="O"><xs:sequence><xs:any namespace="##other" minOccurs="0"/></xs:sequence>'
                '</xs:complexType>')
        base = {"typePrefix": "ZelP", "requiredMembers": True, "textForms": True, "getters": True}
        cases = [
            # (annotations, repeated per type: R's any, M's two, O's any)
            ({"types": {"R": {"singleAny": True}}}, [False], [True, True], [True]),
            ({"singleAny": True, "types": {"O": {"singleAny": False}}}, [False], [False, True], [True]),
            ({}, [True], [True, True], [True]),
        ]
        for extra, r, m, o in cases:
            s = schema(body, dict(base, **extra))
            self.assertEqual([r, m, o], [[x.repeated for x in t.content_members if x.role == "ANY"] for t in s.types],
                             extra)
        header, source = emit.generate(schema(body, dict(base, types={"R": {"singleAny": True}})),
                                       "schemas/T/ZelSchemaT.h")
        for text in ["    ZelString any; /* bit 1 */", "    ZelVector<ZelString> any; /* bit 0 */",
                     "ZelString* ZelPRSetAny(ZelSharedPtr* handle, const ZelString* value)",
                     "ZelString* ZelPRSetAny(ZelSharedPtr* handle, const char* text)",
                     "ZelString* ZelPRSetAnyCStr(", "ZelString* ZelPRSetAnyStr(",
                     "const ZelString* ZelPRGetAny(const ZelSharedPtr* handle)",
                     "ZelVector<ZelString>* ZelPMSetAny(ZelSharedPtr* handle, const ZelVector<ZelString>* value)"]:
            self.assertIn(text, header)
        # the parser fills one string and the unit table copies, writes and destroys one string
        self.assertIn("ZelXsdValueSet_<ZEL_XSD_STORE_RAW, 0>", source)
        self.assertIn("offsetof(ZelPRContentBody, any), ZEL_XSD_STORE_RAW, 0, ZEL_XSD_ROLE_ANY", source)
        self.assertIn("offsetof(ZelPOContentBody, any), ZEL_XSD_STORE_RAW, 1, ZEL_XSD_ROLE_ANY", source)

    def test_an_attribute_may_share_a_content_members_name_under_setters_of_its_own(self):
        body = ('<xs:complexType name="C"><xs:sequence><xs:element name="from" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="from" type="xs:string"/></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "textForms": True,
               "types": {"C": {"members": {"from2": "from"}, "attributeSetters": {"from": "AttrsFrom"}}}}
        s = schema(body, ann)
        self.assertEqual(["from"], [m.ident for m in s.types[0].content_members])
        self.assertEqual(["from"], [m.ident for m in s.types[0].attributes])
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        for text in ["ZelString* ZelPCSetFrom(ZelSharedPtr* handle, const char* text)",
                     "ZelString* ZelPCSetAttrsFrom(ZelSharedPtr* handle, const char* text)",
                     "ZelString* ZelPCSetAttrsFromStr(", "ZelString* ZelPCSetAttrsFromCStr(",
                     "ZelString* ZelPCAttributesSetFrom(", "ZelString* ZelPCContentSetFrom("]:
            self.assertIn(text, header)
        self.assertEqual(2, header.count("    ZelString from; /* "))
        self.assertNotIn("SetFromAttribute", header)
        # The element and the attribute are declared apart.
        self.assertIn("kZelPC_fromAttributeDecl_ = {\"from\"", source)
        self.assertIn("kZelPC_fromDecl_ = {\"from\"", source)
        # Without setters of its own the attribute may not take the element's name, nor name one it lacks.
        with self.assertRaises(model.SchemaError):
            schema(body, dict(ann, types={"C": {"members": {"from2": "from"}}}))
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, dict(ann, types={"C": {"attributeSetters": {"to": "AttrsTo"}}})),
                          "schemas/T/ZelSchemaT.h")

    def test_record_writers_and_record_setters_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '</xs:sequence></xs:complexType>'
                '<xs:complexType name="X"><xs:complexContent><xs:extension base="t:D"><xs:choice>'
                '<xs:element name="d" type="t:D"/><xs:element name="k" type="xs:unsignedInt"/><xs:any/>'
                '</xs:choice></xs:extension></xs:complexContent></xs:complexType>'
                '<xs:complexType name="P"><xs:choice maxOccurs="unbounded"><xs:element name="d" type="t:D"/>'
                '</xs:choice></xs:complexType>'
                '<xs:complexType name="J"><xs:sequence><xs:sequence><xs:element name="a" type="xs:string"/>'
                '<xs:element name="b" type="xs:string"/></xs:sequence><xs:any namespace="##other" minOccurs="0"/>'
                '</xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "constructors": "values", "flatChoiceContent": True,
               "requiredGroupRecords": True,
               "types": {"X": {"choices": [{}]}, "P": {"choices": [{"member": "items"}]},
                         "J": {"groups": [{"name": "ZelPJItems", "member": "items"}]}}}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        ann["recordWriters"] = True
        ann["types"]["J"]["recordSetters"] = True
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        texts = [
            # Each alternative gives a bare record: handles by pointer, numbers by value, text as a C string.
            "ZelPXContentBody* ZelPXContentNewD(const ZelSharedPtr* value, ZelAllocator* allocator)",
            "ZelPXContentBody* ZelPXContentNewK(uint32_t value, ZelAllocator* allocator)",
            "    const void* const values[] = {&value};",
            "ZelPXContentBody* ZelPXContentNewAny(const char* value, ZelAllocator* allocator)",
            "ZelXsdBodyNewWith(&kZelPXContentUnit, allocator, 1, where, values, 0x1u)",
            # A choice record's members: its alternative, whatever the writer answered.
            "ZelBool ZelPXContentSerializeBody(const ZelSharedPtr* value, const char* ns, const char* nsInScope, "
            "uint32_t options, ZelString* output)",
            '    ZelXsdWritePart(&kZelPXContentUnit, value, "", "", ns, nsInScope, options, output);\n'
            "    return ZEL_TRUE;",
            # The base's children alone.
            "ZelBool ZelPXBaseSerializeBody(const ZelSharedPtr* base, const char* ns",
            '    return ZelXsdWriteType(&kZelPDUnit, base, "", "", ns, nsInScope, options, output);',
            # A type that holds its items writes each from its body.
            "ZelBool ZelPPSerializeBody(const ZelPPBody* body, const char* ns",
            "ZelXsdWritePart(&kZelPPContentChoiceUnit, &body->items.begin[i]",
            # The nested sequence's members through the content part and through the type.
            "ZelString* ZelPJContentSetACStr(ZelSharedPtr* handle, const char* text)",
            "ZelXsdSetPartMemberCStr(&kZelPJContentUnit, handle, 0, 0, text)",
            "ZelString* ZelPJSetB(ZelSharedPtr* handle, const ZelString* value)",
            "static_cast<ZelSharedPtr*>(ZelXsdGetPartMemberExclusive(&kZelPJUnit, handle, 0, 0));\n"
            "    if (record == NULL)\n        return NULL;\n"
            "    return static_cast<ZelString*>(ZelXsdSetMember(&kZelPJItemsUnit, record, 1, value));"]
        for text in texts:
            self.assertTrue(text in header, text)
        for name in ["ZelPXContentNewD(", "ZelPXContentSerializeBody(", "ZelPXBaseSerializeBody(",
                     "ZelPPSerializeBody(", "ZelPJSetB(", "ZelPJContentSetACStr("]:
            self.assertNotIn(name, plain)

    def test_vector_verbs_forward_to_the_generic_vector_only_where_asked(self):
        body = ('<xs:complexType name="G"><xs:attribute name="id" type="xs:unsignedInt"/></xs:complexType>'
                '<xs:complexType name="B"><xs:attribute name="on" type="xs:boolean"/></xs:complexType>')
        ann = {"typePrefix": "ZelV", "verbs": {"vector.Reserve": "Grow"},
               "types": {"G": {"vectorVerbs": ["Clear", "Reserve", "Assign", "ConstructCopy", "Destruct"]}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline void ZelVector_ZelVGClear(ZelVector<ZelSharedPtr>* vector)\n{\n"
                     "    ZelVectorClear(vector);\n}",
                     # the vocabulary's verbs rename them like the family's other functions
                     "inline ZelBool ZelVector_ZelVGGrow(ZelVector<ZelSharedPtr>* vector, size_t n)\n{\n"
                     "    return ZelVectorReserve(vector, n);\n}",
                     "ZelVector<ZelSharedPtr>* ZelVector_ZelVGAssign(ZelVector<ZelSharedPtr>* destination, "
                     "const ZelVector<ZelSharedPtr>* source)",
                     "    return ZelVectorConstructCopy(destination, source);",
                     "inline void ZelVector_ZelVGDestruct(ZelVector<ZelSharedPtr>* vector)"]:
            self.assertIn(text, header)
        # the type's parts and the other type keep to the family's two functions
        for name in ["ZelVector_ZelVGAttributesClear(", "ZelVector_ZelVBClear(", "ZelVector_ZelVGReserve("]:
            self.assertNotIn(name, header)
        # a vocabulary whose range erase answers the end it was given
        ann["types"]["G"]["vectorVerbs"] = ["EraseRange"]
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("    return ZelVectorEraseRange(vector, first, last);", header)
        ann["eraseRangeReturnsLast"] = True
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("    return ZelVectorEraseRange(vector, first, last) != NULL ? last : NULL;", header)
        del ann["eraseRangeReturnsLast"]
        ann["types"]["G"]["vectorVerbs"] = ["Clear", "Sort"]
        with self.assertRaises(model.SchemaError) as caught:
            emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("Sort", str(caught.exception))

    def test_attribute_parts_lose_their_vector_writer_only_where_asked(self):
        body = ('<xs:complexType name="G"><xs:sequence><xs:element name="n" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="id" type="xs:unsignedInt"/></xs:complexType>')
        ann = {"typePrefix": "ZelV", "verbs": {"vector.Serialize": "Write"}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for name in ["ZelVector_ZelVGWrite(", "ZelVector_ZelVGContentWrite(", "ZelVector_ZelVGAttributesWrite("]:
            self.assertIn(name, header)
        ann["attributeVectorWriters"] = False
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for name in ["ZelVector_ZelVGWrite(", "ZelVector_ZelVGContentWrite("]:
            self.assertIn(name, header)
        self.assertNotIn("ZelVector_ZelVGAttributesWrite(", header)
        # the part keeps its own writer
        self.assertIn("ZelVGAttributesSerialize(", header)

    def test_attribute_parts_take_a_content_part_s_writer_arguments_only_where_asked(self):
        body = '<xs:complexType name="G"><xs:attribute name="id" type="xs:unsignedInt"/></xs:complexType>'
        form = ("ZelBool ZelVGAttributesSerializeBody(const ZelSharedPtr* value, const char* ns, "
                "const char* nsInScope, uint32_t options, ZelString* output)")
        header, _ = emit.generate(schema(body, {"typePrefix": "ZelV"}), "schemas/T/ZelSchemaT.h")
        self.assertNotIn(form, header)
        header, _ = emit.generate(schema(body, {"typePrefix": "ZelV", "attributeBodyWriters": True}),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn(form, header)
        # nothing else of the record functions comes with it
        self.assertNotIn("NewWith", header)

    def test_content_part_writes_its_children_in_the_namespace_in_force_only_where_asked(self):
        body = ('<xs:complexType name="G"><xs:sequence><xs:element name="a" type="xs:int"/></xs:sequence>'
                '</xs:complexType>')
        scoped = ("ZelBool ZelVGContentSerializeBody(const ZelSharedPtr* value, const char* nsInScope, "
                  "uint32_t options, ZelString* output)")
        both = ("ZelBool ZelVGContentSerializeBody(const ZelSharedPtr* value, const char* ns, "
                "const char* nsInScope, uint32_t options, ZelString* output)")
        header, _ = emit.generate(schema(body, {"typePrefix": "ZelV"}), "schemas/T/ZelSchemaT.h")
        self.assertIn(both, header)
        self.assertNotIn(scoped, header)
        header, _ = emit.generate(schema(body, {"typePrefix": "ZelV", "contentWriterInScope": True}),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn(scoped, header)
        self.assertNotIn(both, header)
        self.assertIn('ZelXsdWritePart(&kZelVGContentUnit, value, "", "", "", nsInScope, options, output)', header)

    def test_renamed_values_constructor_beside_the_default_one(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '</xs:sequence></xs:complexType><xs:complexType name="E"><xs:sequence>'
                '<xs:element name="o" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "constructors": "values", "recordFunctions": True,
               "verbs": {"unit.Construct": "ConstructWithValues"},
               "aliases": {"handle.ConstructDefault": ["{}Construct"], "handle.MakeExclusive": ["{}MakeExclusive"]}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["ZelSharedPtr* ZelPDConstructWithValues(ZelSharedPtr* handle, uint32_t n, ZelAllocator* allocator)",
                     "ZelSharedPtr* ZelPDConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)",
                     "ZelSharedPtr* ZelPEConstructWithValues(ZelSharedPtr* handle, ZelAllocator* allocator)",
                     "ZelSharedPtr* ZelPEConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)",
                     "inline ZelBool ZelPDContentMakeExclusive(ZelSharedPtr* handle)",
                     # The bare body is built from the same values, with no handle around it.
                     "inline ZelPDBody* ZelPDNewWith(uint32_t n, ZelAllocator* allocator)\n{\n"
                     "    const uint32_t where[] = {65537u};\n    const void* const values[] = {&n};\n"
                     "    return static_cast<ZelPDBody*>(ZelXsdBodyNewWith(&kZelPDUnit, allocator, 1, where, values, 0x0u));"]:
            self.assertIn(text, header)
        self.assertEqual(1, header.count("ZelSharedPtr* ZelPEConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)"))

    def test_one_type_without_required_members_gets_its_default_body_from_values(self):
        body = ('<xs:complexType name="E"><xs:sequence><xs:element name="o" type="xs:string" minOccurs="0"/>'
                '</xs:sequence></xs:complexType><xs:complexType name="F"><xs:sequence>'
                '<xs:element name="o" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "constructors": "values", "recordFunctions": True,
               "types": {"E": {"recordFunctions": "all"}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline ZelPEBody* ZelPENewWith(ZelAllocator* allocator)\n{\n"
                      "    return static_cast<ZelPEBody*>(ZelXsdBodyNew(&kZelPEUnit, allocator));", header)
        # Only the type named, and not its parts.
        self.assertNotIn("ZelPFNewWith(", header)
        self.assertNotIn("ZelPEContentNewWith(", header)

    def test_value_constructors_writers_and_entry_names(self):
        s = schema('<xs:element name="doc" type="t:D"/>'
                   '<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                   '<xs:element name="a" type="t:S" minOccurs="0"/></xs:sequence>'
                   '<xs:attribute name="id" type="xs:string" use="required"/></xs:complexType>'
                   '<xs:complexType name="S"><xs:simpleContent><xs:extension base="xs:string">'
                   '<xs:attribute name="k" type="xs:boolean"/></xs:extension></xs:simpleContent></xs:complexType>',
                   {"typePrefix": "ZelV", "requiredMembers": True, "constructors": "values", "textMember": "value",
                    "verbs": {"Serialize": "Write", "SerializeNs": "WriteInNamespace"},
                    "elements": {"doc": {"names": {"Serialize": "ZelVDWriteDocument"}}}})
        header, _ = emit.generate(s, "schemas/T/ZelSchemaT.h")
        for declaration in [
                "ZelSharedPtr* ZelVDConstruct(ZelSharedPtr* handle, uint32_t n, const ZelString* id, ZelAllocator* allocator)",
                "ZelSharedPtr* ZelVDConstructCStr(ZelSharedPtr* handle, uint32_t n, const char* id, ZelAllocator* allocator)",
                "ZelSharedPtr* ZelVDContentConstruct(ZelSharedPtr* handle, uint32_t n, ZelAllocator* allocator)",
                "ZelSharedPtr* ZelVSAttributesConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)",
                "uint8_t* ZelVSSetK(ZelSharedPtr* handle, uint8_t value)",
                "ZelString* ZelVSSetValueCStr(ZelSharedPtr* handle, const char* text)",
                "ZelBool ZelVDWriteInNamespace(const ZelSharedPtr* value, const char* name, const char* prefix, "
                "const char* ns, uint32_t options, ZelString* output)",
                "ZelBool ZelVDContentSerializeBody(const ZelSharedPtr* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)",
                "ZelBool ZelVDAttributesWrite(const ZelSharedPtr* value, ZelString* output)",
                "ZelSharedPtr* ZelVDClone(ZelSharedPtr* destination, const ZelSharedPtr* source)",
                "ZelBool ZelVDWriteDocument(const ZelSharedPtr* value, uint32_t options, ZelString* output);"]:
            self.assertTrue(declaration in header, declaration)
        self.assertFalse("ZelVDocSerialize(" in header)

    def test_lenient_enums_handle_constructors_and_unqualified_roots(self):
        s = schema('<xs:simpleType name="E"><xs:restriction base="xs:string"><xs:enumeration value="A"/>'
                   '<xs:enumeration value="2"/></xs:restriction></xs:simpleType>'
                   '<xs:complexType name="D"><xs:sequence><xs:element name="e" type="t:E"/>'
                   '<xs:element name="n" type="xs:int"/></xs:sequence></xs:complexType>',
                   {"typePrefix": "ZelV", "requiredMembers": True, "constructors": "values", "enumFunctions": True,
                    "lenientEnums": True, "handleConstructors": True,
                    "parseRoots": {"D": {"element": "Configuration", "entry": "ZelVRoot", "noNamespace": True}}})
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        for declaration in [
                "ZelSharedPtr* ZelSharedPtr_ZelVDConstruct(ZelSharedPtr* handle, uint32_t e, int32_t n, "
                "ZelAllocator* allocator)",
                "ZelSharedPtr* ZelSharedPtr_ZelVDWrap(ZelSharedPtr* handle, ZelVDBody* body, ZelAllocator* allocator)",
                "ZelSharedPtr* ZelSharedPtr_ZelVDContentWrap(",
                "ZelBool ZelVEFromString(uint32_t* value, const ZelString* text)",
                "ZelString* ZelVEAppendName(uint32_t value, ZelString* output)",
                'return value < kZelVEEnum.count ? kZelVEEnum.literals[value] : "ERROR!";',
                "(void)text;\n    return ZEL_TRUE;"]:
            self.assertTrue(declaration in header, declaration)
        self.assertFalse("ZelSharedPtr* ZelVDConstruct(" in header)
        # Writers put out an empty element for a code outside the list; any text passes the check;
        # unset values hold the first literal.
        self.assertTrue('const ZelXsdEnumTable kZelVEEnum = {kZelVELiterals_, 2, "", 1, ZEL_TRUE, 0u};'
                        in source)
        self.assertTrue("ZelXsdEnumValueCreateAtFirst, ZelXsdValueDestroy_" in source)
        self.assertTrue("ZelXsdEnumValidateAny_<&kZelVEEnum>, ZelXsdEnumConvertKnown_<&kZelVEEnum>" in source)
        self.assertTrue('k%sDecl_ = {"Configuration", %du, "", 0,' % ("ZelVRoot", model.name_hash("Configuration"))
                        in source)
        self.assertTrue('"Configuration", "", "", "", options, output)' in source)

    def test_booleans_in_any_letter_case_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="f" type="xs:boolean"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:boolean"/></xs:complexType>')
        _, strict = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        _, lenient = emit.generate(schema(body, {"booleanAnyCase": True}), "schemas/T/ZelSchemaT.h")
        self.assertTrue("&ZelXsdTypeReference_ZelBool}" in strict)
        self.assertFalse("ZelBoolAnyCase" in strict)
        self.assertEqual(lenient.count("&ZelXsdTypeReference_ZelBoolAnyCase"), strict.count("&ZelXsdTypeReference_ZelBool"))
        self.assertFalse("&ZelXsdTypeReference_ZelBool}" in lenient)

    def test_always_members_are_generated_as_required_ones(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="p" type="xs:string" minOccurs="%s" '
                'maxOccurs="unbounded"/><xs:element name="q" type="xs:string" minOccurs="0"/></xs:sequence>'
                '</xs:complexType><xs:element name="d" type="t:D"/>')
        base = {"requiredMembers": True, "constructors": "values"}
        _, required = emit.generate(schema(body % "1", base), "schemas/T/ZelSchemaT.h")
        _, always = emit.generate(schema(body % "0", dict(base, types={"D": {"alwaysMembers": ["p"]}})),
                                  "schemas/T/ZelSchemaT.h")
        _, optional = emit.generate(schema(body % "0", base), "schemas/T/ZelSchemaT.h")
        # Layout, functions and reading are the required one's: only xmllint reads the schema's minimum.
        self.assertEqual(required, always)
        self.assertNotEqual(optional, required)

    def test_children_in_the_parent_namespace_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="b" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:string"/></xs:complexType>')
        _, plain = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        _, parent = emit.generate(schema(body, {"childrenInParentNamespace": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn('{"b", "", NS_, ', plain)
        self.assertIn('{"b", "", "", ', parent)
        # Attributes and the reading descriptors stay as they were.
        self.assertEqual(plain.replace('{"b", "", NS_, ', '{"b", "", "", '), parent)

    def test_empty_name_content_only_on_types_with_attributes_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="b" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="E"><xs:sequence><xs:element name="c" type="xs:string"/></xs:sequence>'
                '</xs:complexType>')

        def units(annotations):
            _, source = emit.generate(schema(body, annotations), "schemas/T/ZelSchemaT.h")
            return {l.split(" = ")[0].split()[-1]: l
                    for l in source.splitlines() if l.startswith("const ZelXsdBindingUnit k")}
        plain, content = units({}), units({"emptyNameWritesContent": True})
        self.assertEqual(set(plain), set(content))
        # Only the type with attributes carries the flag, after the caller-scope one.
        self.assertTrue(content["kZelTDUnit"].endswith(", 0, 1};"), content["kZelTDUnit"])
        for name in plain:
            if name != "kZelTDUnit":
                self.assertEqual(plain[name], content[name], name)
        self.assertNotEqual(plain["kZelTDUnit"], content["kZelTDUnit"])
        both = units({"emptyNameWritesContent": True, "childScopeFromCaller": True})
        self.assertTrue(both["kZelTDUnit"].endswith("1, 1};"), both["kZelTDUnit"])
        self.assertTrue(both["kZelTEUnit"].endswith("1};") and not both["kZelTEUnit"].endswith(", 1, 1};"))

    def test_failed_store_leaves_empty_only_in_the_parts_of_the_listed_types(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="b" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="E"><xs:sequence><xs:element name="c" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="h" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="C"><xs:sequence><xs:choice><xs:element name="x" type="xs:string"/>'
                '<xs:element name="y" type="xs:int"/></xs:choice></xs:sequence>'
                '<xs:attribute name="k" type="xs:string"/></xs:complexType>')

        def units(annotations):
            _, source = emit.generate(schema(body, annotations), "schemas/T/ZelSchemaT.h")
            return {l.split(" = ")[0].split()[-1]: re.sub(r"offsetof\([^)]*\)", "offset", l)
                    for l in source.splitlines() if l.startswith("const ZelXsdBindingUnit k")}
        choice = {"types": {"C": {"choices": [{}]}}}
        for others in (choice, dict(choice, childScopeFromCaller=True, emptyNameWritesContent=True)):
            plain = units(others)
            listed = units(dict(others, failedStoreLeavesEmpty=["D", "C"]))
            self.assertEqual(set(plain), set(listed))
            flagged = {n for n in plain if plain[n] != listed[n]}
            # The parts the setters store into; the types hold handles alone and a choice keeps its rule.
            self.assertTrue(any("ZEL_XSD_UNIT_CHOICE" in u for u in plain.values()))
            self.assertEqual({"kZelTDContentUnit", "kZelTDAttributesUnit", "kZelTCContentUnit", "kZelTCAttributesUnit"},
                             flagged, others)
            for name in flagged:
                fields = listed[name].split(", ")
                self.assertEqual(22, len(fields), listed[name])
                self.assertEqual(["1" if len(others) > 1 else "0", "0", "1};"], fields[-3:], listed[name])
        for bad in (["Nope"], "D"):
            with self.assertRaises(model.SchemaError) as caught:
                schema(body, {"failedStoreLeavesEmpty": bad})
            self.assertIn("failedStoreLeavesEmpty", str(caught.exception))

    def test_given_values_keep_their_allocator_in_every_unit_when_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="b" type="xs:string"/>'
                '<xs:element name="r" type="xs:int" maxOccurs="unbounded"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:string" use="required"/></xs:complexType>'
                '<xs:complexType name="C"><xs:choice><xs:element name="x" type="xs:string"/>'
                '<xs:element name="y" type="xs:int"/></xs:choice></xs:complexType>')
        base = {"types": {"C": {"choices": [{}]}}}

        def generated(annotations):
            header, source = emit.generate(schema(body, dict(base, **annotations)), "schemas/T/ZelSchemaT.h")
            units = {l.split(" = ")[0].split()[-1]: re.sub(r"offsetof\([^)]*\)", "offset", l).split(", ")
                     for l in source.splitlines() if l.startswith("const ZelXsdBindingUnit k")}
            rest = [l for l in (header + source).splitlines() if not l.startswith("const ZelXsdBindingUnit k")]
            return units, rest
        plain, plain_rest = generated({})
        kept, kept_rest = generated({"givenValuesKeepAllocator": True})
        self.assertEqual(set(plain), set(kept))
        self.assertTrue(any("ZEL_XSD_UNIT_CHOICE" in f for u in kept.values() for f in u))
        # Types, parts and choice records alike: the flag is the last field, after the other four.
        for name, fields in kept.items():
            self.assertEqual(24, len(fields), name)
            self.assertEqual(["0", "0", "0", "0", "1};"], fields[-5:], name)
        self.assertTrue(all(len(fields) < 24 for fields in plain.values()))
        self.assertEqual(plain_rest, kept_rest)
        # It keeps the flags before it.
        both, _ = generated({"givenValuesKeepAllocator": True, "failedStoreLeavesEmpty": ["D"]})
        self.assertEqual(["0", "0", "1", "0", "1};"], both["kZelTDContentUnit"][-5:])
        self.assertEqual(["0", "0", "0", "0", "1};"], both["kZelTDUnit"][-5:])

    def test_child_scope_from_the_caller_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="b" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="g" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="C"><xs:choice><xs:element name="x" type="xs:string"/>'
                '<xs:element name="y" type="xs:int"/></xs:choice></xs:complexType><xs:element name="d" type="t:D"/>')
        _, plain = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        _, caller = emit.generate(schema(body, {"childScopeFromCaller": True}), "schemas/T/ZelSchemaT.h")
        plain, caller = plain.replace("ZEL_T_NAMESPACE", "NS_"), caller.replace("ZEL_T_NAMESPACE", "NS_")

        def fields(text):
            return [re.sub(r"offsetof\([^)]*\)", "offset", l).split(", ")
                    for l in text.splitlines() if l.startswith("const ZelXsdBindingUnit k")]
        self.assertTrue(fields(caller))
        # Every unit, a choice's among them, ends with the flag after the member lists.
        for unit in fields(caller):
            self.assertEqual(20, len(unit), unit)
            self.assertEqual("1};", unit[-1], unit)
        self.assertTrue(all(len(unit) < 20 for unit in fields(plain)))
        # A global element's writer puts the namespace it declares in scope for its children.
        self.assertIn('"d", "", NS_, "", options, output);', plain)
        self.assertIn('"d", "", NS_, NS_, options, output);', caller)
        # Nothing else differs.
        def rest(text):
            text = text.replace(", NS_, NS_, options", ", NS_, \"\", options")
            return [l for l in text.splitlines() if not l.startswith("const ZelXsdBindingUnit k")]
        self.assertEqual(rest(plain), rest(caller))

    def test_unsigned_numbers_with_automatic_base_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:element name="s" type="xs:unsignedShort"/></xs:sequence>'
                '<xs:attribute name="a" type="xs:unsignedInt"/></xs:complexType>')
        _, plain = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        _, auto = emit.generate(schema(body, {"unsignedAutoBase": True}), "schemas/T/ZelSchemaT.h")
        self.assertFalse("ZelUintAutoBase" in plain)
        # Only 32-bit unsigned numbers change, in elements and attributes alike.
        self.assertEqual(auto.count("&ZelXsdTypeReference_ZelUintAutoBase"), plain.count("&ZelXsdTypeReference_ZelUint}"))
        self.assertFalse("&ZelXsdTypeReference_ZelUint}" in auto)
        self.assertEqual(auto.count("&ZelXsdTypeReference_ZelUint16}"), plain.count("&ZelXsdTypeReference_ZelUint16}"))
        # The 16-bit numbers follow only where the vocabulary asks for them, and only as checked.
        _, short = emit.generate(schema(body, {"unsignedAutoBase": "checked", "unsignedShortAutoBase": "checked"}),
                                 "schemas/T/ZelSchemaT.h")
        self.assertEqual(short.count("&ZelXsdTypeReference_ZelUint16CBase"), plain.count("&ZelXsdTypeReference_ZelUint16}"))
        self.assertFalse("&ZelXsdTypeReference_ZelUint16}" in short)
        self.assertEqual(short.count("&ZelXsdTypeReference_ZelUintCBase"), plain.count("&ZelXsdTypeReference_ZelUint}"))
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, {"unsignedShortAutoBase": True}), "schemas/T/ZelSchemaT.h")

    def test_named_routines_only_where_asked_and_init_only_with_optional_bits(self):
        body = ('<xs:complexType name="All"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:element name="s" type="xs:string"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="Some"><xs:sequence><xs:element name="n" type="xs:unsignedInt" minOccurs="0"/>'
                '<xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
                '<xs:attribute name="flag" type="xs:boolean"/></xs:complexType>'
                '<xs:element name="top" type="t:Some"/>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "anyMember": "Any"}
        self.assertIsNone(emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h"))
        routines = emit.generate_routines(schema(body, dict(ann, namedRoutines=True)), "schemas/T/ZelSchemaT.h")
        names = set(emit.function_names(routines))
        for name in ["ZelPAllContentAllocWithValues_", "ZelPAllAllocWithValues_", "ZelPSomeContentInit_",
                     "ZelPSomeAttributesInit_", "ZelPSomeAttributesSerializeAll_", "ZelPSomeNParseSet",
                     "ZelPSomeAnyParseCreate", "ZelPSomeFlagParseSet", "ZelPSomeAttributesParticleParseSet",
                     "ZelPSomeContentParticleParseDestroy", "ZelPTopParseCreate", "ZelPSomeRelease_"]:
            self.assertIn(name, names)
        self.assertNotIn("ZelPAllContentInit_", names)
        self.assertIn("ZelPAllContentAllocWithValues_(uint32_t n, const char* s, ZelAllocator* allocator)", routines)

    def test_parser_callback_names_take_the_endings_asked_for(self):
        body = ('<xs:complexType name="Body"><xs:simpleContent><xs:extension base="xs:string">'
                '<xs:attribute name="lang" type="xs:string"/></xs:extension></xs:simpleContent></xs:complexType>')
        ann = {"typePrefix": "ZelP", "namedRoutines": True, "callbackNames": "parser"}
        plain = set(emit.function_names(emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")))
        self.assertIn("ZelPBodySetChild_", plain)
        routines = emit.generate_routines(schema(body, dict(ann, callbackVerbs={"SetChild_": "Set_"})),
                                          "schemas/T/ZelSchemaT.h")
        names = set(emit.function_names(routines))
        for name in ["ZelPBodySet_", "ZelPBodyAttributesSet_", "ZelPBodyCreate_", "ZelPBodyAttributesDestroy_"]:
            self.assertIn(name, names)
        self.assertNotIn("ZelPBodySetChild_", names)
        self.assertIn("inline ZelBool ZelPBodySet_(void* value, void* child, const ZelXsdParticleDescriptor* particle)"
                      "\n{\n    return kZelPBodyType.set(value, child, particle);\n}", routines)
        with self.assertRaises(model.SchemaError):
            emit.generate_routines(schema(body, dict(ann, callbackVerbs={"Set": "Put"})), "schemas/T/ZelSchemaT.h")

    def test_table_names_give_the_parse_records_of_the_types_asked_for(self):
        body = ('<xs:element name="Envelope" type="t:EnvelopeType"/>'
                '<xs:complexType name="EnvelopeType"><xs:sequence><xs:element name="Header" type="xs:string" '
                'minOccurs="0"/><xs:element name="Body" type="t:BodyType"/></xs:sequence>'
                '<xs:attribute name="mode" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="BodyType"><xs:choice><xs:element name="a" type="xs:string"/>'
                '<xs:element name="b" type="xs:int"/></xs:choice></xs:complexType>')
        ann = {"typePrefix": "ZelP", "namedRoutines": True, "elements": {"Envelope": {"entry": "ZelPEnvelope"}},
               "types": {"BodyType": {"choices": [{}]}},
               "extraDeclarations": ["ZelBool ZelPBodyTypeChoiceSet(void* value, void* child, "
                                     "const ZelXsdParticleDescriptor* particle);"]}
        self.assertNotIn("ZelPEnvelopeTypeDescriptor", emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h"))
        routines = emit.generate_routines(schema(body, dict(ann, tableNames=["EnvelopeType", "BodyType"])),
                                          "schemas/T/ZelSchemaT.h")
        for text in ["inline const ZelXsdComplexTypeDescriptor& ZelPEnvelopeTypeDescriptor = kZelPEnvelopeTypeType;",
                     "inline const ZelXsdModelGroupDescriptor& ZelPEnvelopeTypeSequence = "
                     "**kZelPEnvelopeTypeContentParticle.modelGroup;",
                     "inline const ZelXsdParticleDescriptor& ZelPEnvelopeTypeHeaderParticle = "
                     "kZelPEnvelopeType_headerParticle;",
                     "inline const ZelXsdAttributeSetDescriptor& ZelPEnvelopeTypeAttributes = "
                     "**kZelPEnvelopeTypeAttributesParticle.attributeSet;",
                     "inline const ZelXsdAttributeUseDescriptor& ZelPEnvelopeTypeModeAttribute = kZelPEnvelopeType_modeUse;",
                     "inline const ZelXsdParticleDescriptor& ZelPEnvelopeParticle = *kZelPEnvelopeRootCell;",
                     "inline const ZelXsdModelGroupDescriptor& ZelPBodyTypeChoice = ",
                     "inline const ZelXsdParticleDescriptor& ZelPBodyTypeBParticle = kZelPBodyType_bParticle;",
                     "inline ZelBool ZelPEnvelopeTypeHeaderParticleSet(void* value, void* child)\n{\n"
                     "    return ZelPEnvelopeTypeHeaderParticle.set(value, child);\n}",
                     "inline ZelBool ZelPEnvelopeTypeSequenceSet(void* value, void* child, "
                     "const ZelXsdParticleDescriptor* particle)\n",
                     "inline void* ZelPBodyTypeChoiceCreate(ZelAllocator* allocator)\n"]:
            self.assertIn(text, routines)
        # A callback the vocabulary writes itself keeps its own definition.
        self.assertNotIn("ZelBool ZelPBodyTypeChoiceSet(", routines)
        # Alternatives whose particles the choice's family names keep that one name and get their callbacks.
        family = dict(ann, tableNames=["BodyType"], types={"BodyType": {"choices": [{"families": ["Particle"]}]}})
        routines = emit.generate_routines(schema(body, family), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("ZelPBodyTypeBParticle = ", routines)
        self.assertIn("inline ZelBool ZelPBodyTypeBParticleSet(void* value, void* child)", routines)
        # Without the named routines the tables come alone.
        alone = dict(ann, tableNames=["EnvelopeType"])
        del alone["namedRoutines"]
        tables = emit.generate_routines(schema(body, alone), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelPEnvelopeTypeSequenceSet(", tables)
        self.assertNotIn("ParseSet", tables)
        self.assertNotIn("ZelPBodyTypeChoice", tables)
        with self.assertRaises(model.SchemaError):
            emit.generate_routines(schema(body, dict(ann, tableNames=["Nope"])), "schemas/T/ZelSchemaT.h")

    def test_owner_records_name_each_callback_owner_unless_the_binding_names_it_already(self):
        body = ('<xs:element name="top" type="t:Some"/>'
                '<xs:complexType name="Some"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '<xs:choice><xs:element name="a" type="xs:int"/><xs:element name="b" type="xs:int"/></xs:choice>'
                '<xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
                '<xs:attribute name="flag" type="xs:boolean"/></xs:complexType>')
        ann = {"typePrefix": "ZelP", "requiredMembers": True, "anyMember": "Any", "namedRoutines": True,
               "types": {"Some": {"choices": [{"name": "ZelPSomeChoice", "member": "choice"}]}}}
        plain = emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("ZelXsdAttributeGroupDescriptor", plain)
        routines = emit.generate_routines(schema(body, dict(ann, ownerRecords=True)), "schemas/T/ZelSchemaT.h")
        for text in ["inline const ZelXsdParticleDescriptor& ZelPSomeN = kZelPSome_nParticle;",
                     "inline const ZelXsdParticleDescriptor& ZelPSomeAny = kZelPSome_AnyParticle;",
                     "inline const ZelXsdParticleDescriptor& ZelPSomeContentParticle = kZelPSomeContentParticle;",
                     "inline const ZelXsdParticleDescriptor& ZelPSomeChoiceA = ",
                     "inline const ZelXsdParticleDescriptor& ZelPSomeChoiceParticle = kZelPSome_choiceParticle;",
                     "typedef ZelXsdAttributeSetDescriptor ZelXsdAttributeGroupDescriptor;",
                     "inline const ZelXsdAttributeUseDescriptor& ZelPSomeFlag = kZelPSome_flagUse;",
                     "inline const ZelXsdParticleDescriptor& ZelPTop = *kZelPTopRootCell;"]:
            self.assertIn(text, routines)
        # The type, its parts and its choice record are handle types already; the callbacks stay.
        for name in ["ZelPSome", "ZelPSomeContent", "ZelPSomeAttributes", "ZelPSomeChoice"]:
            self.assertNotIn("& %s = " % name, routines)
        self.assertIn("ZelPSomeNParseSet", routines)
        names = set(emit.record_names(routines))
        self.assertTrue({"ZelPSomeN", "ZelPTop", "ZelXsdAttributeGroupDescriptor"} <= names)
        # Only added: every routine of the plain header is still there.
        self.assertLessEqual(set(plain.split("\n")), set(routines.split("\n")))

    def test_unit_type_names_name_every_units_handle_and_vector(self):
        body = ('<xs:complexType name="Some"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/></xs:sequence>'
                '<xs:attribute name="flag" type="xs:boolean"/></xs:complexType>')
        ann = {"typePrefix": "ZelP"}
        self.assertIsNone(emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h"))
        routines = emit.generate_routines(schema(body, dict(ann, unitTypeNames=True)), "schemas/T/ZelSchemaT.h")
        for unit in ["ZelPSome", "ZelPSomeContent", "ZelPSomeAttributes"]:
            self.assertIn("typedef ZelSharedPtr ZelSharedPtr_%s;" % unit, routines)
            self.assertIn("typedef ZelVector<ZelSharedPtr> ZelVector_%s;" % unit, routines)
        self.assertIn("ZelVector_ZelPSomeContent", emit.record_names(routines))
        self.assertNotIn("ParseSet", routines)
        aliased = emit.generate_routines(
            schema(body, dict(ann, unitTypeNames=True, recordAliases={"ZelPSomeAttributes": ["ZelPSomeAttrs"]})),
            "schemas/T/ZelSchemaT.h")
        self.assertIn("typedef ZelVector<ZelSharedPtr> ZelVector_ZelPSomeAttrs;", aliased)
        self.assertIn("typedef ZelSharedPtr ZelSharedPtr_ZelPSomeAttrs;", aliased)

    def test_string_vector_names_are_guarded_forwarders(self):
        body = '<xs:complexType name="Some"><xs:sequence><xs:any maxOccurs="unbounded"/></xs:sequence></xs:complexType>'
        self.assertIsNone(emit.generate_routines(schema(body, {"typePrefix": "ZelP"}), "schemas/T/ZelSchemaT.h"))
        routines = emit.generate_routines(schema(body, {"typePrefix": "ZelP", "stringVectorNames": True}),
                                          "schemas/T/ZelSchemaT.h")
        self.assertEqual(["ZelVector_ZelStringAssign", "ZelVector_ZelStringConstructCopy", "ZelVector_ZelStringDestruct",
                          "ZelVector_ZelStringReserve"], emit.function_names(routines))
        self.assertIn("inline ZelBool ZelVector_ZelStringReserve(ZelVector<ZelString>* vector, size_t n)", routines)
        # Two vocabularies' routines in one test define them once.
        guarded = routines.split("#ifndef ZEL_XSD_STRING_VECTOR_NAMES_\n#define ZEL_XSD_STRING_VECTOR_NAMES_\n")[1]
        self.assertIn("ZelVector_ZelStringDestruct", guarded.split("#endif")[0])

    def test_table_record_names_rename_records_and_give_them_the_parsers_arguments(self):
        body = ('<xs:element name="top" type="t:Some"/><xs:complexType name="Some"><xs:sequence>'
                '<xs:element name="n" type="xs:string"/><xs:any minOccurs="0" maxOccurs="unbounded"/>'
                '</xs:sequence></xs:complexType>')
        ann = {"typePrefix": "ZelP", "tableNames": ["Some"]}
        plain = emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")
        routines = emit.generate_routines(schema(body, dict(ann, tableRecordNames={
            "ZelPSomeDescriptor": "ZelPSomeType", "ZelPSomeContentParticle": "ZelPSomeContent",
            "ZelPSomeAnyParticle": "ZelPSomeAny"})), "schemas/T/ZelSchemaT.h")
        for text in ["inline const ZelXsdComplexTypeDescriptor& ZelPSomeType = kZelPSomeType;",
                     "inline ZelBool ZelPSomeAnySet(void* value, void* child, const ZelXsdParticleDescriptor* particle)"
                     "\n{\n    (void)particle;\n    return ZelPSomeAny.set(value, child);\n}",
                     # A unit's name keeps to the unit: the callbacks reach the record itself.
                     "inline void* ZelPSomeContentCreate(ZelAllocator* allocator)\n{\n"
                     "    return (kZelPSomeContentParticle).create(allocator);\n}"]:
            self.assertIn(text, routines)
        self.assertNotIn("& ZelPSomeContent = ", routines)
        self.assertNotIn("ZelPSomeDescriptor", routines)
        # Records not renamed are as before.
        self.assertIn("inline ZelBool ZelPSomeNParticleSet(void* value, void* child)\n", routines)
        self.assertIn("inline ZelBool ZelPSomeNParticleSet(void* value, void* child)\n", plain)
        with self.assertRaises(model.SchemaError):
            emit.generate_routines(schema(body, dict(ann, tableRecordNames={"ZelPNope": "X"})),
                                   "schemas/T/ZelSchemaT.h")

    def test_attribute_group_names_give_the_attribute_sets_of_the_types_asked_for_alone(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence>'
                '<xs:attribute name="on" type="xs:boolean" default="true"/></xs:complexType>'
                '<xs:complexType name="B"><xs:attribute name="k" type="xs:int"/></xs:complexType>'
                '<xs:complexType name="C"><xs:sequence><xs:element name="m" type="xs:int"/></xs:sequence>'
                '</xs:complexType>')
        self.assertIsNone(emit.generate_routines(schema(body, {}), "schemas/T/ZelSchemaT.h"))
        routines = emit.generate_routines(schema(body, {"attributeGroupNames": ["A"]}), "schemas/T/ZelSchemaT.h")
        for text in ["inline const ZelXsdAttributeSetDescriptor& ZelTAAttributeGroup = "
                     "**kZelTAAttributesParticle.attributeSet;",
                     "inline void* ZelTAAttributeGroupCreate(ZelAllocator* allocator)\n{\n"
                     "    return ZelTAAttributeGroup.create(allocator);\n}",
                     "inline ZelBool ZelTAAttributeGroupSet(void* value, void* child, "
                     "const ZelXsdAttributeUseDescriptor* use)\n{\n    return ZelTAAttributeGroup.set(value, child, use);"]:
            self.assertIn(text, routines)
        # Nothing else of the type, and nothing of the others.
        self.assertEqual(["ZelTAAttributeGroupCreate", "ZelTAAttributeGroupDestroy", "ZelTAAttributeGroupSet"],
                         sorted(set(emit.function_names(routines))))
        for ann in [{"attributeGroupNames": ["C"]}, {"attributeGroupNames": ["Nope"]}]:
            with self.assertRaises(model.SchemaError):
                emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")

    def test_unknown_enumeration_text_keeps_optional_members_only_where_asked(self):
        body = ('<xs:simpleType name="E"><xs:restriction base="xs:string"><xs:enumeration value="a"/>'
                '</xs:restriction></xs:simpleType><xs:complexType name="D"><xs:sequence>'
                '<xs:element name="e" type="t:E" minOccurs="0"/></xs:sequence></xs:complexType>')
        for annotations, tail in [({}, "};"), ({"unknownEnumPresent": True}, ", 1, ZEL_TRUE, ZEL_XSD_ENUM_UNKNOWN, ZEL_TRUE};"),
                                  ({"unknownEnumPresent": True, "unknownEnumText": False},
                                   ", 1, ZEL_FALSE, ZEL_XSD_ENUM_UNKNOWN, ZEL_TRUE};"),
                                  ({"unknownEnumText": False}, ", 1, ZEL_FALSE};")]:
            _, source = emit.generate(schema(body, dict(annotations, requiredMembers=True)), "schemas/T/ZelSchemaT.h")
            self.assertIn('const ZelXsdEnumTable kZelTEEnum = {kZelTELiterals_, 1, "ERROR!"' + tail, source)

    def test_acknowledgement_body_writers_and_enumeration_value_forms(self):
        body = ('<xs:simpleType name="OK"><xs:restriction base="xs:string"><xs:enumeration value="OK"/>'
                '</xs:restriction></xs:simpleType><xs:element name="OK" type="t:OK"/>'
                '<xs:complexType name="Ack"><xs:sequence><xs:element ref="t:OK"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="Two"><xs:sequence><xs:element ref="t:OK"/>'
                '<xs:element name="n" type="xs:string"/></xs:sequence></xs:complexType>')
        header, source = emit.generate(schema(body, {
            "requiredMembers": True, "enumFunctions": True, "enumValueForms": True,
            "acknowledgementWriters": "OK", "bodyWriters": True, "enums": {"OK": {"memberUnknownName": "OK"}}}),
            "schemas/T/ZelSchemaT.h")
        for declaration in [
                "ZelBool ZelTAckSerializeOK(const uint32_t* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)",
                "ZelXsdWriteMember(&kZelTAckContentUnit, 0, value, nsInScope, options, output)",
                "ZelBool ZelTAckContentSerialize(const ZelTAckBody* body, const char* name,",
                "ZelXsdWritePart(&kZelTTwoContentUnit, &body->content,",
                "uint32_t* ZelTOKConstructDefault(uint32_t* value, ZelAllocator* allocator)",
                "void ZelTOKFromString(uint32_t* value, const ZelString* text)",
                "ZelBool ZelTOKValidate(const void* first, const char* text)"]:
            self.assertIn(declaration, header)
        # Only a content of the one reference acknowledges.
        self.assertNotIn("ZelTTwoSerializeOK", header)
        # Members write "OK" for any code; the enumeration's own name for other codes stays.
        self.assertIn('const ZelXsdEnumTable kZelTOKMemberEnum = {kZelTOKLiterals_, 1, "OK"};', source)
        self.assertIn('const ZelXsdEnumTable kZelTOKEnum = {kZelTOKLiterals_, 1, "ERROR!"};', source)
        self.assertIn("&kZelTOKMemberEnum, &kZelTAck_oKParticle", source)
        # The enumeration's own writer writes as its members do ("OK" for any code).
        self.assertIn("extern const ZelXsdEnumTable kZelTOKMemberEnum;", header)
        self.assertIn("return ZelXsdWriteEnum(&kZelTOKMemberEnum, value, name,", header)
        # The parser's check lets every text pass, as the hook does; the conversion still keeps to the list.
        self.assertIn("ZelXsdEnumValidateAny_<&kZelTOKEnum>, ZelXsdEnumConvert_<&kZelTOKEnum>", source)

    def test_enumeration_checks_may_let_every_text_pass(self):
        body = ('<xs:simpleType name="Role"><xs:restriction base="xs:string"><xs:enumeration value="none"/>'
                '<xs:enumeration value="member"/></xs:restriction></xs:simpleType>'
                '<xs:simpleType name="Empty"><xs:restriction base="xs:string"><xs:enumeration value=""/>'
                '</xs:restriction></xs:simpleType>'
                '<xs:complexType name="A"><xs:attribute name="role" type="t:Role"/></xs:complexType>'
                '<xs:element name="a" type="t:A"/>')
        _, strict = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        _, lenient = emit.generate(schema(body, {"enumValidateAny": True}), "schemas/T/ZelSchemaT.h")
        for name in ("Role", "Empty"):
            self.assertIn("ZelXsdEnumValidate_<&kZelT%sEnum>, ZelXsdEnumConvert_<&kZelT%sEnum>" % (name, name), strict)
            # Only the check changes: the conversion still keeps to the list.
            self.assertIn("ZelXsdEnumValidateAny_<&kZelT%sEnum>, ZelXsdEnumConvert_<&kZelT%sEnum>" % (name, name),
                          lenient)
        self.assertEqual(strict.replace("ValidateAny_", "Validate_"), lenient.replace("ValidateAny_", "Validate_"))

    def test_simple_roots_and_elements_without_entry_points(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:element name="Mode" type="t:Mode"/>'
                '<xs:complexType name="A"><xs:sequence><xs:element ref="t:Mode"/></xs:sequence></xs:complexType>'
                '<xs:element name="A" type="t:A"/><xs:element name="B" type="t:A"/>')
        plain, _ = emit.generate(schema(body), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("ZelTModeGetRootCell", plain)
        header, source = emit.generate(schema(body, {
            "simpleRoots": True, "elements": {"B": {"entryPoints": False}},
            "verbs": {"entry.GetRootCell": "GetRootDescriptor"}}), "schemas/T/ZelSchemaT.h")
        # The simple element's cell leads to an element particle of the enumeration's type.
        self.assertIn("ZelXsdRootCell* ZelTModeGetRootDescriptor(void);", header)
        self.assertIn('kZelTModeDecl_ = {"Mode", %du, NS_, 1, "", 0u, &ZelXsdTypeReference_ZelTMode};'
                      % model.name_hash("Mode"), source)
        self.assertIn("ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>, ZelXsdValueDestroy_<ZEL_XSD_STORE_ENUM, 0>, "
                      "ZelXsdValueSet_<ZEL_XSD_STORE_ENUM, 0>, &kZelTModeDecl_", source)
        self.assertNotIn("ZelTModeParse", header)
        # B keeps its cells and its writer, and nothing to parse with.
        self.assertIn("extern ZelXsdRootCell kZelTBRefCell;", header)
        self.assertIn("extern ZelXsdRootCell kZelTBRootCell;", header)
        self.assertIn("ZelBool ZelTBSerialize(const ZelSharedPtr* value,", header)
        for verb in ("Parse(", "ParseCStr(", "ParseBuffer(", "Delete(", "GetRootDescriptor("):
            self.assertNotIn("ZelTB" + verb, header)
            self.assertIn("ZelTA" + verb, header)
        # With documentNs it is written inside a document too, declaring only a namespace not in scope.
        header, _ = emit.generate(schema(body, {"documentNs": True, "elements": {"B": {"entryPoints": False}}}),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelBool ZelTBSerializeNs(const ZelSharedPtr* value, const char* unused, const char* nsInScope,",
                      header)
        self.assertNotIn("ZelTBParse(", header)

    def test_simple_element_refs_lead_to_the_global_element_s_particle(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:element name="Mode" type="t:Mode"/>'
                '<xs:complexType name="A"><xs:sequence><xs:element ref="t:Mode" minOccurs="0"/></xs:sequence>'
                '</xs:complexType><xs:element name="A" type="t:A"/>')
        _, plain = emit.generate(schema(body, {"simpleRoots": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("kZelTA_modeParticle = {ZEL_XSD_PARTICLE_ELEMENT, NS_, 0u, 1u, 0,", plain)
        self.assertNotIn("kZelTModeRefCell", plain)
        header, source = emit.generate(schema(body, {"simpleRoots": True, "simpleElementRefs": True}),
                                       "schemas/T/ZelSchemaT.h")
        self.assertIn("extern ZelXsdRootCell kZelTModeRefCell;", header)
        self.assertIn("ZelXsdRootCell kZelTModeRefCell = &kZelTModeParticle_;", source)
        self.assertIn("kZelTA_modeParticle = {ZEL_XSD_PARTICLE_ELEMENT_REF, NS_, 0u, 1u, 0, "
                      "ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>, ZelXsdValueDestroy_<ZEL_XSD_STORE_ENUM, 0>, "
                      "ZelXsdValueSet_<ZEL_XSD_STORE_ENUM, 0>, NULL, &kZelTModeRefCell,", source)
        self.assertNotIn("kZelTA_modeDecl_", source)

    def test_complex_element_refs_lead_to_the_root_particle(self):
        body = ('<xs:complexType name="B"><xs:sequence><xs:element name="x" type="xs:string"/></xs:sequence>'
                '</xs:complexType><xs:element name="B" type="t:B"/>'
                '<xs:complexType name="A"><xs:sequence><xs:element ref="t:B" minOccurs="0"/></xs:sequence>'
                '</xs:complexType><xs:element name="A" type="t:A"/>')
        _, plain = emit.generate(schema(body, {}), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelXsdRootCell kZelTBRefCell = &kZelTBRefParticle_;", plain)
        _, source = emit.generate(schema(body, {"complexElementRefs": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelXsdRootCell kZelTBRefCell = &kZelTBParticle_;", source)
        self.assertIn("ZelXsdRootCell kZelTBRootCell = &kZelTBParticle_;", source)
        self.assertNotIn("RefParticle_", source)
        self.assertIn("&kZelTBRefCell,", source)
        # A hooked element's references keep a particle that starts from an empty handle.
        with self.assertRaises(model.SchemaError):
            emit.generate(schema(body, {"complexElementRefs": True, "hookPoints": ["B"]}), "schemas/T/ZelSchemaT.h")

    def test_root_descriptors_hold_the_root_cell_as_their_first_member(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:element name="Mode" type="t:Mode"/>'
                '<xs:complexType name="A"><xs:sequence><xs:element ref="t:Mode"/></xs:sequence></xs:complexType>'
                '<xs:element name="A" type="t:A"/><xs:element name="B" type="t:A"/>')
        ann = {"simpleRoots": True, "elements": {"B": {"entryPoints": False}},
               "verbs": {"entry.GetRootCell": "GetRootDescriptor"}}
        plain = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        header, source = emit.generate(schema(body, dict(ann, rootDescriptors=True)), "schemas/T/ZelSchemaT.h")
        for e in ("A", "Mode"):
            # One record per element with a getter; the cell the parses start from is its first member.
            self.assertIn("extern const ZelXsdRootDescriptor kZelT%sRootDescriptor;" % e, header)
            self.assertIn("inline ZelXsdRootCell& kZelT%sRootCell = kZelT%sRootDescriptor.rootParticle;" % (e, e),
                          header)
            self.assertNotIn("extern ZelXsdRootCell kZelT%sRootCell;" % e, header)
            self.assertIn("const ZelXsdRootDescriptor kZelT%sRootDescriptor = {&kZelT%sParticle_, NULL};" % (e, e),
                          source)
            self.assertNotIn("ZelXsdRootCell kZelT%sRootCell =" % e, source)
            self.assertIn("const ZelXsdRootDescriptor* ZelT%sGetRootDescriptor(void)\n{\n"
                          "    return &kZelT%sRootDescriptor;\n}" % (e, e), source)
        self.assertIn("ZelXsdBindingParse(&kZelTARootCell, data, length, options, allocator);", source)
        # An element without a getter keeps its bare cell, and references keep theirs.
        self.assertIn("extern ZelXsdRootCell kZelTBRootCell;", header)
        self.assertIn("ZelXsdRootCell kZelTBRootCell = &kZelTBParticle_;", source)
        self.assertNotIn("kZelTBRootDescriptor", header + source)
        self.assertIn("extern ZelXsdRootCell kZelTARefCell;", header)
        # Without the key nothing changes.
        self.assertNotIn("ZelXsdRootDescriptor", "".join(plain))
        self.assertIn("ZelXsdRootCell* ZelTAGetRootDescriptor(void);", plain[0])

    def test_simple_global_elements_have_parser_named_particle_callbacks_like_the_others(self):
        body = ('<xs:simpleType name="OK"><xs:restriction base="xs:string"><xs:enumeration value="OK"/>'
                '</xs:restriction></xs:simpleType><xs:element name="OK" type="t:OK"/>'
                '<xs:complexType name="A"><xs:sequence><xs:element ref="t:OK"/></xs:sequence></xs:complexType>'
                '<xs:element name="a" type="t:A"/>')
        ann = {"typePrefix": "ZelP", "simpleRoots": True, "namedRoutines": True, "callbackNames": "parser"}
        routines = emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")
        names = set(emit.function_names(routines))
        for name in ["ZelPElementAParticleCreate_", "ZelPElementOKParticleCreate_", "ZelPElementOKParticleDestroy_",
                     "ZelPElementOKParticleSetChild_"]:
            self.assertIn(name, names)
        self.assertIn("inline ZelBool ZelPElementOKParticleSetChild_(void* value, void* child)\n{\n"
                      "    return kZelPOKRootCell->set(value, child);\n}", routines)
        # A record's particle too: a particle's set takes the value and the child alone.
        self.assertIn("inline ZelBool ZelPAContentParticleSetChild_(void* value, void* child)\n{\n", routines)
        self.assertNotIn("(void)particle;", routines)
        # Under the routines' own names, and without root cells, they stay as they were.
        for other in [dict(ann, callbackNames=None), dict(ann, simpleRoots=False)]:
            self.assertNotIn("kZelPOKRootCell", emit.generate_routines(schema(body, other), "schemas/T/ZelSchemaT.h"))

    def test_a_global_element_s_root_cell_may_be_named_in_the_routines_header(self):
        body = '<xs:complexType name="A"><xs:sequence/></xs:complexType><xs:element name="Root" type="t:A"/>'
        ann = {"typePrefix": "ZelP", "elements": {"Root": {"entry": "ZelPRoot", "tableName": "ZelPRootTable"}}}
        routines = emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline ZelXsdRootCell& ZelPRootTable = kZelPRootRootCell;", routines)
        self.assertEqual([], emit.function_names(routines))
        # With root descriptors the name is the record, the cell and then its null.
        routines = emit.generate_routines(schema(body, dict(ann, rootDescriptors=True)), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline const ZelXsdRootDescriptor& ZelPRootTable = kZelPRootRootDescriptor;", routines)
        self.assertNotIn("ZelXsdRootCell& ZelPRootTable", routines)
        del ann["elements"]["Root"]["tableName"]
        self.assertIsNone(emit.generate_routines(schema(body, ann), "schemas/T/ZelSchemaT.h"))

    def test_enumeration_element_writers_and_text_appending(self):
        body = ('<xs:simpleType name="OK"><xs:restriction base="xs:string"><xs:enumeration value="OK"/>'
                '</xs:restriction></xs:simpleType><xs:element name="OK" type="t:OK"/>'
                '<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:element name="Mode" type="t:Mode"/>')
        ann = {"simpleRoots": True, "enumFunctions": True, "enums": {"OK": {"memberUnknownName": "OK"}}}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ("ZelTModeSerialize(const uint32_t* value, uint32_t options", "AppendToString", "ValidateValue"):
            self.assertNotIn(text, plain)
        header, source = emit.generate(schema(body, dict(ann, simpleRootWriters=True, documentNs=True,
                                                         enumTextAppend=True)), "schemas/T/ZelSchemaT.h")
        for text in ["ZelBool ZelTModeSerialize(const uint32_t* value, uint32_t options, ZelString* output);",
                     "ZelBool ZelTOKSerializeNs(const uint32_t* value, const char* unused, const char* nsInScope, "
                     "uint32_t options, ZelString* output);",
                     "inline ZelString* ZelTModeAppendToString(const uint32_t* value, ZelString* output)",
                     "return ZelXsdWriteEnumContent(&kZelTModeEnum, *value, output);",
                     "inline ZelBool ZelTModeValidateValue(void)"]:
            self.assertIn(text, header)
        # The document declares the namespace; the in-scope form only where the one in scope differs; the
        # OK element writes as its members do.
        self.assertIn('return ZelXsdWriteEnum(&kZelTModeEnum, value, "Mode", "", ZEL_T_NAMESPACE, '
                      'ZEL_T_NAMESPACE, options, output);', source)
        self.assertIn('const char* ns = nsInScope && strcmp(nsInScope, ZEL_T_NAMESPACE) == 0 ? "" : ZEL_T_NAMESPACE;\n'
                      '    return ZelXsdWriteEnum(&kZelTOKMemberEnum, value, "OK", "", ns, ZEL_T_NAMESPACE, options, '
                      'output);', source)

    def test_enumeration_writers_may_take_the_code_itself(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:element name="Mode" type="t:Mode"/>')
        ann = {"simpleRoots": True, "simpleRootWriters": True, "documentNs": True, "enumFunctions": True,
               "enumTextAppend": True, "enumWritersByValue": True}
        header, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline ZelBool ZelTModeSerialize(uint32_t value, const char* name, const char* prefix, "
                     "const char* ns, const char* nsInScope, uint32_t options, ZelString* output)",
                     "return ZelXsdWriteEnum(&kZelTModeEnum, &value, name, prefix, ns, nsInScope, options, output);",
                     "inline ZelString* ZelTModeAppendToString(uint32_t value, ZelString* output)",
                     "return ZelXsdWriteEnumContent(&kZelTModeEnum, value, output);",
                     "ZelBool ZelTModeSerialize(uint32_t value, uint32_t options, ZelString* output);",
                     # the element writer is a field writer, handed the member's address
                     "ZelBool ZelTModeSerializeNs(const uint32_t* value, const char* unused, const char* nsInScope, "
                     "uint32_t options, ZelString* output);"]:
            self.assertIn(text, header)
        self.assertNotIn("ZelTModeAppendToString(const uint32_t*", header)
        self.assertIn('return ZelXsdWriteEnum(&kZelTModeEnum, &value, "Mode", "", ZEL_T_NAMESPACE, '
                      'ZEL_T_NAMESPACE, options, output);', source)
        self.assertIn('return ZelXsdWriteEnum(&kZelTModeEnum, value, "Mode", "", ns, ZEL_T_NAMESPACE, options, '
                      'output);', source)

    def test_each_enumeration_names_its_code_type_and_the_names_list_it(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType><xs:simpleType name="Colour"><xs:restriction base="xs:string">'
                '<xs:enumeration value="red"/></xs:restriction></xs:simpleType>'
                '<xs:complexType name="Item"><xs:sequence><xs:element name="mode" type="t:Mode"/></xs:sequence>'
                '<xs:attribute name="ask"><xs:simpleType><xs:restriction base="xs:string">'
                '<xs:enumeration value="subscribe"/></xs:restriction></xs:simpleType></xs:attribute>'
                '</xs:complexType>')
        ann = {"enumFunctions": True, "enums": {"Colour": {"name": "ZelPaint"}}}
        header, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        # Named, renamed and anonymous enumerations alike, each once, under its simple type's C type name.
        for name in ("ZelTMode", "ZelPaint", "ZelTItemAsk"):
            self.assertEqual(1, header.count("\ntypedef uint32_t %s;\n" % name), name)
            self.assertIn("ZelXsdSimpleType_%s = {\"%s\", NS_," % (name, name), source)
            self.assertIn(name, emit.record_names(header))
            self.assertNotIn(name, emit.function_names(header))
        # Declared before anything that could name it; the functions and members keep the plain code.
        self.assertLess(header.index("typedef uint32_t ZelTMode;"), header.index("ZelXsdSimpleType_ZelTMode;"))
        for text in ("inline const char* ZelTModeToString(uint32_t value)", "uint32_t mode;",
                     "inline uint32_t* ZelTModeConstructCopy(uint32_t* destination, const uint32_t* source)"):
            self.assertIn(text, header)
        # An imported enumeration is the other header's to declare.
        data = os.path.join(HERE, "data")
        records = model.load(os.path.join(data, "Records/Records.xsd"),
                             os.path.join(data, "Records/Records.annotations.json"), "Records")
        self.assertNotIn("typedef uint32_t ZelBaseLevel;",
                         emit.generate(records, "schemas/Records/ZelSchemaRecords.h")[0])
        self.assertIn("typedef uint32_t ZelBaseLevel;\n",
                      emit.generate(records.imports[0], "schemas/Base/ZelSchemaBase.h")[0])

    def test_an_anonymous_enumeration_takes_its_annotation_for_codes_outside_the_list(self):
        body = ('<xs:complexType name="Item"><xs:attribute name="ask"><xs:simpleType>'
                '<xs:restriction base="xs:string"><xs:enumeration value="subscribe"/></xs:restriction>'
                '</xs:simpleType></xs:attribute></xs:complexType>')
        ann = {"unknownEnumText": False, "enums": {"ItemAsk": {"memberUnknownName": "subscribe"}}}
        _, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn('const ZelXsdEnumTable kZelTItemAskMemberEnum = {kZelTItemAskLiterals_, 1, "subscribe", 1, '
                      'ZEL_TRUE};', source)
        self.assertIn("&kZelTItemAskMemberEnum", source[source.index("kZelTItemAttributesMembers_[]"):])
        ann = {"enums": {"ItemAsk": {"unknownReadsAs": "subscribe"}}}
        _, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelTItemAskConvert_", source)

    def test_an_untouched_enumeration_default_stores_nothing_and_may_take_an_allocator(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '<xs:enumeration value="Off"/></xs:restriction></xs:simpleType>')
        ann = {"enumFunctions": True, "lenientEnums": True}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline uint32_t* ZelTModeConstructDefault(uint32_t* value)\n{\n    *value = 0;", plain)
        kept, _ = emit.generate(schema(body, dict(ann, enumDefaultUntouched=True)), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline uint32_t* ZelTModeConstructDefault(uint32_t* value)\n{\n    return value;\n}", kept)
        header, _ = emit.generate(schema(body, dict(ann, enumDefaultUntouched=True, enumDefaultAllocator=True)),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn("inline uint32_t* ZelTModeConstructDefault(uint32_t* value, ZelAllocator* allocator)\n{\n"
                      "    (void)allocator;\n    return value;\n}", header)
        self.assertNotIn("ZelTModeConstructDefault(uint32_t* value)", header)

    def test_a_lenient_enumeration_may_answer_its_string_form_with_the_value(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType>')
        ann = {"enumFunctions": True, "lenientEnums": True}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline ZelBool ZelTModeFromString(uint32_t* value, const ZelString* text)", plain)
        header, _ = emit.generate(schema(body, dict(ann, enumFromStringPointer=True)), "schemas/T/ZelSchemaT.h")
        # One ZelString form, or the two would clash as overloads.
        self.assertEqual(1, header.count("ZelTModeFromString(uint32_t* value, const ZelString* text)\n"))
        self.assertIn("inline uint32_t* ZelTModeFromString(uint32_t* value, const ZelString* text)\n{\n"
                      "    return ZelXsdEnumFromString(&kZelTModeEnum, ZelStringCStr(text), value) ? value : NULL;",
                      header)
        self.assertIn("ZelBool ZelTModeFromString(const char* text, uint32_t* value);", header)
        quiet, _ = emit.generate(schema(body, dict(ann, enumFromStringVoid=True)), "schemas/T/ZelSchemaT.h")
        self.assertEqual(1, quiet.count("ZelTModeFromString(uint32_t* value, const ZelString* text)\n"))
        self.assertIn("inline void ZelTModeFromString(uint32_t* value, const ZelString* text)\n{\n"
                      "    ZelXsdEnumFromString(&kZelTModeEnum, ZelStringCStr(text), value);\n}", quiet)
        self.assertIn("ZelBool ZelTModeFromString(const char* text, uint32_t* value);", quiet)

    def test_a_type_may_start_its_enumeration_members_at_the_first_literal(self):
        body = ('<xs:simpleType name="OK"><xs:restriction base="xs:string"><xs:enumeration value="OK"/>'
                '</xs:restriction></xs:simpleType><xs:element name="OK" type="t:OK"/>'
                '<xs:complexType name="Ack"><xs:sequence><xs:element ref="t:OK"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="Other"><xs:sequence><xs:element ref="t:OK"/></xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "unknownEnumPresent": True, "enums": {"OK": {"memberUnknownName": "OK"}}}
        _, plain = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("FirstEnum_", plain)
        _, source = emit.generate(schema(body, dict(ann, types={"Ack": {"enumDefaultFirst": True}})),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn('static const ZelXsdEnumTable kZelTOKFirstEnum_ = {kZelTOKLiterals_, 1, "OK", 1, ZEL_TRUE, 0u, '
                      'ZEL_TRUE};', source)
        ack = source[source.index("kZelTAckContentMembers_[]"):]
        self.assertIn("&kZelTOKFirstEnum_", ack[:ack.index("};")])
        other = source[source.index("kZelTOtherContentMembers_[]"):]
        self.assertIn("&kZelTOKMemberEnum", other[:other.index("};")])

    def test_converter_label_is_the_xml_name_or_where_asked_the_c_type(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="On"/>'
                '</xs:restriction></xs:simpleType>')
        _, source = emit.generate(schema(body, {}), "schemas/T/ZelSchemaT.h")
        self.assertIn('kZelTModeConverter_ = {"Mode", ', source)
        _, source = emit.generate(schema(body, {"converterLabel": "cType"}), "schemas/T/ZelSchemaT.h")
        self.assertIn('kZelTModeConverter_ = {"ZelTMode", ', source)

    def test_scalar_setters_by_value_and_attribute_setters_that_answer_nothing_only_where_asked(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="s" type="xs:string"/></xs:sequence>'
                '<xs:attribute name="n" type="xs:int"/><xs:attribute name="k" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="B"><xs:attribute name="n" type="xs:int"/></xs:complexType>')
        plain, _ = emit.generate(schema(body, {"requiredMembers": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline int32_t* ZelTAAttributesSetN(ZelSharedPtr* handle, const int32_t* value)\n", plain)
        ann = {"requiredMembers": True, "scalarSetters": "values", "types": {"A": {"voidAttributeSetters": True}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline void ZelTAAttributesSetN(ZelSharedPtr* handle, int32_t value)\n{\n"
                     "    ZelXsdSetMember(&kZelTAAttributesUnit, handle, 0, &value);\n}",
                     # Through the type the setter still answers the stored member.
                     "inline int32_t* ZelTASetN(ZelSharedPtr* handle, int32_t value)\n{\n    return static_cast<int32_t*>(",
                     # Other types, and text members, keep answering the member.
                     "inline int32_t* ZelTBAttributesSetN(ZelSharedPtr* handle, int32_t value)\n",
                     "inline ZelString* ZelTAAttributesSetK(ZelSharedPtr* handle, const ZelString* value)\n"]:
            self.assertIn(text, header)

    def test_part_setters_of_required_scalars_answer_nothing_only_where_asked(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="r" type="xs:unsignedInt"/>'
                '<xs:element name="o" type="xs:unsignedInt" minOccurs="0"/><xs:element name="s" type="xs:string"/>'
                '</xs:sequence><xs:attribute name="n" type="xs:int" use="required"/></xs:complexType>')
        ann = {"requiredMembers": True, "scalarSetters": "values"}
        plain, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline uint32_t* ZelTAContentSetR(ZelSharedPtr* handle, uint32_t value)\n", plain)
        header, _ = emit.generate(schema(body, dict(ann, voidRequiredPartSetters=True)), "schemas/T/ZelSchemaT.h")
        for text in ["inline void ZelTAContentSetR(ZelSharedPtr* handle, uint32_t value)\n",
                     "inline void ZelTAAttributesSetN(ZelSharedPtr* handle, int32_t value)\n",
                     # An optional member still answers where it is now stored; so do texts and the type.
                     "inline uint32_t* ZelTAContentSetO(ZelSharedPtr* handle, uint32_t value)\n",
                     "inline ZelString* ZelTAContentSetS(ZelSharedPtr* handle, const ZelString* value)\n",
                     "inline uint32_t* ZelTASetR(ZelSharedPtr* handle, uint32_t value)\n"]:
            self.assertIn(text, header)

    def test_content_setters_that_answer_nothing_only_where_asked(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="s" type="xs:string" minOccurs="0"/>'
                '<xs:element name="n" type="xs:unsignedInt" minOccurs="0"/>'
                '<xs:element name="f" type="xs:boolean" minOccurs="0"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/></xs:sequence>'
                '</xs:complexType>')
        ann = {"requiredMembers": True, "scalarSetters": "values", "types": {"A": {"voidContentSetters": True}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline void ZelTAContentSetN(ZelSharedPtr* handle, uint32_t value)\n{\n"
                     "    ZelXsdSetMember(&kZelTAContentUnit, handle, 1, &value);\n}",
                     "inline void ZelTAContentSetF(ZelSharedPtr* handle, uint8_t value)\n",
                     # Through the type the setter still answers the stored member.
                     "inline uint32_t* ZelTASetN(ZelSharedPtr* handle, uint32_t value)\n",
                     # Other types, and text members, keep answering the member.
                     "inline uint32_t* ZelTBContentSetN(ZelSharedPtr* handle, uint32_t value)\n",
                     "inline ZelString* ZelTAContentSetS(ZelSharedPtr* handle, const ZelString* value)\n"]:
            self.assertIn(text, header)

    def test_content_setters_answer_nothing_by_the_vocabulary_s_default_unless_a_type_says_otherwise(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/></xs:sequence>'
                '</xs:complexType><xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '</xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "scalarSetters": "values", "voidContentSetters": True,
               "types": {"B": {"voidContentSetters": False}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline void ZelTAContentSetN(ZelSharedPtr* handle, uint32_t value)\n", header)
        self.assertIn("inline uint32_t* ZelTBContentSetN(ZelSharedPtr* handle, uint32_t value)\n", header)

    def test_content_setter_answers_the_value_record_only_where_asked(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:unsignedInt"/>'
                '</xs:sequence></xs:complexType><xs:complexType name="B"><xs:sequence>'
                '<xs:element name="n" type="xs:unsignedInt"/></xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "types": {"A": {"contentSetterAnswersValue": True}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline ZelTABody* ZelTASetContent(ZelSharedPtr* handle, const ZelSharedPtr* value)\n{\n"
                      "    return ZelXsdSetMember(&kZelTAUnit, handle, 0, value) != NULL ? "
                      "static_cast<ZelTABody*>(handle->object) : NULL;\n}", header)
        self.assertEqual(1, header.count("ZelTASetContent("))
        # Other types keep answering the stored handle.
        self.assertIn("inline ZelSharedPtr* ZelTBSetContent(ZelSharedPtr* handle, const ZelSharedPtr* value)\n",
                      header)

    def test_empty_types_read_with_the_runtime_s_empty_conversion_only_where_asked(self):
        body = ('<xs:simpleType name="Empty"><xs:restriction base="xs:string"><xs:enumeration value=""/>'
                '</xs:restriction></xs:simpleType><xs:simpleType name="Mode"><xs:restriction base="xs:string">'
                '<xs:enumeration value=""/><xs:enumeration value="On"/></xs:restriction></xs:simpleType>')
        _, plain = emit.generate(schema(body, {}), "schemas/T/ZelSchemaT.h")
        self.assertNotIn("ZelXsdEmptyConvXml2C", plain)
        _, source = emit.generate(schema(body, {"emptyConverter": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("kZelTEmptyConverter_ = {\"Empty\", ZelXsdEnumValidate_<&kZelTEmptyEnum>, "
                      "ZelXsdEmptyConvXml2C, NULL};", source)
        # An enumeration with other texts beside the empty one keeps its own.
        self.assertIn("ZelXsdEnumConvert_<&kZelTModeEnum>, NULL};", source)

    def test_an_empty_type_that_reads_other_text_as_empty_starts_its_parser_cell_there(self):
        body = ('<xs:simpleType name="Empty"><xs:restriction base="xs:string"><xs:enumeration value=""/>'
                '</xs:restriction></xs:simpleType>')
        empty = {"enums": {"Empty": {"unknownReadsAs": ""}}}
        _, alone = emit.generate(schema(body, {"emptyConverter": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelXsdSimpleType_ZelTEmpty = {\"ZelTEmpty\", NS_, ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>,", alone)
        _, source = emit.generate(schema(body, dict(empty, emptyConverter=True)), "schemas/T/ZelSchemaT.h")
        # The empty conversion stores nothing for other text, so the cell holds the empty code already.
        self.assertIn("ZelXsdSimpleType_ZelTEmpty = {\"ZelTEmpty\", NS_, ZelXsdEnumValueCreateAtFirst,", source)
        self.assertIn("ZelXsdEnumValidate_<&kZelTEmptyEnum>, ZelXsdEmptyConvXml2C, NULL};", source)
        self.assertIn("kZelTEmptyEnum = {kZelTEmptyLiterals_, 1, \"ERROR!\", 1, ZEL_TRUE, 0u};", source)
        self.assertNotIn("ZelTEmptyConvert_", source)
        # Without the empty conversion the key keeps its own converter.
        _, own = emit.generate(schema(body, empty), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelXsdEnumValidate_<&kZelTEmptyEnum>, ZelTEmptyConvert_, NULL};", own)
        self.assertIn("NS_, ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>,", own)

    def test_pattern_aliases_name_each_verb_of_a_family(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="local-part" type="xs:string"/>'
                '<xs:element name="n" type="xs:int" minOccurs="0"/></xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "particleWriters": True,
               "aliases": {"unit.Write*": ["Serialize*", "Put*Now"], "handle.Write*": ["Never*"]}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline ZelBool ZelTAContentSerializeLocalPart(const ZelString* value, const char* ns, ",
                     "    return ZelTAContentWriteLocalPart(value, ns, nsInScope, options, output);",
                     "inline ZelBool ZelTAContentPutNNow(const int32_t* value, "]:
            self.assertIn(text, header)
        # Only the named scope, and a verb that is the key's text alone has no rest to name.
        self.assertNotIn("Never", header)
        self.assertNotIn("ZelTAContentSerialize(const ZelSharedPtr* value, const char* ns,", header)

    def test_group_pattern_alias_gives_whole_names_and_a_part_key_keeps_parts_out(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:int" minOccurs="0"/>'
                '</xs:sequence><xs:attribute name="k" type="xs:string"/></xs:complexType>'
                '<xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:int" minOccurs="0"/>'
                '</xs:sequence></xs:complexType>')
        groups = [{"types": ["A"], "aliases": {"unit.Set*": ["ZelSharedPtr_{}Set*"], "unit.New": ["Create"]}}]
        ann = {"requiredMembers": True, "aliasGroups": groups, "aliases": {"part.New": []}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline int32_t* ZelSharedPtr_ZelTASetN(ZelSharedPtr* handle, const int32_t* value)\n{\n"
                     "    return ZelTASetN(handle, value);",
                     "ZelSharedPtr_ZelTAContentSetN(", "ZelSharedPtr_ZelTAAttributesSetK(", "ZelTACreate("]:
            self.assertIn(text, header)
        for text in ["ZelTAContentCreate(", "ZelTAAttributesCreate(", "ZelSharedPtr_ZelTBSetN(", "ZelTBCreate("]:
            self.assertNotIn(text, header)

    def test_part_pattern_alias_and_content_vector_verbs_name_a_type_s_own_part_alone(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:int" minOccurs="0"/>'
                '<xs:element name="r" type="t:R" minOccurs="0"/></xs:sequence></xs:complexType>'
                '<xs:complexType name="R"><xs:sequence><xs:element name="m" type="xs:int" minOccurs="0"/>'
                '</xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "aliases": {"part.Set*": ["ZelSharedPtr_{}Set*"]},
               "types": {"A": {"partVectorVerbs": ["Clear"]}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline int32_t* ZelSharedPtr_ZelTAContentSetN(ZelSharedPtr* handle, const int32_t* value)",
                     "inline void ZelVector_ZelTAContentClear(ZelVector<ZelSharedPtr>* vector)"]:
            self.assertIn(text, header)
        for text in ["ZelSharedPtr_ZelTASetN(", "ZelVector_ZelTAClear(", "ZelSharedPtr_ZelTRSetM(", "ZelVector_ZelTRContentClear("]:
            self.assertNotIn(text, header)

    def test_choice_vector_verbs_name_a_nested_choice_s_vector_only_where_asked(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:element name="a" type="xs:string"/><xs:choice>'
                '<xs:element name="x" type="xs:string"/><xs:element name="y" type="xs:string"/></xs:choice>'
                '</xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "partVectorVerbs": ["Clear"], "types": {"D": {"choices": [{}]}}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline void ZelVector_ZelTDContentClear(ZelVector<ZelSharedPtr>* vector)", header)
        self.assertNotIn("ZelVector_ZelTDContentChoiceClear(", header)
        header, _ = emit.generate(schema(body, dict(ann, choiceVectorVerbs=["Clear"])), "schemas/T/ZelSchemaT.h")
        self.assertIn("inline void ZelVector_ZelTDContentChoiceClear(ZelVector<ZelSharedPtr>* vector)", header)

    def test_type_placeholder_names_a_part_writer_after_its_type(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence>'
                '</xs:complexType><xs:complexType name="D"><xs:choice><xs:element name="x" type="xs:string"/>'
                '</xs:choice></xs:complexType>')
        ann = {"requiredMembers": True, "particleWriters": True, "types": {"D": {"choices": [{}]}},
               "aliases": {"unit.Write*": ["{type}Serialize*"]}}
        header, _ = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for text in ["inline ZelBool ZelTASerializeN(const int32_t* value, const char* ns, ",
                     "    return ZelTAContentWriteN(value, ns, nsInScope, options, output);",
                     "inline ZelBool ZelTDSerializeX(const ZelString* value, "]:
            self.assertIn(text, header)
        self.assertNotIn("ZelTAContentSerializeN(", header)

    def test_alias_types_limit_aliases_to_the_listed_types_and_their_elements(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence>'
                '</xs:complexType><xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:int"/>'
                '</xs:sequence></xs:complexType><xs:element name="a" type="t:A"/><xs:element name="b" type="t:B"/>'
                '<xs:simpleType name="E"><xs:restriction base="xs:string"><xs:enumeration value="x"/>'
                '</xs:restriction></xs:simpleType><xs:simpleType name="F"><xs:restriction base="xs:string">'
                '<xs:enumeration value="y"/></xs:restriction></xs:simpleType>')
        ann = {"enumFunctions": True, "aliasTypes": ["A", "E"],
               "aliases": {"unit.Serialize": ["Print"], "entry.Serialize": ["Write"], "enum.Serialize": ["Put"]}}
        header, source = emit.generate(schema(body, ann), "schemas/T/ZelSchemaT.h")
        for name in ["ZelTAPrint(", "ZelTAContentPrint(", "ZelTAWrite(", "ZelTEPut("]:
            self.assertIn(name, header + source)
        for name in ["ZelTBPrint(", "ZelTBContentPrint(", "ZelTBWrite(", "ZelTFPut("]:
            self.assertNotIn(name, header + source)
        # Without the key every type has them.
        header, source = emit.generate(schema(body, dict(ann, aliasTypes=None)), "schemas/T/ZelSchemaT.h")
        for name in ["ZelTBPrint(", "ZelTBWrite(", "ZelTFPut("]:
            self.assertIn(name, header + source)
        # A group adds its own spellings to its types alone, beside the vocabulary-wide ones.
        groups = [{"types": ["A", "B"], "aliases": {"unit.Serialize": ["Emit"], "entry.Serialize": ["Root"]}}]
        header, source = emit.generate(schema(body, dict(ann, aliasGroups=groups)), "schemas/T/ZelSchemaT.h")
        for name in ["ZelTAPrint(", "ZelTAEmit(", "ZelTAContentEmit(", "ZelTBEmit(", "ZelTBRoot(", "ZelTARoot("]:
            self.assertIn(name, header + source)
        for name in ["ZelTBPrint(", "ZelTEEmit(", "ZelTFEmit("]:
            self.assertNotIn(name, header + source)

    def test_choice_ending_in_repeated_wildcard_keeps_every_element(self):
        body = ('<xs:complexType name="D"><xs:sequence><xs:choice><xs:element name="a" type="xs:string"/>'
                '<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>'
                '</xs:choice></xs:sequence></xs:complexType>')
        header, _ = emit.generate(schema(body, {"requiredMembers": True, "types": {"D": {"choices": [{}]}}}),
                                  "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelVector<ZelString> any; /* kind 2 */", header)

    def test_synthetic_vocabulary_generates(self):
        with tempfile.TemporaryDirectory() as d:
            make_synthetic.write(d, 30)
            out = os.path.join(d, "gen")
            subprocess.run([sys.executable, os.path.join(TOOL, "generate.py"), "--schema",
                            os.path.join(d, "Synthetic.xsd"), "--annotations",
                            os.path.join(d, "Synthetic.annotations.json"), "--vocabulary", "Synthetic", "--out", out],
                           check=True)
            path = os.path.join(out, "schemas/Synthetic/ZelSchemaSynthetic.h")
            stamp = os.stat(path).st_mtime_ns
            with open(path) as f:
                self.assertTrue("ZelSyntheticType28SetChildren(" in f.read())
            # Unchanged output is not rewritten, so the build does not recompile it.
            subprocess.run([sys.executable, os.path.join(TOOL, "generate.py"), "--schema",
                            os.path.join(d, "Synthetic.xsd"), "--annotations",
                            os.path.join(d, "Synthetic.annotations.json"), "--vocabulary", "Synthetic", "--out", out],
                           check=True)
            self.assertEqual(stamp, os.stat(path).st_mtime_ns)

    def test_schema_errors_fail_the_tool(self):
        with tempfile.TemporaryDirectory() as d:
            xsd = os.path.join(d, "Bad.xsd")
            with open(xsd, "w") as f:
                f.write(HEAD + '<xs:group name="g"/></xs:schema>')
            r = subprocess.run([sys.executable, os.path.join(TOOL, "generate.py"), "--schema", xsd, "--vocabulary",
                                "Bad", "--out", d], capture_output=True, text=True)
            self.assertEqual(1, r.returncode)
            self.assertIn("unsupported top-level construct xs:group", r.stderr)


if __name__ == "__main__":
    unittest.main()
