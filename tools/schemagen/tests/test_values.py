"""The value family's generator features, each on a small schema."""

import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from schemagen import emit, laxschema, model, shortschema, validationschema  # noqa: E402

HEAD = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:t="urn:t" targetNamespace="urn:t" '
        'elementFormDefault="qualified">')

PERSON = ('<xs:complexType name="P"><xs:sequence>'
          '<xs:element name="name" type="xs:string"/>'
          '<xs:element name="nick" type="xs:string" minOccurs="0"/>'
          '<xs:sequence><xs:element name="inner" type="xs:int"/><xs:element name="opt" type="xs:int" minOccurs="0"/>'
          '</xs:sequence>'
          '<xs:choice><xs:element name="a" type="xs:int"/><xs:element name="b" type="xs:int"/></xs:choice>'
          '<xs:sequence minOccurs="0"><xs:element name="host" type="xs:string"/></xs:sequence>'
          '<xs:element name="tags" type="xs:string" maxOccurs="unbounded"/>'
          '</xs:sequence>'
          '<xs:attribute name="id" type="xs:string" use="required"/>'
          '<xs:attribute name="muted" type="xs:boolean" default="false"/></xs:complexType>')


def load(body, annotations=None):
    return model.loads(HEAD + body + "</xs:schema>", annotations or {}, "T")


def generate(body, annotations=None):
    return emit.generate(load(body, annotations), "schemas/T/ZelSchemaT.h")


def bits(members):
    return [(m.ident, m.bit) for m in members if m.role != "GROUP"]


class LayoutTest(unittest.TestCase):
    def test_required_members_take_no_bit_and_optional_ones_number_in_schema_order(self):
        p = load(PERSON, {"requiredMembers": True}).types[0]
        # Inside an optional group or a choice of presence bits a member is optional whatever its own count.
        self.assertEqual([("name", "ALWAYS"), ("nick", 0), ("inner", "ALWAYS"), ("opt", 1), ("a", 2), ("b", 3),
                          ("host", 4), ("tags", "ALWAYS")], bits(p.content_members))
        self.assertEqual([("id", "ALWAYS"), ("muted", 0)], bits(p.attributes))
        header, source = emit.generate(load(PERSON, {"requiredMembers": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelString name; /* always */", header)
        self.assertIn("int32_t opt; /* bit 1 */", header)
        self.assertIn("&kZelTP_nameParticle, ZEL_XSD_BIT_ALWAYS}", source)
        # A nested group merges only its own members: the inner sequence fills members 2 and 3.
        self.assertIn("&kZelTP_group1Particle, ZEL_XSD_BIT_ALWAYS, 2u, 4u}", source)
        # A new body builds the members that always exist from a list of their own, groups aside; a
        # type's members always exist, and a unit whose members all have bits lists none.
        self.assertIn("static const uint32_t kZelTPContentAlways_[] = {0u, 2u, 7u};", source)
        self.assertIn("ZelSharedPtr_ZelTPContentDeleter_, 1, 0, NULL, 0, 0, NULL, 3, kZelTPContentAlways_, 4, "
                      "kZelTPContentOwning_};", source)
        self.assertIn("static const uint32_t kZelTPAttributesAlways_[] = {0u};", source)
        self.assertIn("static const uint32_t kZelTPAlways_[] = {0u, 1u};", source)
        self.assertIn("ZelSharedPtr_ZelTPContentDeleter_, 1, 0, NULL, 0, 0, NULL, 0, NULL, 4, kZelTPContentOwning_};",
                      generate(PERSON)[1])
        # A dropped body visits only the members that can own storage: texts and the repeated tags,
        # neither the numbers nor the groups; a type's parts are records.
        self.assertIn("static const uint32_t kZelTPContentOwning_[] = {0u, 1u, 6u, 7u};", source)
        self.assertIn("static const uint32_t kZelTPOwning_[] = {0u, 1u};", source)
        # Without the annotation the layout is the old one: every member has its bit.
        self.assertEqual([None] * 8, [b for _, b in bits(load(PERSON).types[0].content_members)])
        self.assertNotIn("ZEL_XSD_BIT_ALWAYS", generate(PERSON)[1])

    def test_an_optional_sequence_becomes_a_record_with_one_bit(self):
        p = load(PERSON, {"requiredMembers": True, "optionalGroupRecords": True}).types[0]
        self.assertEqual([("name", "ALWAYS"), ("nick", 0), ("inner", "ALWAYS"), ("opt", 1), ("a", 2), ("b", 3),
                          ("group", 4), ("tags", "ALWAYS")], bits(p.content_members))
        group = p.records[1]
        self.assertEqual(("ZelTPContentGroup", [("host", "ALWAYS")]), (group.cname, bits(group.members)))
        self.assertFalse(p.content_members[6].repeated)

    def test_an_optional_sequence_record_takes_its_annotated_names(self):
        p = load(PERSON, {"requiredMembers": True, "optionalGroupRecords": True,
                          "types": {"P": {"groups": [{"name": "ZelTPHost", "member": "hostGroup"}]}}}).types[0]
        self.assertEqual(("hostGroup", 4), bits(p.content_members)[6])
        self.assertEqual("ZelTPHost", p.records[1].cname)
        with self.assertRaises(model.SchemaError):
            load(PERSON, {"optionalGroupRecords": True, "types": {"P": {"groups": [{}, {}]}}})

    def test_a_required_sequence_becomes_a_record_held_always(self):
        p = load(PERSON, {"requiredMembers": True, "requiredGroupRecords": True,
                          "types": {"P": {"groups": [{"name": "ZelTPInner", "member": "fields"}]}}}).types[0]
        # The required sequence is one member without a bit; the optional one stays flattened.
        self.assertEqual([("name", "ALWAYS"), ("nick", 0), ("fields", "ALWAYS"), ("a", 1), ("b", 2),
                          ("host", 3), ("tags", "ALWAYS")], bits(p.content_members))
        inner = p.records[1]
        self.assertEqual(("ZelTPInner", [("inner", "ALWAYS"), ("opt", 0)]), (inner.cname, bits(inner.members)))
        header, source = generate(PERSON, {"requiredMembers": True, "requiredGroupRecords": True})
        self.assertIn("ZelSharedPtr group; /* always */", header)
        self.assertIn("ZelTPContentGroupBody", header)
        # With both keys each sequence is a record, and groups names them in schema order.
        both = load(PERSON, {"requiredMembers": True, "requiredGroupRecords": True, "optionalGroupRecords": True,
                             "types": {"P": {"groups": [{"name": "ZelTPInner"}, {"name": "ZelTPHost"}]}}})
        self.assertEqual(["ZelTPInner", "ZelTPHost"], [r.cname for r in both.types[0].records[1:]])
        with self.assertRaises(model.SchemaError):
            load(PERSON, {"types": {"P": {"groups": [{}]}}})

    def test_lenient_required_children_read_as_optional_but_stay_always_held(self):
        header, source = generate(PERSON, {"requiredMembers": True, "lenientRequired": True})
        self.assertIn("kZelTP_nameParticle = {ZEL_XSD_PARTICLE_ELEMENT, NS_, 0u,", source)
        self.assertIn("ZelString name; /* always */", header)
        self.assertIn("kZelTP_nameParticle = {ZEL_XSD_PARTICLE_ELEMENT, NS_, 1u,", generate(PERSON)[1])

    def test_an_enumeration_may_read_unknown_text_as_one_of_its_literals(self):
        body = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="a"/>'
                '<xs:enumeration value="b"/></xs:restriction></xs:simpleType>'
                '<xs:complexType name="A"><xs:attribute name="m" type="t:Mode" use="required"/></xs:complexType>')
        source = generate(body, {"enums": {"Mode": {"unknownReadsAs": "b"}}})[1]
        self.assertIn("uint32_t code = 1u;", source)
        self.assertIn("ZelXsdEnumValidate_<&kZelTModeEnum>, ZelTModeConvert_, NULL};", source)
        self.assertIn("ZelXsdEnumConvert_<&kZelTModeEnum>, NULL};", generate(body)[1])
        with self.assertRaises(model.SchemaError):
            load(body, {"enums": {"Mode": {"unknownReadsAs": "c"}}})

    def test_group_records_and_merged_groups_never_share_a_name(self):
        body = ('<xs:complexType name="A"><xs:sequence>'
                '<xs:sequence minOccurs="0"><xs:element name="a" type="xs:int"/></xs:sequence>'
                '<xs:sequence><xs:element name="b" type="xs:int"/></xs:sequence>'
                '<xs:sequence minOccurs="0"><xs:element name="c" type="xs:int"/></xs:sequence>'
                '</xs:sequence></xs:complexType>')
        a = load(body, {"optionalGroupRecords": True}).types[0]
        idents = [m.ident for m in a.content_members]
        self.assertEqual(len(idents), len(set(idents)), idents)

    def test_attribute_defaults_are_preset_by_the_parser_only(self):
        header, source = generate(PERSON)
        self.assertIn('static const ZelXsdDefaultValue kZelTPAttributesDefaults_[] = {{1u, "false"}};', source)
        self.assertIn("ZelXsdHolderCreateWithDefaults_<&kZelTPAttributesUnit>", source)
        self.assertIn("ZelSharedPtr_ZelTPAttributesDeleter_, 1, 1, kZelTPAttributesDefaults_, 0, 0, NULL, 0, NULL, 1, "
                      "kZelTPAttributesOwning_};", source)
        # A part built in code starts from the plain default.
        self.assertIn("ZelXsdHandleConstructDefault(&kZelTPAttributesUnit", header)


    def test_attributes_in_body_sit_in_the_type_body_as_an_attribute_part_holds_them(self):
        status = ('<xs:complexType name="S"><xs:attribute name="code" type="xs:int" use="required"/>'
                  '<xs:attribute name="note" type="xs:string"/></xs:complexType>')
        header, source = generate(status, {"requiredMembers": True, "constructors": "values", "getters": True,
                                           "types": {"S": {"attributesInBody": True}}})
        self.assertIn("typedef struct ZelTSBody\n{\n    int32_t code; /* always */\n    ZelString note; /* bit 0 */\n"
                      "    ZelAllocator* allocator;\n    uint32_t presence;\n} ZelTSBody;", header)
        for part in ("ZelTSAttributesBody", "kZelTSAttributesUnit", "SetAttributes"):
            self.assertNotIn(part, header + source)
        self.assertIn("return static_cast<int32_t*>(ZelXsdSetMember(&kZelTSUnit, handle, 0, &value));", header)
        self.assertIn("ZelXsdHandleGetMember(&kZelTSUnit, handle, 1)", header)
        self.assertIn("ZelTSConstruct(ZelSharedPtr* handle, int32_t code, ZelAllocator* allocator)\n{\n"
                      "    const uint32_t where[] = {1u};", header)
        self.assertIn('{"code", "", "", offsetof(ZelTSBody, code), ZEL_XSD_STORE_INT32, 0, ZEL_XSD_ROLE_ATTRIBUTE, NULL, '
                      'NULL, &kZelTS_codeUse, ZEL_XSD_BIT_ALWAYS}', source)
        self.assertIn("ZelXsdUnitSetAttribute_<&kZelTSUnit>, 2, kZelTSUses_, 0};", source)
        self.assertIn("ZelXsdHolderDestroy, ZelXsdHolderAdopt_, NULL, &kZelTSAttributesParticle, NULL, NULL};", source)
        # Required attributes alone take no presence word.
        header, source = generate('<xs:complexType name="S"><xs:attribute name="code" type="xs:int" use="required"/>'
                                  '</xs:complexType>', {"requiredMembers": True, "types": {"S": {"attributesInBody": True}}})
        self.assertIn("{\n    int32_t code; /* always */\n    ZelAllocator* allocator;\n} ZelTSBody;", header)
        header, source = generate('<xs:complexType name="S"><xs:attribute name="note" type="xs:string"/>'
                                  '</xs:complexType>', {"types": {"S": {"attributesInBody": True}}})
        self.assertIn("ZelXsdUnitSetAttribute_<&kZelTSUnit>, 1, kZelTSUses_, 0};", source)
        # Without the key the attributes keep their part.
        header, source = generate(status, {"requiredMembers": True})
        self.assertIn("typedef struct ZelTSBody\n{\n    ZelSharedPtr attributes;", header)
        self.assertIn("ZelXsdUnitSetAttribute_<&kZelTSAttributesUnit>, 2, kZelTSUses_, 0};", source)
        for body, message in [
                ('<xs:complexType name="S"><xs:sequence><xs:element name="e" type="xs:int"/></xs:sequence>'
                 '<xs:attribute name="code" type="xs:int"/></xs:complexType>', "needs attributes and nothing else"),
                ('<xs:complexType name="S"/>', "needs attributes and nothing else"),
                ('<xs:complexType name="S"><xs:simpleContent><xs:extension base="xs:string">'
                 '<xs:attribute name="code" type="xs:int"/></xs:extension></xs:simpleContent></xs:complexType>',
                 "needs attributes and nothing else"),
                ('<xs:complexType name="S"><xs:attribute name="code" type="xs:int" default="1"/></xs:complexType>',
                 "keeps no attribute defaults"),
                (status + '<xs:complexType name="D"><xs:complexContent><xs:extension base="t:S">'
                 '<xs:attribute name="id" type="xs:string"/></xs:extension></xs:complexContent></xs:complexType>',
                 "the base S keeps its attributes in its body")]:
            with self.assertRaises(model.SchemaError) as caught:
                load(body, {"types": {"S": {"attributesInBody": True}}})
            self.assertIn(message, str(caught.exception))


class TypesTest(unittest.TestCase):
    def test_types_that_were_refused_or_misread(self):
        s = load('<xs:element name="label" type="xs:string"/>'
                 '<xs:element name="level"><xs:simpleType><xs:restriction base="xs:string">'
                 '<xs:enumeration value="lo"/><xs:enumeration value="hi"/></xs:restriction></xs:simpleType>'
                 '</xs:element>'
                 '<xs:complexType name="A"><xs:sequence>'
                 '<xs:element name="extra" type="xs:anyType"/>'
                 '<xs:element ref="t:label" maxOccurs="2"/>'
                 '<xs:element ref="t:level" minOccurs="0"/>'
                 '<xs:element name="mode"><xs:simpleType><xs:restriction base="xs:string">'
                 '<xs:enumeration value="on"/><xs:enumeration value="off"/></xs:restriction></xs:simpleType>'
                 '</xs:element></xs:sequence>'
                 '<xs:attribute name="kind"><xs:simpleType><xs:restriction base="xs:token">'
                 '<xs:enumeration value="x"/></xs:restriction></xs:simpleType></xs:attribute></xs:complexType>')
        a = s.types[0]
        extra, label, level, mode = a.content_members
        self.assertEqual(("RAW", "AnyType"), (extra.storage, extra.simple))
        self.assertEqual(("STRING", True, "urn:t", "label"), (label.storage, label.repeated, label.ns, label.xml_name))
        self.assertEqual(("ENUM", "ZelTLevel", ["lo", "hi"]), (level.storage, level.enum.cname, level.enum.literals))
        self.assertEqual(("ENUM", "ZelTAMode", ["on", "off"]), (mode.storage, mode.enum.cname, mode.enum.literals))
        self.assertEqual("ZelTAKind", a.attributes[0].enum.cname)
        # Simple global elements get no entry points of their own.
        self.assertEqual([], s.elements)
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertIn("&ZelXsdTypeReference_AnyType};", source)

    def test_an_inline_enumeration_named_like_another_is_refused(self):
        inline = ('<xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="x"/></xs:restriction>'
                  '</xs:simpleType>')
        with self.assertRaises(model.SchemaError) as caught:
            load('<xs:simpleType name="AB"><xs:restriction base="xs:string"><xs:enumeration value="y"/>'
                 '</xs:restriction></xs:simpleType><xs:complexType name="A"><xs:attribute name="b">' + inline +
                 '</xs:attribute></xs:complexType>')
        self.assertIn("would be named AB like another", str(caught.exception))

    def test_a_base_may_keep_its_own_attributes(self):
        body = ('<xs:complexType name="H"><xs:attribute name="v" type="xs:int"/></xs:complexType>'
                '<xs:complexType name="C"><xs:complexContent><xs:extension base="t:H">'
                '<xs:attribute name="id" type="xs:string"/></xs:extension></xs:complexContent></xs:complexType>')
        for inherit, names, kept in [(True, ["v", "id"], False), (False, ["id"], True), ("none", ["id"], False)]:
            s = load(body, {"inheritAttributes": inherit})
            derived = s.types[1]
            self.assertEqual(names, [m.ident for m in derived.attributes])
            self.assertEqual(kept, derived.base_attributes)
            _, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
            self.assertEqual(kept, "&kZelTCBaseParticle, NULL, 1};" in source)
        with self.assertRaises(model.SchemaError):
            load(body, {"inheritAttributes": "no"})

    def test_xs_all_that_repeats_is_refused_and_a_sequence_can_be_read_in_any_order(self):
        with self.assertRaises(model.SchemaError) as caught:
            load('<xs:complexType name="A"><xs:all maxOccurs="2"><xs:element name="a"/></xs:all></xs:complexType>')
        self.assertIn("xs:all with maxOccurs above 1", str(caught.exception))
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="a"/><xs:element name="b"/></xs:sequence>'
                '</xs:complexType>')
        self.assertIn("ZEL_XSD_GROUP_SEQUENCE", generate(body)[1])
        self.assertIn("ZEL_XSD_GROUP_ALL", generate(body, {"types": {"A": {"anyOrder": True}}})[1])


class ChoiceTest(unittest.TestCase):
    BODY = ('<xs:complexType name="A"><xs:sequence><xs:choice><xs:element name="x" type="xs:int"/>'
            '<xs:element name="y" type="xs:string"/></xs:choice></xs:sequence></xs:complexType>')

    def test_an_empty_choice_annotation_makes_a_record(self):
        a = load(self.BODY, {"types": {"A": {"choices": [{}]}}}).types[0]
        self.assertEqual(["CONTENT", "CHOICE"], [r.kind for r in a.records])
        self.assertEqual(["x", "y"], [m for m, _ in bits(load(self.BODY).types[0].content_members)])

    def test_codes_from_a_given_first_and_renamed_kind_names(self):
        ann = {"types": {"A": {"choices": [{"first": 100, "rename": {"y": "why"}}]}}}
        a = load(self.BODY, ann).types[0]
        self.assertEqual(["x", "why"], a.records[1].kind_names)
        header, source = generate(self.BODY, ann)
        self.assertIn('{kZelTAContentChoiceKindNames_, 2, "Unknown enum", 100};', source)
        self.assertIn("ZelSharedPtr_ZelTAContentChoiceDeleter_, 100};", source)
        with self.assertRaises(model.SchemaError):
            load(self.BODY, {"types": {"A": {"choices": [{"first": 0}]}}})


    def test_codes_in_runs_leave_gaps_and_kind_names_can_be_the_members(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="X" type="xs:int"/>'
                '<xs:element name="Y" type="xs:string"/><xs:element name="Z" type="xs:int"/></xs:choice>'
                '</xs:complexType>')
        ann = {"types": {"A": {"choices": [{"codes": [[2, 2], [9, 1]], "kindNames": "members"}]}}}
        a = load(body, ann).types[0]
        self.assertEqual([2, 3, 9], a.records[0].codes)
        self.assertEqual(["x", "y", "z"], a.records[0].kind_names)
        header, source = generate(body, ann)
        self.assertIn("static const int32_t kZelTAContentCodes_[] = {2, 3, 9};", source)
        self.assertIn("ZelSharedPtr_ZelTAContentDeleter_, 1, 0, NULL, 0, 0, kZelTAContentCodes_};", source)
        self.assertIn('{kZelTAContentKindNames_, 3, "Unknown enum", 1, ZEL_TRUE, ZEL_XSD_ENUM_UNKNOWN, ZEL_FALSE, '
                      'kZelTAContentCodes_};', source)
        self.assertIn("int32_t z; /* kind 9 */", header)
        refused = [
            ({"codes": [[2, 2]]}, "2 codes for 3 alternatives"),
            ({"codes": [[2, 2], [3, 1]]}, "increase"),
            ({"codes": [[0, 3]]}, "increase"),
            ({"codes": [[2, 3]], "first": 2}, "first or codes"),
            ({"codes": [2, 3, 4]}, "[first code, count]"),
            ({"kindNames": "tags"}, "kindNames"),
            ({"families": ["Delete"]}, "unknown alternative families Delete")]
        for choice, message in refused:
            with self.subTest(choice=choice), self.assertRaises(model.SchemaError) as caught:
                load(body, {"types": {"A": {"choices": [choice]}}})
            self.assertIn(message, str(caught.exception))

    def test_an_unsigned_kind_name_lookup_takes_the_code_as_uint32_and_so_do_its_aliases(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        aliases = {"aliases": {"unit.GetKindName": ["TagGetName"]}}
        for choice, kind in [({}, "int32_t kind"), ({"unsignedKindName": True}, "uint32_t kind")]:
            with self.subTest(choice=choice):
                ann = dict(aliases, types={"A": {"choices": [dict(choice, name="ZelTAContent")]}})
                header, source = generate(body, ann)
                self.assertIn("const char* ZelTAContentGetKindName(%s);" % kind, header)
                self.assertIn("inline const char* ZelTAContentTagGetName(%s)" % kind, header)
                self.assertIn("const char* ZelTAContentGetKindName(%s)\n{" % kind, source)
        with self.assertRaises(model.SchemaError) as caught:
            load(body, {"types": {"A": {"choices": [{"unsignedKindName": "yes"}]}}})
        self.assertIn("unsignedKindName is true or false", str(caught.exception))

    def test_an_unsigned_kind_is_held_as_uint32(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        for choice, kind in [({}, "int32_t kind;"), ({"unsignedKind": True}, "uint32_t kind;")]:
            with self.subTest(choice=choice):
                header, _ = generate(body, {"types": {"A": {"choices": [dict(choice, name="ZelTAContent")]}}})
                self.assertIn("typedef struct ZelTAContentBody\n{\n    %s" % kind, header)
        with self.assertRaises(model.SchemaError) as caught:
            load(body, {"types": {"A": {"choices": [{"unsignedKind": 1}]}}})
        self.assertIn("unsignedKind is true or false", str(caught.exception))

    def test_the_kind_getter_and_its_aliases_answer_the_code_as_the_record_holds_it(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        aliases = {"aliases": {"unit.GetKind": ["{}TagGet"]}}
        for choice, held, ret in [({}, "int32_t", "int32_t"), ({"unsignedKind": True}, "uint32_t", "uint32_t"),
                                  ({"unsignedKind": True, "signedGetKind": True}, "uint32_t", "int32_t")]:
            with self.subTest(choice=choice):
                ann = dict(aliases, types={"A": {"choices": [dict(choice, name="ZelTAContent")]}})
                header, _ = generate(body, ann)
                self.assertIn("typedef struct ZelTAContentBody\n{\n    %s kind;" % held, header)
                self.assertIn("inline %s ZelTAContentGetKind(const ZelSharedPtr* handle)" % ret, header)
                self.assertIn("inline %s ZelTAContentTagGet(const ZelSharedPtr* handle)" % ret, header)
        for choice, message in [({"unsignedKind": True, "signedGetKind": 1}, "signedGetKind is true or false"),
                                ({"signedGetKind": True}, "signedGetKind goes with unsignedKind")]:
            with self.subTest(choice=choice), self.assertRaises(model.SchemaError) as caught:
                load(body, {"types": {"A": {"choices": [choice]}}})
            self.assertIn(message, str(caught.exception))

    def test_a_kind_enumeration_types_the_kind_getter_and_its_aliases(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        aliases = {"aliases": {"unit.GetKind": ["{}TagGet"]}}
        for choice, ret, under in [({}, "int32_t", None), ({"kindEnum": "ZelTKind"}, "ZelTKind", "int32_t"),
                                   ({"kindEnum": "ZelTKind", "unsignedKind": True}, "ZelTKind", "uint32_t")]:
            with self.subTest(choice=choice):
                ann = dict(aliases, types={"A": {"choices": [dict(choice, name="ZelTAContent")]}})
                header, _ = generate(body, ann)
                self.assertIn("inline %s ZelTAContentGetKind(const ZelSharedPtr* handle)" % ret, header)
                self.assertIn("inline %s ZelTAContentTagGet(const ZelSharedPtr* handle)" % ret, header)
                if under is None:
                    self.assertNotIn("enum ZelTKind", header)
                    continue
                # Declared before the getter, over the type the record holds its code in.
                declared = header.index("enum ZelTKind : %s;" % under)
                self.assertLess(declared, header.index("ZelTAContentGetKind("))
                self.assertIn("return static_cast<ZelTKind>(ZelXsdHandleGetKind(", header)
        for bad in ["", 3, "Zel T"]:
            with self.subTest(bad=bad), self.assertRaises(model.SchemaError) as caught:
                load(body, {"types": {"A": {"choices": [{"kindEnum": bad}]}}})
            self.assertIn("kindEnum is the name of the kind enumeration", str(caught.exception))

    def test_alternative_families_forward_to_the_runtime_by_place(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="t:B"/>'
                '<xs:element name="y" type="t:B"/></xs:choice></xs:complexType>'
                '<xs:complexType name="B"><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence>'
                '</xs:complexType>')
        families = ["Create", "BodyCreate", "Construct", "Get", "GetConst", "Particle"]
        ann = {"types": {"A": {"choices": [{"name": "ZelTAContent", "families": families}]}}}
        header, _ = generate(body, ann)
        for text in [
                "inline ZelTAContentBody* ZelTAContentCreateY(const ZelSharedPtr* value, ZelAllocator* allocator)",
                "const uint32_t where[] = {2u};",
                "inline ZelTABody* ZelTABodyCreateY(const ZelSharedPtr* value, ZelAllocator* allocator)",
                "const uint32_t where[] = {0x10002u};",
                "inline ZelSharedPtr* ZelTAConstructX(ZelSharedPtr* handle, const ZelSharedPtr* value, "
                "ZelAllocator* allocator)",
                "return ZelXsdConstructWith(&kZelTAUnit, handle, allocator, 1, where, values, 0x0u);",
                "inline ZelSharedPtr* ZelTAGetY(ZelSharedPtr* handle)",
                "return static_cast<ZelSharedPtr*>(ZelXsdGetPartMemberExclusive(&kZelTAUnit, handle, 0, 1));",
                "inline const ZelSharedPtr* ZelTAGetXConst(const ZelSharedPtr* handle)",
                "return static_cast<const ZelSharedPtr*>(ZelXsdHandleGetPartMember(&kZelTAUnit, handle, 0, 0));",
                "extern const ZelXsdParticleDescriptor kZelTA_yParticle;",
                "inline const ZelXsdParticleDescriptor& ZelTAYParticle = kZelTA_yParticle;"]:
            self.assertIn(text, header)
        plain, _ = generate(body, {"types": {"A": {"choices": [{"name": "ZelTAContent"}]}}})
        for name in ["CreateY(", "BodyCreateY(", "ConstructX(handle", "GetY(", "GetXConst(", "YParticle"]:
            self.assertNotIn(name, plain)


class BodyParticleWriterTest(unittest.TestCase):
    BODY = ('<xs:complexType name="E"><xs:sequence><xs:element name="Body" type="xs:string"/></xs:sequence>'
            '</xs:complexType>')

    def test_a_child_named_body_writes_as_the_types_own_but_not_as_its_parts(self):
        header, _ = generate(self.BODY, {"requiredMembers": True, "particleWriters": "parent"})
        self.assertIn("ZelBool ZelTESerializeBody(const ZelString* value, const char* ns, const char* nsInScope, ", header)
        with self.assertRaises(model.SchemaError) as caught:
            generate(self.BODY, {"requiredMembers": True, "particleWriters": "parent",
                                 "types": {"E": {"particleWriterParent": "content"}}})
        self.assertIn("the writer of body would take the name of another writer", str(caught.exception))


class WriterFamilyTest(unittest.TestCase):
    BODY = ('<xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="Low"/>'
            '<xs:enumeration value="High"/></xs:restriction></xs:simpleType>'
            '<xs:complexType name="M"><xs:sequence><xs:element name="mode" type="t:Mode"/>'
            '<xs:element name="x" type="xs:int"/><xs:any processContents="skip" minOccurs="0" maxOccurs="unbounded"/>'
            '</xs:sequence></xs:complexType>')
    ANN = {"requiredMembers": True, "particleWriters": True, "enumFunctions": True,
           "verbs": {"Serialize": "Write", "SerializeBody": "WriteContent"}}
    HEAD = "const ZelSharedPtr* value, const char* name, const char* prefix, const char* ns, "

    def test_each_writer_is_named_again_under_its_type_and_forwards_to_it(self):
        header, source = generate(self.BODY, dict(self.ANN, writerFamily=True))
        off, off_source = generate(self.BODY, self.ANN)
        for form in [
                "inline ZelBool ZelTModeWrite(const uint32_t* value, const char* name, const char* prefix, "
                "const char* ns, uint32_t options, ZelString* output)\n{\n"
                "    return ZelTModeWrite(value, name, prefix, ns, ns, options, output);\n}",
                "inline ZelBool ZelTMWrite(%suint32_t options, ZelString* output)\n{\n"
                "    return ZelTMSerializeNs(value, name, prefix, ns, options, output);\n}" % self.HEAD,
                "inline ZelBool ZelTMWriteContent(%sconst char* nsInScope, uint32_t options, ZelString* output)\n{\n"
                "    return ZelTMContentWrite(value, name, prefix, ns, nsInScope, options, output);\n}" % self.HEAD,
                "inline ZelBool ZelTMWriteContent(%suint32_t options, ZelString* output)\n{\n"
                "    return ZelTMContentSerializeNs(value, name, prefix, ns, options, output);\n}" % self.HEAD,
                "inline ZelBool ZelTMWriteContent(const ZelSharedPtr* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)\n{\n"
                "    return ZelTMContentWriteContent(value, ns, nsInScope, options, output);\n}",
                "inline ZelBool ZelTMWriteMode(const uint32_t* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)\n{\n"
                "    return ZelTMContentWriteMode(value, ns, nsInScope, options, output);\n}",
                "inline ZelBool ZelTMWriteX(const int32_t* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)\n{\n"
                "    return ZelTMContentWriteX(value, ns, nsInScope, options, output);\n}",
                "    return ZelTMContentWriteAny(value, ns, nsInScope, options, output);"]:
            self.assertIn(form, header)
            self.assertNotIn(form, off)
        # Only the block of forwarders is added: every other line, and the source, stay as they were.
        block = header[header.index("/* The writers under their types' own names */"):header.index("#endif")]
        self.assertEqual(off, header.replace(block, ""))
        self.assertEqual(off_source, source)

    def test_a_form_an_alias_already_gives_is_not_given_twice(self):
        ann = dict(self.ANN, writerFamily=True, aliases={"part.SerializeBody": ["{type}WriteContent"]})
        header, _ = generate(self.BODY, ann)
        five = ("ZelBool ZelTMWriteContent(const ZelSharedPtr* value, const char* ns, const char* nsInScope, "
                "uint32_t options, ZelString* output)")
        self.assertEqual(1, header.count(five))
        self.assertEqual(3, header.count("ZelBool ZelTMWriteContent("))


class ChoiceFallbackTest(unittest.TestCase):
    BODY = ('<xs:complexType name="A"><xs:choice maxOccurs="unbounded"><xs:any namespace="##other"/>'
            '<xs:element name="x" type="xs:int"/></xs:choice></xs:complexType>')

    def test_the_wildcard_is_tried_last_but_keeps_its_code(self):
        ann = {"types": {"A": {"choices": [{"fallback": True}]}}}
        a = load(self.BODY, ann).types[0]
        self.assertEqual(["any", "x"], a.records[1].kind_names)
        _, source = generate(self.BODY, ann)
        self.assertIn("{&kZelTA_xParticle, &kZelTA_anyParticle}", source)
        self.assertIn("{&kZelTA_anyParticle, &kZelTA_xParticle}", generate(self.BODY)[1])
        with self.assertRaises(model.SchemaError):
            load(self.BODY.replace("<xs:any ", '<xs:any maxOccurs="2" '), ann)


class FallbackExceptTest(unittest.TestCase):
    BODY = ('<xs:complexType name="A"><xs:sequence><xs:choice minOccurs="0" maxOccurs="unbounded">'
            '<xs:element name="x" type="xs:int"/><xs:any namespace="##other"/></xs:choice>'
            '<xs:element name="error" type="xs:string" minOccurs="0"/></xs:sequence></xs:complexType>')

    def test_the_wildcard_leaves_the_named_element_to_what_follows(self):
        ann = {"types": {"A": {"choices": [{"fallback": True, "fallbackExcept": "error"}]}}}
        _, source = generate(self.BODY, ann)
        self.assertIn('static const ZelXsdElementDescriptor kZelTA_anyExcept_ = {"error", ', source)
        self.assertIn("&kZelTA_anyExcept_, NULL, NULL, NULL, NULL, NULL, &kZelTA_anyTypeCell_, 1u};", source)
        self.assertNotIn("anyExcept_", generate(self.BODY)[1])
        with self.assertRaises(model.SchemaError):
            load(self.BODY.replace('<xs:any namespace="##other"/>', ""),
                 {"types": {"A": {"choices": [{"fallbackExcept": "error"}]}}})


class MemberHintTest(unittest.TestCase):
    @staticmethod
    def hints(source):
        return {m.group(2): int(m.group(3)) for m in re.finditer(
            r"^const (ZelXsdParticleDescriptor|ZelXsdAttributeUseDescriptor) (k\w+) = \{.*, (\d+)u\};$", source,
            re.M)}

    @staticmethod
    def rows(source):
        """Each descriptor that a member table names, with the indices of its rows."""
        named = {}
        for table in re.findall(r"^static const ZelXsdBindingMember k\w+Members_\[\] = \{\n(.*?)\};$", source,
                                re.M | re.S):
            for index, row in enumerate(table.split("\n")):
                ref = re.search(r"&(k\w+(?:Particle|Use))\b", row)
                if ref:
                    named.setdefault(ref.group(1), []).append(index)
        return named

    def test_each_descriptor_records_the_row_of_its_member(self):
        for annotations in ({}, {"requiredMembers": True, "optionalGroupRecords": True}):
            source = generate(PERSON, annotations)[1]
            rows, hints = self.rows(source), self.hints(source)
            # Attribute uses, parts, elements, records and groups alike.
            self.assertGreater(len(rows), 12)
            self.assertEqual({name: indices[0] for name, indices in rows.items()}, hints)
            self.assertIn("&kZelTP_tagsDecl_, NULL, NULL, NULL, NULL, NULL, NULL, 7u};", source)

    def test_a_descriptor_two_tables_name_at_different_rows_records_none(self):
        tables = ["static const ZelXsdBindingMember kAMembers_[] = {\n    {&kAUnit, &kX_aParticle},\n    "
                  "{NULL, &kX_bParticle}};",
                  "static const ZelXsdBindingMember kBMembers_[] = {\n    {&kX_bParticle},\n    {&kX_aUse, 0}};",
                  "static const uint32_t kAAlways_[] = {0u};"]
        self.assertEqual({"kX_aParticle": 0, "kX_aUse": 1}, emit.member_hints(tables))
        lines = ["const ZelXsdAttributeUseDescriptor kX_aUse = {0, 0, 0, \"\", C_<1, 0>, D, S, &kX_aDecl_, NULL};",
                 "const ZelXsdParticleDescriptor kX_bParticle = {0, NS_, 1u, 1u, 0, C, D, S, NULL, NULL, NULL, NULL, "
                 "NULL, NULL, NULL};"]
        self.assertEqual([lines[0][:-2] + ", 1u};", lines[1]], emit.with_member_hints(lines, emit.member_hints(tables)))
        with self.assertRaises(model.SchemaError):
            emit.with_member_hints([lines[0].replace(", NULL};", "};")], {"kX_aUse": 0})


class FlatChoiceTest(unittest.TestCase):
    def test_a_repeated_choice_as_whole_content_needs_no_content_part(self):
        body = ('<xs:complexType name="A"><xs:choice maxOccurs="unbounded"><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        a = load(body, {"flatChoiceContent": True, "types": {"A": {"choices": [{"member": "item"}]}}}).types[0]
        self.assertEqual([("ZelTAContentChoice", "CHOICE")], [(r.cname, r.kind) for r in a.records])
        self.assertEqual(("item", True), (a.flat_member.ident, a.flat_member.repeated))
        header, source = emit.generate(load(body, {"flatChoiceContent": True}), "schemas/T/ZelSchemaT.h")
        self.assertIn("typedef struct ZelTABody\n{\n    ZelVector<ZelSharedPtr> choice;\n    ZelAllocator* allocator;",
                      header)
        self.assertNotIn("ZelTAContentBody", header)
        self.assertIn("ZelXsdValueCreate_<ZEL_XSD_STORE_HANDLE, 1>, ZelXsdValueDestroy_<ZEL_XSD_STORE_HANDLE, 1>, "
                      "ZelXsdValueSet_<ZEL_XSD_STORE_HANDLE, 1>, NULL, NULL, NULL, NULL, &kZelTAGroup0Cell_", source)
        # Without the annotation the choice sits in a content part of one member.
        self.assertEqual(["ZelTAContent", "ZelTAContentChoice"], [r.cname for r in load(body).types[0].records])

    def test_a_single_choice_as_whole_content_may_sit_in_a_content_part_where_asked(self):
        body = ('<xs:complexType name="A"><xs:choice><xs:element name="x" type="xs:int"/>'
                '<xs:element name="y" type="xs:string"/></xs:choice></xs:complexType>')
        ann = {"requiredMembers": True, "optionalPresence": True, "constructors": "values", "getters": True,
               "types": {"A": {"choiceInContent": True, "choices": [{"name": "ZelTAPick", "member": "pick"}]}}}
        a = load(body, ann).types[0]
        self.assertEqual([("ZelTAContent", "CONTENT"), ("ZelTAPick", "CHOICE")], [(r.cname, r.kind) for r in a.records])
        header, source = generate(body, ann)
        self.assertIn("typedef struct ZelTABody\n{\n    ZelSharedPtr content;\n    ZelAllocator* allocator;\n}", header)
        self.assertIn("typedef struct ZelTAContentBody\n{\n    ZelSharedPtr pick; /* always */\n"
                      "    ZelAllocator* allocator;\n}", header)
        self.assertIn("typedef struct ZelTAPickBody\n{\n    int32_t kind;", header)
        # The content part's accessors reach the choice; the query is built around it.
        self.assertIn("inline const ZelSharedPtr* ZelTAGetPick(const ZelSharedPtr* handle)", header)
        self.assertIn("inline ZelSharedPtr* ZelTAConstruct(ZelSharedPtr* handle, const ZelSharedPtr* pick, "
                      "ZelAllocator* allocator)", header)
        self.assertIn("inline ZelSharedPtr* ZelTAPickConstructX(", header)
        self.assertIn("{\"\", \"\", \"\", offsetof(ZelTABody, content), ZEL_XSD_STORE_HANDLE, 0, ZEL_XSD_ROLE_PART, "
                      "&kZelTAContentUnit,", source)
        self.assertIn("offsetof(ZelTAContentBody, pick), ZEL_XSD_STORE_HANDLE, 0, ZEL_XSD_ROLE_RECORD, &kZelTAPickUnit,",
                      source)
        # The content particle reads a sequence holding the choice's particle.
        self.assertIn("= {ZEL_XSD_GROUP_SEQUENCE, ZelXsdHolderCreate_<&kZelTAContentUnit>", source)
        # Without the key the choice record is the content part itself.
        plain, _ = generate(body, dict(ann, types={"A": {"choices": [{"name": "ZelTAPick", "member": "pick"}]}}))
        self.assertIn("typedef struct ZelTABody\n{\n    ZelSharedPtr content;", plain)
        self.assertNotIn("ZelTAContentBody", plain)
        self.assertNotIn("ZelTAGetPick", plain)
        # Only a single choice that is the whole content, and not with a layout of its own.
        refused = [
            ('<xs:complexType name="A"><xs:sequence><xs:element name="x" type="xs:int"/></xs:sequence></xs:complexType>',
             {}),
            ('<xs:complexType name="A"><xs:choice maxOccurs="2"><xs:element name="x" type="xs:int"/></xs:choice>'
             '</xs:complexType>', {}),
            ('<xs:complexType name="A"><xs:attribute name="n" type="xs:string"/></xs:complexType>', {}),
            (body, {"choiceBody": True}),
            (body.replace("<xs:choice>", '<xs:choice minOccurs="0">'), {"contentMember": "v", "optionalContent": True}),
        ]
        for schema, extra in refused:
            with self.subTest(schema=schema, extra=extra), self.assertRaises(model.SchemaError):
                load(schema, dict(ann, types={"A": dict({"choiceInContent": True}, **extra)}))


class ImportedSimpleElementTest(unittest.TestCase):
    def test_a_reference_to_another_vocabularys_simple_element_keeps_its_namespace(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "Other"))
            os.makedirs(os.path.join(d, "T"))
            with open(os.path.join(d, "Other/Other.xsd"), "w") as f:
                f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:o" '
                        'elementFormDefault="qualified"><xs:element name="ping" type="xs:string"/></xs:schema>')
            with open(os.path.join(d, "T/T.xsd"), "w") as f:
                f.write(HEAD.replace('xmlns:t="urn:t"', 'xmlns:t="urn:t" xmlns:o="urn:o"') +
                        '<xs:import namespace="urn:o" schemaLocation="../Other/Other.xsd"/>'
                        '<xs:complexType name="A"><xs:sequence><xs:element ref="o:ping"/>'
                        '<xs:element name="n" type="xs:string"/></xs:sequence></xs:complexType></xs:schema>')
            t = model.load(os.path.join(d, "T/T.xsd"), None, "T")
            t.ann["matchLocalNames"] = True
            t.match_local_names = True
            _, source = emit.generate(t, "schemas/T/ZelSchemaT.h")
        # Bound as a text member; matched by name and namespace though this vocabulary matches local names.
        self.assertIn('= {"ping", ', source)
        self.assertIn('"urn:o", 1, "", 0u, &ZelXsdTypeReference_ZelString};', source)
        self.assertRegex(source, r'= \{"n", \d+u, NS_, 0, ')


class ReferenceNamespaceTest(unittest.TestCase):
    def test_a_reference_particle_may_carry_the_referencing_vocabularys_namespace(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "Other"))
            os.makedirs(os.path.join(d, "T"))
            with open(os.path.join(d, "Other/Other.xsd"), "w") as f:
                f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:o="urn:o" targetNamespace="urn:o" '
                        'elementFormDefault="qualified"><xs:complexType name="Ping"><xs:sequence>'
                        '<xs:element name="n" type="xs:string"/></xs:sequence></xs:complexType>'
                        '<xs:element name="ping" type="o:Ping"/></xs:schema>')
            with open(os.path.join(d, "T/T.xsd"), "w") as f:
                f.write(HEAD.replace('xmlns:t="urn:t"', 'xmlns:t="urn:t" xmlns:o="urn:o"') +
                        '<xs:import namespace="urn:o" schemaLocation="../Other/Other.xsd"/>'
                        '<xs:complexType name="A"><xs:sequence><xs:element ref="o:ping"/>'
                        '</xs:sequence></xs:complexType></xs:schema>')
            sources = []
            for own in (False, True):
                t = model.load(os.path.join(d, "T/T.xsd"), None, "T")
                if own:
                    t.ann["referencesInOwnNamespace"] = True
                sources.append(emit.generate(t, "schemas/T/ZelSchemaT.h")[1])
        self.assertRegex(sources[0], r'Particle = \{ZEL_XSD_PARTICLE_ELEMENT_REF, "urn:o", ')
        self.assertRegex(sources[1], r'Particle = \{ZEL_XSD_PARTICLE_ELEMENT_REF, NS_, ')


class SharedChoiceTest(unittest.TestCase):
    OTHER = ('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:o="urn:o" targetNamespace="urn:o" '
             'elementFormDefault="qualified"><xs:element name="a" type="xs:string"/>'
             '<xs:element name="b" type="xs:string"/><xs:complexType name="Cond"><xs:choice>'
             '<xs:element ref="o:a"/><xs:element ref="o:b"/></xs:choice></xs:complexType></xs:schema>')

    def generate(self, alternatives):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "Other"))
            os.makedirs(os.path.join(d, "T"))
            with open(os.path.join(d, "Other/Other.xsd"), "w") as f:
                f.write(self.OTHER)
            with open(os.path.join(d, "Other/Other.annotations.json"), "w") as f:
                json.dump({"typePrefix": "ZelO", "types": {"Cond": {"choiceBody": True, "choices": [{}]}}}, f)
            with open(os.path.join(d, "T/T.xsd"), "w") as f:
                f.write(HEAD.replace('xmlns:t="urn:t"', 'xmlns:t="urn:t" xmlns:o="urn:o"') +
                        '<xs:import namespace="urn:o" schemaLocation="../Other/Other.xsd"/>'
                        '<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:string"/>'
                        '<xs:choice minOccurs="0">%s</xs:choice></xs:sequence></xs:complexType></xs:schema>'
                        % "".join('<xs:element ref="o:%s"/>' % e for e in alternatives))
            with open(os.path.join(d, "T/T.annotations.json"), "w") as f:
                json.dump({"types": {"A": {"choices": [{"type": "o:Cond", "member": "cond"}]}}}, f)
            t = model.load(os.path.join(d, "T/T.xsd"), os.path.join(d, "T/T.annotations.json"), "T")
            other_header, _ = emit.generate(t.imports[0], "schemas/Other/ZelSchemaOther.h")
            return other_header, emit.generate(t, "schemas/T/ZelSchemaT.h")

    def test_a_choice_of_another_vocabularys_choice_type_holds_its_value(self):
        other_header, (header, source) = self.generate(["a", "b"])
        self.assertIn("extern const ZelXsdModelGroupDescriptor* const kZelOCondGroupCell;", other_header)
        # Read through the other vocabulary's group and kept as its value, optional as the choice is.
        self.assertIn("kZelTA_condParticle = {ZEL_XSD_PARTICLE_GROUP, NS_, 0u, 1u, 0, "
                      "ZelXsdHolderCreate_<&kZelOCondUnit>, ZelXsdHolderDestroy, ZelXsdHolderSet, "
                      "NULL, NULL, NULL, NULL, &kZelOCondGroupCell,", source)
        self.assertRegex(source, r"ZEL_XSD_ROLE_RECORD, &kZelOCondUnit, NULL, &kZelTA_condParticle")
        # No choice record of its own, and no descriptors of its alternatives.
        self.assertNotIn("ContentChoice", header + source)
        self.assertNotIn("kZelTA_aParticle", source)
        self.assertIn("ZelTASetCond(", header)

    def test_a_choice_with_other_alternatives_is_refused(self):
        for alternatives in (["b", "a"], ["a"]):
            with self.assertRaises(model.SchemaError):
                self.generate(alternatives)


class IncludeTest(unittest.TestCase):
    def test_one_schema_file_serves_two_annotation_files(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "Shared"))
            os.makedirs(os.path.join(d, "Brief"))
            with open(os.path.join(d, "Shared/Shared.xsd"), "w") as f:
                f.write(HEAD + '<xs:complexType name="A"><xs:sequence><xs:element name="n" type="xs:string"/>'
                        '</xs:sequence></xs:complexType><xs:complexType name="B"/></xs:schema>')
            with open(os.path.join(d, "Brief/Brief.xsd"), "w") as f:
                f.write(HEAD + '<xs:include schemaLocation="../Shared/Shared.xsd"/></xs:schema>')
            shared = model.load(os.path.join(d, "Shared/Shared.xsd"), None, "Shared")
            with open(os.path.join(d, "Brief/Brief.xsd")) as f:
                text = f.read()
            brief = model.loads(text,
                                {"typePrefix": "ZelBrief", "namespaceMacro": "ZEL_BRIEF_NS", "only": ["A"]},
                                "Brief", os.path.join(d, "Brief"))
            self.assertEqual((["ZelSharedA", "ZelSharedB"], ["ZelBriefA"]),
                             ([t.cname for t in shared.types], [t.cname for t in brief.types]))
            # Two vocabularies of one namespace do not collide on the namespace macro.
            self.assertIn("#define ZEL_BRIEF_NS", emit.generate(brief, "schemas/Brief/ZelSchemaBrief.h")[0])
            self.assertIn("#define ZEL_SHARED_NAMESPACE", emit.generate(shared, "schemas/Shared/ZelSchemaShared.h")[0])
            with open(os.path.join(d, "Brief/Loop.xsd"), "w") as f:
                f.write(HEAD + '<xs:include schemaLocation="Loop.xsd"/></xs:schema>')
            with self.assertRaises(model.SchemaError):
                model.load(os.path.join(d, "Brief/Loop.xsd"), None, "Loop")


class NamesTest(unittest.TestCase):
    BODY = ('<xs:element name="doc" type="t:A"/>'
            '<xs:complexType name="A"><xs:sequence><xs:element name="Media-Type" type="xs:string"/>'
            '<xs:any namespace="##other" minOccurs="0"/></xs:sequence>'
            '<xs:attribute name="v" type="xs:int"/></xs:complexType>'
            '<xs:simpleType name="K"><xs:restriction base="xs:string"><xs:enumeration value="a"/></xs:restriction>'
            '</xs:simpleType><xs:complexType name="B"><xs:sequence><xs:element name="k" type="t:K"/></xs:sequence>'
            '</xs:complexType>')

    def test_naming_annotations(self):
        ann = {"attributesSuffix": "Attrs", "anyMember": "unparsed", "keepMemberCase": True,
               "namespaceMacro": "ZEL_T_NS", "verbs": {"Serialize": "Write", "ConstructDeepCopy": "Clone"},
               "aliases": {"Serialize": ["Print"], "Parse": ["Read"]}}
        scoped = {"verbs": {"Serialize": "Write", "entry.Serialize": "SerializeDocument", "entry.Delete": "Free",
                            "entry.GetRootCell": "GetParseTable", "GetKindName": "KindGetName",
                            "enum.GetName": "ToName"}, "bodyDelete": True}
        header, source = generate(self.BODY, scoped)
        for name in ["ZelBool ZelTDocSerializeDocument(const ZelSharedPtr* value, uint32_t options",
                     "void ZelTDocFree(ZelSharedPtr* result);", "ZelXsdRootCell* ZelTDocGetParseTable(void);",
                     "const char* ZelTKToName(uint32_t value);", "inline ZelBool ZelTAWrite(const ZelSharedPtr* value",
                     "inline void ZelTABodyDelete(ZelTABody* body)"]:
            self.assertIn(name, header)
        self.assertIn("const char* ZelTKToName(uint32_t value)\n{", source)
        a = load(self.BODY, ann).types[0]
        self.assertEqual(["MediaType", "unparsed"], [m.ident for m in a.content_members])
        header, source = generate(self.BODY, ann)
        for name in ["typedef ZelSharedPtr ZelTAAttrs;", "#define ZEL_T_NS \"urn:t\"",
                     "ZelTASetMediaType(", "inline ZelBool ZelTAWrite(const ZelSharedPtr* value, const char* name",
                     "ZelSharedPtr_ZelTAClone(", "ZelBool ZelTDocWrite(const ZelSharedPtr* value, uint32_t options",
                     "inline ZelBool ZelTAPrint(", "return ZelTAWrite(value, name, prefix, ns, nsInScope, options, output);",
                     "ZelSharedPtr* ZelTDocRead(const void* data, size_t length"]:
            self.assertIn(name, header)
        self.assertNotIn("ZelTASerialize(", header)
        self.assertIn("return ZelTDocParse(data, length, options, allocator);", source)
        self.assertIn("#define NS_ ZEL_T_NS", source)
        # Omissions may name the function by either name.
        generate(self.BODY, dict(ann, types={"A": {"omit": ["ZelTAPrint", "ZelVector_ZelTASerialize"]}}))

    def test_getters_constructors_and_enumeration_functions(self):
        ann = {"requiredMembers": True, "getters": True, "constructors": True, "enumFunctions": True}
        header, source = generate(self.BODY + PERSON, ann)
        for text in ["inline const ZelString* ZelTPGetName(const ZelSharedPtr* handle)",
                     "ZelXsdHandleGetPartMember(&kZelTPUnit, handle, 1, 0)",
                     "inline const uint8_t* ZelTPGetMuted(const ZelSharedPtr* handle)",
                     "ZelSharedPtr* ZelTPConstruct(ZelSharedPtr* handle, const ZelString* name, const int32_t* inner, "
                     "const ZelVector<ZelString>* tags, const ZelString* id, ZelAllocator* allocator)",
                     "ZelSharedPtr* ZelTPConstructCStr(ZelSharedPtr* handle, const char* name, const int32_t* inner, "
                     "const ZelVector<ZelString>* tags, const char* id, ZelAllocator* allocator)",
                     "const uint32_t where[] = {131073u, 131075u, 131080u, 65537u};",
                     "return ZelXsdConstructWith(&kZelTPUnit, handle, allocator, 4, where, values, 0x9u);",
                     "inline uint32_t* ZelTKConstructDefault(", "inline uint32_t* ZelTKAssign(",
                     "inline const char* ZelTKToString(uint32_t value)", "inline ZelBool ZelTKValidate(const char* text)",
                     "ZelXsdWriteEnum(&kZelTKEnum, value,"]:
            self.assertIn(text, header)
        # A type's parts are read through the type.
        self.assertNotIn("ZelTPAttributesGetMuted", header)

    def test_a_signed_enumeration_holds_and_passes_int32_codes(self):
        body = (self.BODY + '<xs:simpleType name="L"><xs:restriction base="xs:string"><xs:enumeration value="b"/>'
                '</xs:restriction></xs:simpleType><xs:complexType name="C"><xs:sequence>'
                '<xs:element name="l" type="t:L"/></xs:sequence><xs:attribute name="k" type="t:K"/></xs:complexType>')
        ann = {"requiredMembers": True, "enumFunctions": "values", "scalarSetters": "values",
               "enums": {"K": {"signed": True}}}
        header, source = generate(body, ann)
        for text in ["typedef int32_t ZelTK;", "const char* ZelTKGetName(int32_t value);",
                     "ZelBool ZelTKFromString(const char* text, int32_t* value);",
                     "inline int32_t* ZelTKConstructDefault(int32_t* value, ZelAllocator* allocator)",
                     "inline int32_t* ZelTKAssign(int32_t* destination, const int32_t* source)",
                     "inline int32_t* ZelTKConstructDeepCopy(int32_t* destination, const int32_t* source)",
                     "inline ZelBool ZelTKMakeExclusive(int32_t* value)",
                     "    int32_t k; /* bit 0 */", "    int32_t k; /* always */",
                     # An unannotated enumeration of the same vocabulary stays unsigned.
                     "typedef uint32_t ZelTL;", "    uint32_t l; /* always */", "const char* ZelTLGetName(uint32_t value);"]:
            self.assertIn(text, header)
        self.assertIn("return ZelXsdEnumFromString(&kZelTKEnum, text, reinterpret_cast<uint32_t*>(value));", source)
        self.assertIn("return ZelXsdEnumFromString(&kZelTLEnum, text, value);", source)
        # The other enumeration forms hand codes to the runtime by uint32_t address: refused with a signed code.
        for other in [{"enumFunctions": True}, {"lenientEnums": True}, {"enumTextAppend": True}]:
            with self.assertRaises(model.SchemaError):
                generate(body, dict(ann, **other))

    def test_a_parse_root_for_a_type_no_element_names_and_a_subset(self):
        s = load(self.BODY, {"parseRoots": {"B": {"element": "b", "entry": "ZelTBRoot"}}})
        self.assertEqual(["ZelTDoc", "ZelTBRoot"], [g.entry for g in s.elements])
        header, _ = emit.generate(s, "schemas/T/ZelSchemaT.h")
        self.assertIn("ZelSharedPtr* ZelTBRootParseCStr(", header)
        s = load(self.BODY, {"only": ["B"]})
        self.assertEqual((["B"], ["K"], []), ([t.xsd_name for t in s.types], [e.xsd_name for e in s.enums], s.elements))
        with self.assertRaises(model.SchemaError):
            load(self.BODY, {"only": ["Nope"]})

    def test_element_writers_write_a_type_no_element_names_and_give_nothing_to_read_it_with(self):
        ann = {"elementWriters": {"B": {"element": "b", "entry": "ZelTBItem"}}, "documentNs": True,
               "scopeOnlyNs": True, "shortNames": {"b": "bb"}}
        s = load(self.BODY, ann)
        self.assertEqual((["ZelTDoc"], ["ZelTBItem"]), ([g.entry for g in s.elements],
                                                          [g.entry for g in s.written_elements]))
        header, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        # Both forms of the element writer, under either name, declaring the namespace only where it differs.
        self.assertIn("ZelBool ZelTBItemSerializeNs(const ZelSharedPtr* value, const char* unused, "
                      "const char* nsInScope, uint32_t options, ZelString* output);", header)
        self.assertIn("ZelBool ZelTBItemSerializeNs(const ZelSharedPtr* value, const char* nsInScope, "
                      "uint32_t options, ZelString* output);", header)
        self.assertEqual(2, source.count('return ZelXsdWriteType(&kZelTBUnit, value, (options & 0xFFu) ? "bb" : "b", '
                                         '"", ns, ZEL_T_NAMESPACE, options, output);'))
        # No document writer, no tables and nothing to parse with; the global element keeps all of its own.
        for name in ("ZelTBItemSerialize(", "ZelTBItemParse", "ZelTBItemDelete(", "ZelTBItemGetRootCell(",
                     "kZelTBItemRootCell", "kZelTBItemRefCell", "kZelTBItemDecl_", "kZelTBItemParticle_"):
            self.assertNotIn(name, header + source)
        for name in ("ZelTDocSerialize(", "ZelTDocParseCStr(", "ZelTDocDelete(", "ZelTDocGetRootCell(",
                     "kZelTDocRootCell", "kZelTDocRefCell"):
            self.assertIn(name, header + source)
        # A subset drops the writers of a type it leaves out.
        self.assertEqual([], load(self.BODY, dict(ann, only=["A"])).written_elements)
        for refused in ({"elementWriters": {"B": {"element": "b"}}},
                        dict(ann, elementWriters={"Nope": {"element": "b"}}),
                        dict(ann, parseRoots={"B": {"element": "b", "entry": "ZelTBItem"}})):
            with self.assertRaises(model.SchemaError):
                load(self.BODY, refused)


class ShortNamesTest(unittest.TestCase):
    BODY = ('<xs:element name="doc" type="t:A"/>'
            '<xs:complexType name="A"><xs:sequence><xs:element name="name" type="xs:string"/>'
            '<xs:element name="b" type="t:B"/></xs:sequence></xs:complexType>'
            '<xs:complexType name="B"><xs:sequence><xs:element name="name" type="xs:string"/></xs:sequence>'
            '</xs:complexType>')
    NAMES = {"A/name": "nm", "B/name": "n", "doc": "d"}

    def test_short_names_per_type_match_by_local_name_and_render_a_schema(self):
        s = load(self.BODY, {"shortNames": self.NAMES, "matchLocalNames": True})
        a, b = s.types
        self.assertEqual(["nm", ""], [m.short_name for m in a.content_members])
        self.assertEqual(["n"], [m.short_name for m in b.content_members])
        _, source = emit.generate(s, "schemas/T/ZelSchemaT.h")
        # Matched whatever namespace the child carries; written in the target namespace.
        self.assertIn('{"name", %du, NS_, 0, "nm"' % model.name_hash("name"), source)
        self.assertIn('{"doc", %du, NS_, 0, "d"' % model.name_hash("doc"), source)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "T.xsd")
            with open(path, "w") as f:
                f.write(HEAD + self.BODY + "</xs:schema>")
            short = shortschema.render(path, self.NAMES)
        self.assertIn('<xs:element name="d" type="t:A"', short)
        self.assertIn('<xs:element name="nm" type="xs:string"', short)
        self.assertIn('<xs:element name="n" type="xs:string"', short)
        self.assertIn('xmlns:t="urn:t"', short)

    def test_a_short_rendering_can_import_the_short_rendering_of_another(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "O"))
            with open(os.path.join(d, "O", "O.xsd"), "w") as f:
                f.write(HEAD.replace("urn:t", "urn:o") + '<xs:element name="o" type="xs:string"/></xs:schema>')
            path = os.path.join(d, "T.xsd")
            with open(path, "w") as f:
                f.write(HEAD + '<xs:import namespace="urn:o" schemaLocation="O/O.xsd"/>' + self.BODY + "</xs:schema>")
            long_import = os.path.join(d, "O", "O.xsd")
            self.assertIn('schemaLocation="%s"' % long_import, shortschema.render(path, self.NAMES))
            short = shortschema.render(path, self.NAMES, {long_import: "/gen/O.short.xsd"})
        self.assertIn('schemaLocation="/gen/O.short.xsd"', short)


class EventPackageKeysTest(unittest.TestCase):
    BODY = ('<xs:element name="doc" type="t:A"/>'
            '<xs:simpleType name="K"><xs:restriction base="xs:string"><xs:enumeration value="x"/>'
            '</xs:restriction></xs:simpleType>'
            '<xs:complexType name="A"><xs:sequence><xs:element name="k" type="t:K"/>'
            '<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
            '<xs:attribute name="state"><xs:simpleType><xs:restriction base="xs:string">'
            '<xs:enumeration value="on"/><xs:enumeration value="off"/></xs:restriction></xs:simpleType></xs:attribute>'
            '<xs:anyAttribute/></xs:complexType>')
    ANN = {"requiredMembers": True, "anyMember": "unparsed", "enumFunctions": True,
           "types": {"A": {"unparsed": ["unparsed"]}}}

    def test_keys_off_leave_the_names_as_they_were(self):
        header, source = generate(self.BODY, self.ANN)
        self.assertIn("ZelString unparsed2;", header)
        self.assertIn("ZelSharedPtr attributes;", header)
        self.assertNotIn("SerializeContent", header)
        self.assertIn('{kZelTKLiterals_, 1, "ERROR!"};', source)

    def test_event_package_keys(self):
        ann = dict(self.ANN, attributesMember="attrs", anySetter="UnparsedElements", documentNs=True,
                   enumContentWriter=True, unknownEnumText=False,
                   verbs={"entry.SerializeNs": "SerializeDocumentNs"})
        header, source = generate(self.BODY, ann)
        for text in ["ZelSharedPtr attrs;", "ZelTASetAttrs(", "ZelTASetUnparsedElements(ZelSharedPtr* handle, "
                     "const ZelVector<ZelString>* value)", "ZelTASetUnparsedCStr(ZelSharedPtr* handle, const char* text)",
                     "ZelString unparsed; /* bit 1 */",
                     "ZelTDocSerializeDocumentNs(const ZelSharedPtr* value, const char* unused, const char* nsInScope",
                     "ZelString* ZelTKSerializeContent(uint32_t value, ZelString* output)",
                     "*value = ZEL_XSD_ENUM_UNKNOWN;"]:
            self.assertIn(text, header + source)
        scoped, _ = generate(self.BODY, dict(ann, scopeOnlyNs=True))
        self.assertIn("ZelTDocSerializeDocumentNs(const ZelSharedPtr* value, const char* nsInScope, uint32_t options, "
                      "ZelString* output);", scoped)
        self.assertNotIn("SerializeDocumentNs(const ZelSharedPtr* value, const char* nsInScope", header)
        # An inline enumeration of an attribute is an enumeration, not a string.
        self.assertIn("uint32_t state; /* bit 0 */", header)
        self.assertIn("kZelTAStateLiterals_", source)
        # A code outside the list is written without text.
        self.assertIn(", 1, ZEL_FALSE};", source)

    def test_text_forms_whole_name_aliases_presence_clearing_and_the_name_list(self):
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True, "clearPresence": True,
               "enumFunctions": True, "lenientEnums": True,
               "aliases": {"unit.Construct": ["ConstructFromValues", "ZelSharedPtr_{}ConstructFromValues"],
                           "handle.ConstructDefault": ["{}ConstructDefault"], "enum.FromString": ["ConvXml2C"]}}
        header, source = generate(self.BODY + PERSON, ann)
        for text in ["inline ZelString* ZelTPSetNick(ZelSharedPtr* handle, const char* text)",
                     "inline ZelString* ZelTPSetNickStr(ZelSharedPtr* handle, const ZelString* value)",
                     "inline ZelString* ZelTPSetNickCStr(ZelSharedPtr* handle, const char* text)",
                     "inline ZelSharedPtr* ZelTPConstructStr(ZelSharedPtr* handle, const ZelString* name, ",
                     "inline ZelSharedPtr* ZelTPConstruct(ZelSharedPtr* handle, const char* name, ",
                     "inline ZelSharedPtr* ZelSharedPtr_ZelTPConstructFromValues(ZelSharedPtr* handle, const char* name, ",
                     "inline ZelSharedPtr* ZelTPConstructFromValues(ZelSharedPtr* handle, const ZelString* name, ",
                     "inline ZelSharedPtr* ZelTPConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)",
                     "inline ZelTPContentBody* ZelTPContentClearPresence(ZelTPContentBody* body)",
                     "inline ZelBool ZelTKConvXml2C(uint32_t* value, const ZelString* text)"]:
            self.assertIn(text, header)
        bodies, _ = generate(self.BODY + PERSON, dict(ann, recordFunctions=True))
        for text in ["inline ZelTPBody* ZelTPNewWith(const char* name, int32_t inner, const ZelVector<ZelString>* tags, "
                     "const char* id, ZelAllocator* allocator)",
                     # Built as the constructor builds it, without a count block only to be given back.
                     "const void* const values[] = {name, &inner, tags, id};\n"
                     "    return static_cast<ZelTPBody*>(ZelXsdBodyNewWith(&kZelTPUnit, allocator, 4, where, values, 0x9u));",
                     "inline ZelBool ZelTPAttributesSerializeBody(const ZelSharedPtr* value, const char* ns, "]:
            self.assertIn(text, bodies)
        self.assertNotIn("ZelTPNewWith(", header)
        self.assertNotIn("ZelTAConstructStr(", header)  # nothing to take as text
        # A type has no presence word to clear, and the out-of-line lookups keep their one name.
        self.assertNotIn("ZelTPClearPresence(", header)
        self.assertEqual(1, header.count("ZelTKGetName("))
        names = emit.function_names(header)
        for name in ["ZelTPSetNickStr", "ZelTKGetName", "ZelTKConvXml2C", "ZelSharedPtr_ZelTPConstructFromValues",
                     "ZelSharedPtr_ZelTPDeleter_"]:
            self.assertIn(name, names)
        self.assertEqual(sorted(set(names)), names)
        # Off, none of them is there.
        plain, _ = generate(self.BODY + PERSON, {"requiredMembers": True, "constructors": "values"})
        for text in ["SetNickStr(", "ConstructStr(", "ClearPresence(", "FromValues("]:
            self.assertNotIn(text, plain)

    def test_a_form_marked_alias_names_only_the_constructor_of_its_form(self):
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True,
               "aliases": {"unit.Construct": ["ZelSharedPtr_{}WithFields?string", "ZelSharedPtr_{}WithFieldsCStr?cstr"]}}
        header, _ = generate(self.BODY + PERSON, ann)
        for text in ["ZelSharedPtr_ZelTPWithFields(ZelSharedPtr* handle, const ZelString* name, ",
                     "ZelSharedPtr_ZelTPWithFieldsCStr(ZelSharedPtr* handle, const char* name, ",
                     # Nothing to take as text: the C-text name alone.
                     "ZelSharedPtr_ZelTAWithFieldsCStr(ZelSharedPtr* handle, "]:
            self.assertIn(text, header)
        for text in ["ZelSharedPtr_ZelTPWithFields(ZelSharedPtr* handle, const char* name, ",
                     "ZelSharedPtr_ZelTPWithFieldsCStr(ZelSharedPtr* handle, const ZelString* name, ",
                     "ZelSharedPtr_ZelTAWithFields("]:
            self.assertNotIn(text, header)
        with self.assertRaises(model.SchemaError):
            generate(self.BODY + PERSON, dict(ann, aliases={"unit.Construct": ["{}WithFields?text"]}))

    def test_text_setters_may_leave_the_plain_name_to_the_c_string(self):
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True, "textSetters": "cstr"}
        header, _ = generate(self.BODY + PERSON, ann)
        for text in ["inline ZelString* ZelTPSetNick(ZelSharedPtr* handle, const char* text)",
                     "inline ZelString* ZelTPSetNickStr(ZelSharedPtr* handle, const ZelString* value)",
                     "inline ZelString* ZelTPSetNickCStr(ZelSharedPtr* handle, const char* text)",
                     # Other members and the constructors keep their forms.
                     "inline int32_t* ZelTPSetInner(ZelSharedPtr* handle, int32_t value)",
                     "inline ZelSharedPtr* ZelTPConstructStr(ZelSharedPtr* handle, const ZelString* name, "]:
            self.assertIn(text, header)
        self.assertNotIn("ZelTPSetNick(ZelSharedPtr* handle, const ZelString* value)", header)
        # Without textForms the plain and Str names are still the C string's and the ZelString's.
        alone, _ = generate(self.BODY + PERSON, {"requiredMembers": True, "textSetters": "cstr"})
        self.assertIn("inline ZelString* ZelTPSetNickStr(ZelSharedPtr* handle, const ZelString* value)", alone)
        self.assertNotIn("ZelTPSetNick(ZelSharedPtr* handle, const ZelString* value)", alone)

    def test_a_choice_may_leave_its_alternative_setters_to_the_c_string(self):
        body = ('<xs:complexType name="R"><xs:sequence><xs:element name="id" type="xs:string"/><xs:choice>'
                '<xs:element name="who" type="xs:string"/><xs:element name="how" type="xs:string"/></xs:choice>'
                '</xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True,
               "types": {"R": {"choices": [{"name": "ZelTRChoice", "member": "choice", "textSetters": "cstr"}]}}}
        header, _ = generate(body, ann)
        for text in ["inline ZelString* ZelTRChoiceSetWho(ZelSharedPtr* handle, const char* text)",
                     "inline ZelString* ZelTRChoiceSetWhoCStr(ZelSharedPtr* handle, const char* text)",
                     "inline ZelString* ZelTRChoiceSetWhoStr(ZelSharedPtr* handle, const ZelString* value)",
                     # The type's own text members keep both forms under the plain name.
                     "inline ZelString* ZelTRSetId(ZelSharedPtr* handle, const ZelString* value)",
                     "inline ZelString* ZelTRSetId(ZelSharedPtr* handle, const char* text)"]:
            self.assertIn(text, header)
        self.assertNotIn("ZelTRChoiceSetWho(ZelSharedPtr* handle, const ZelString* value)", header)
        self.assertNotIn("ZelTRChoiceSetHow(ZelSharedPtr* handle, const ZelString* value)", header)
        both, _ = generate(body, dict(ann, types={"R": {"choices": [{"name": "ZelTRChoice", "member": "choice"}]}}))
        self.assertIn("ZelTRChoiceSetWho(ZelSharedPtr* handle, const ZelString* value)", both)
        with self.assertRaises(model.SchemaError) as caught:
            generate(body, dict(ann, types={"R": {"choices": [{"name": "ZelTRChoice", "textSetters": "both"}]}}))
        self.assertIn('textSetters is "cstr"', str(caught.exception))

    def test_a_choice_constructs_a_text_alternative_from_either_text_form(self):
        body = ('<xs:complexType name="R"><xs:sequence><xs:element name="id" type="xs:string"/><xs:choice>'
                '<xs:element name="who" type="xs:string"/><xs:element name="n" type="xs:int"/></xs:choice>'
                '</xs:sequence></xs:complexType>')
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True, "choiceTextForms": True,
               "types": {"R": {"choices": [{"name": "ZelTRChoice", "member": "choice"}]}}}
        header, _ = generate(body, ann)
        for text in ["inline ZelSharedPtr* ZelTRChoiceConstructWho(ZelSharedPtr* handle, const char* text, "
                     "ZelAllocator* allocator)\n{\n    return ZelXsdChoiceConstructCStr(",
                     "inline ZelSharedPtr* ZelTRChoiceConstructWhoStr(ZelSharedPtr* handle, const ZelString* value, "
                     "ZelAllocator* allocator)\n{\n    return ZelXsdChoiceConstruct(",
                     "inline ZelSharedPtr* ZelTRChoiceConstructWho(ZelSharedPtr* handle, const ZelString* value, ",
                     "inline ZelSharedPtr* ZelTRChoiceConstructWhoCStr(ZelSharedPtr* handle, const char* text, "]:
            self.assertIn(text, header)
        # A number has no text forms; without the annotation the text alternative keeps its two old names.
        self.assertNotIn("ZelTRChoiceConstructNStr(", header)
        self.assertNotIn("ZelTRChoiceConstructNCStr(", header)
        for off in ({"choiceTextForms": False}, {"textForms": False}):
            plain, _ = generate(body, dict(ann, **off))
            self.assertNotIn("ZelTRChoiceConstructWhoStr(", plain)
            self.assertNotIn("ZelTRChoiceConstructWho(ZelSharedPtr* handle, const char* text", plain)

    def test_text_records_may_be_read_to_their_first_nul(self):
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True}
        header, _ = generate(self.BODY + PERSON, dict(ann, textRecordsToNul=True))
        for text in ["ZelTPSetName(ZelSharedPtr* handle, const ZelString* value)\n{\n    return static_cast<ZelString*>("
                     "ZelXsdSetPartMemberCStr(&kZelTPUnit, handle, 1, 0, ZelStringCStr(value)));",
                     "ZelTPSetNickStr(ZelSharedPtr* handle, const ZelString* value)\n{\n    return static_cast<ZelString*>("
                     "ZelXsdSetPartMemberCStr(&kZelTPUnit, handle, 1, 1, ZelStringCStr(value)));",
                     # Text members as C text, the rest as they were: the mask marks the first and the last.
                     "const void* const values[] = {ZelStringCStr(name), &inner, tags, ZelStringCStr(id)};\n"
                     "    return ZelXsdConstructWith(&kZelTPUnit, handle, allocator, 4, where, values, 0x9u);"]:
            self.assertIn(text, header)
        self.assertNotIn("(&kZelTPUnit, handle, 1, 0, value)", header)
        # Off, a record is stored whole.
        plain, _ = generate(self.BODY + PERSON, ann)
        self.assertNotIn("ZelStringCStr(", plain)

    def test_text_form_suffix_and_attribute_part_named_per_type(self):
        ann = {"requiredMembers": True, "constructors": "values", "textForms": True, "textFormSuffix": "FromString",
               "types": {"A": {"attributesSuffix": "Unparsed"}}}
        header, _ = generate(self.BODY + PERSON, ann)
        for text in ["inline ZelString* ZelTPSetNickFromString(ZelSharedPtr* handle, const ZelString* value)",
                     "inline ZelString* ZelTPSetNick(ZelSharedPtr* handle, const char* text)",
                     "inline ZelSharedPtr* ZelTPConstructFromString(ZelSharedPtr* handle, const ZelString* name, ",
                     "typedef ZelSharedPtr ZelTAUnparsed;", "typedef ZelSharedPtr ZelTPAttributes;"]:
            self.assertIn(text, header)
        for text in ["SetNickStr(", "ConstructStr(", "ZelTAAttributes"]:
            self.assertNotIn(text, header)
        # A part's own key wins over the unit's for the content and attribute parts alone.
        scoped = dict(ann, verbs={"unit.SetNick": "SetNickname", "part.SetNick": "SetNickPart"},
                      aliases={"part.SetNickCStr": ["SetNickText"]})
        header, _ = generate(self.BODY + PERSON, scoped)
        for text in ["ZelTPSetNickname(ZelSharedPtr* handle, const ZelString* value)",
                     "ZelTPContentSetNickPart(ZelSharedPtr* handle, const ZelString* value)",
                     "ZelTPContentSetNickText(ZelSharedPtr* handle, const char* text)"]:
            self.assertIn(text, header)
        self.assertNotIn("ZelTPSetNickText(", header)

    def test_a_record_alias_names_the_unit_and_each_of_its_functions_again(self):
        ann = {"requiredMembers": True, "constructors": "values", "attributesSuffix": "Attrs",
               "recordAliases": {"ZelTPAttrs": ["ZelTPUnparsed", "ZelTPAttributes"]}}
        header, _ = generate(self.BODY + PERSON, ann)
        for text in ["typedef ZelTPAttrs ZelTPUnparsed;", "typedef ZelTPAttrsBody ZelTPUnparsedBody;",
                     "#define kZelTPUnparsedUnit kZelTPAttrsUnit",
                     "#define ZelSharedPtr_ZelTPUnparsedMakeExclusive ZelSharedPtr_ZelTPAttrsMakeExclusive",
                     "#define ZelVector_ZelTPAttributesConstructDeepCopy ZelVector_ZelTPAttrsConstructDeepCopy",
                     "#define ZelTPAttributesSetId ZelTPAttrsSetId"]:
            self.assertIn(text, header)
        # Overloads share one macro; the aliases follow every declaration, so none renames a real name.
        self.assertEqual(1, header.count("#define ZelTPUnparsedSerialize "))
        self.assertGreater(header.index("typedef ZelTPAttrs ZelTPUnparsed;"), header.rindex("inline"))
        names = emit.function_names(header)
        for name in ["ZelTPUnparsedSetId", "ZelSharedPtr_ZelTPAttributesDestruct", "ZelTPAttrsSetId"]:
            self.assertIn(name, names)
        self.assertNotIn("kZelTPUnparsedUnit", names)
        self.assertNotIn("ZelTPContentUnparsed", header)
        for aliases, message in [({"ZelTPAttributez": ["ZelTPX"]}, "does not have: ZelTPAttributez"),
                                 ({"ZelTPAttrs": ["ZelTPContent"]}, "names a unit of its own"),
                                 ({"ZelTPAttrs": ["ZelTP"]}, "names a unit of its own"),
                                 ({"ZelTPAttrs": ["ZelTQ"], "ZelTAAttrs": ["ZelTQ"]}, "would name ZelSharedPtr_ZelTQAssign twice")]:
            with self.assertRaisesRegex(model.SchemaError, message):
                generate(self.BODY + PERSON, dict(ann, recordAliases=aliases))

    def test_a_record_alias_leaves_an_elements_entry_points_their_names(self):
        # Three elements of one type, the type named again after each: an entry point keeps its name.
        body = ('<xs:element name="request" type="t:P"/><xs:element name="notify" type="t:P"/>' + PERSON)
        ann = {"requiredMembers": True,
               "elements": {"request": {"entry": "ZelTPRequest"}, "notify": {"entry": "ZelTPNotify"}},
               "aliases": {"unit.Serialize": ["{}RequestConvC2Xml"]},
               "recordAliases": {"ZelTP": ["ZelTPRequest", "ZelTPNotify"]}}
        header, _ = generate(body, ann)
        for text in ["typedef ZelTP ZelTPRequest;", "typedef ZelTP ZelTPNotify;",
                     "#define ZelSharedPtr_ZelTPNotifyConstructCopy ZelSharedPtr_ZelTPConstructCopy",
                     "ZelBool ZelTPRequestSerialize(const ZelSharedPtr* value, uint32_t options, ZelString* output);"]:
            self.assertIn(text, header)
        for text in ["#define ZelTPRequestSerialize ", "#define ZelTPNotifySerialize ",
                     "ZelTPNotifyRequestConvC2Xml", "ZelTPRequestRequestConvC2Xml"]:
            self.assertNotIn(text, header)
        self.assertLessEqual({"ZelTP", "ZelTPRequest", "ZelTPNotify"}, set(emit.record_names(header)))

    def test_aliases_of_the_enumeration_lookups(self):
        ann = {"aliases": {"enum.FromString": ["{}ConvXml2C"], "enum.GetName": ["{}ToText"]}}
        header, _ = generate(self.BODY + PERSON, ann)
        for text in ["inline ZelBool ZelTKConvXml2C(const char* text, uint32_t* value)",
                     "inline const char* ZelTKToText(uint32_t value)"]:
            self.assertIn(text, header)
        self.assertIn("ZelTKConvXml2C", emit.function_names(header))

    def test_content_part_named_per_type(self):
        # A type called like the prefix meets a member type named <prefix>Content: one of them moves.
        header, _ = generate(self.BODY + PERSON, {"types": {"P": {"contentSuffix": "Children"}}})
        self.assertIn("typedef ZelSharedPtr ZelTPChildren;", header)
        self.assertNotIn("ZelTPContent", header)
        self.assertIn("typedef ZelSharedPtr ZelTAContent;", header)

    def test_record_named_by_its_default_name(self):
        # A sequence inside a choice record has no annotation of its own to name it.
        body = ('<xs:complexType name="A"><xs:sequence><xs:choice minOccurs="0"><xs:sequence>'
                '<xs:element name="x" type="xs:int" maxOccurs="unbounded"/></xs:sequence>'
                '<xs:element name="y" type="xs:int"/></xs:choice></xs:sequence></xs:complexType>')
        ann = {"types": {"A": {"choices": [{}]}}, "recordNames": {"ZelTAContentGroup": "ZelTXs"}}
        header, _ = generate(body, ann)
        self.assertIn("typedef ZelSharedPtr ZelTXs;", header)
        self.assertNotIn("ZelTAContentGroup", header)

    def test_an_attributes_member_named_like_another_is_refused(self):
        for name in ("content", "allocator"):
            with self.assertRaises(model.SchemaError):
                load(self.BODY, dict(self.ANN, attributesMember=name))


if __name__ == "__main__":
    unittest.main()


class LaxSchemaTest(unittest.TestCase):
    """The rendering that lets a wildcard take repeated references to other namespaces before it."""

    def render(self, body, imports=None):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "O"))
            with open(os.path.join(d, "O", "O.xsd"), "w") as f:
                f.write(HEAD.replace("urn:t", "urn:o") + '<xs:element name="o" type="xs:string"/></xs:schema>')
            path = os.path.join(d, "T.xsd")
            with open(path, "w") as f:
                f.write(HEAD.replace('xmlns:t="urn:t"', 'xmlns:t="urn:t" xmlns:o="urn:o"') +
                        '<xs:import namespace="urn:o" schemaLocation="O/O.xsd"/>' + body + "</xs:schema>")
            long_import = os.path.join(d, "O", "O.xsd")
            return laxschema.render(path, {long_import: "/gen/O.lax.xsd"} if imports else None), long_import

    def test_a_repeated_reference_before_a_wildcard_is_left_to_it(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element name="x" type="xs:int" maxOccurs="unbounded"/>'
                '<xs:element ref="o:o" maxOccurs="unbounded"/><xs:element ref="o:o" minOccurs="0"/>'
                '<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>'
                '</xs:sequence></xs:complexType>')
        lax, long_import = self.render(body)
        self.assertNotIn('ref="o:o"', lax)
        self.assertIn('<xs:element name="x" type="xs:int" maxOccurs="unbounded"', lax)
        self.assertIn('processContents="lax"', lax)
        self.assertIn('schemaLocation="%s"' % long_import, lax)
        self.assertIn('schemaLocation="/gen/O.lax.xsd"', self.render(body, True)[0])

    def test_single_references_and_own_elements_stay(self):
        body = ('<xs:complexType name="A"><xs:sequence><xs:element ref="o:o" minOccurs="0"/>'
                '<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>'
                '</xs:sequence></xs:complexType>')
        lax, _ = self.render(body)
        self.assertIn('ref="o:o"', lax)
        self.assertIn('processContents="skip"', lax)


class MirroredLayoutTest(unittest.TestCase):
    """The keys that let a second family of values share a vocabulary's layout member for member."""

    ITEM = ('<xs:complexType name="I"><xs:sequence>'
            '<xs:element name="item" type="t:I" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>'
            '<xs:attribute name="name" type="xs:string" use="required"/>'
            '<xs:attribute name="max" type="xs:unsignedInt"/></xs:complexType>'
            '<xs:complexType name="N"><xs:attribute name="name" type="xs:string" use="required"/></xs:complexType>')

    def test_content_first_renamed_members_and_presence_only_over_optional_members(self):
        ann = {"requiredMembers": True, "optionalPresence": True, "contentFirst": True, "attributesMember": "attrs",
               "attributesSuffix": "Attrs", "types": {"I": {"members": {"item": "children"}}}}
        header, _ = generate(self.ITEM, ann)
        self.assertIn("typedef struct ZelTIBody\n{\n    ZelSharedPtr content;\n    ZelSharedPtr attrs;\n", header)
        self.assertIn("ZelVector<ZelSharedPtr> children; /* bit 0 */", header)
        self.assertIn("ZelTISetChildren(", header)
        # A part whose members all always exist has no presence word; one with an optional member keeps it.
        self.assertIn("typedef struct ZelTNAttrsBody\n{\n    ZelString name; /* always */\n    ZelAllocator* allocator;\n}",
                      header)
        self.assertIn("uint32_t max; /* bit 0 */\n    ZelAllocator* allocator;\n    uint32_t presence;", header)
        # Without the keys the layout stays as it was.
        plain, _ = generate(self.ITEM, {"requiredMembers": True})
        self.assertIn("typedef struct ZelTIBody\n{\n    ZelSharedPtr attributes;\n    ZelSharedPtr content;\n", plain)
        self.assertIn("ZelString name; /* always */\n    ZelAllocator* allocator;\n    uint32_t presence;", plain)
        for bad in ({"item": "name"}, {"missing": "x"}):
            with self.assertRaises(model.SchemaError):
                load(self.ITEM, {"types": {"I": {"members": bad}}})

    MIXED = ('<xs:complexType name="M" mixed="true"><xs:sequence><xs:any processContents="skip" minOccurs="0" '
             'maxOccurs="unbounded"/></xs:sequence><xs:attribute name="lang" type="xs:string"/></xs:complexType>'
             '<xs:complexType name="N"><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence>'
             '<xs:attribute name="a" type="xs:string"/></xs:complexType>')

    def test_one_type_holds_its_content_first_and_writes_its_mixed_text_last(self):
        header, source = generate(self.MIXED, {"types": {"M": {"contentFirst": True, "textAfterContent": True}}})
        # The text stays in front; the content part moves before the attributes for M alone.
        self.assertIn("typedef struct ZelTMBody\n{\n    ZelString text;\n    ZelSharedPtr content;\n"
                      "    ZelSharedPtr attributes;\n", header)
        self.assertIn("typedef struct ZelTNBody\n{\n    ZelSharedPtr attributes;\n    ZelSharedPtr content;\n", header)
        # The writer's flag follows the unit's other flags, spelt out as their defaults.
        self.assertIn("3, kZelTMAlways_, 3, kZelTMOwning_, 0, 0, 0, 1};", source)
        self.assertIn("2, kZelTNAlways_, 2, kZelTNOwning_};", source)
        _, source = generate(self.MIXED, {"emptyNameWritesContent": True, "types": {"M": {"textAfterContent": True}}})
        self.assertIn("3, kZelTMAlways_, 3, kZelTMOwning_, 0, 1, 0, 1};", source)
        header, source = generate(self.MIXED)
        self.assertIn("typedef struct ZelTMBody\n{\n    ZelString text;\n    ZelSharedPtr attributes;\n", header)
        self.assertIn("3, kZelTMAlways_, 3, kZelTMOwning_};", source)
        # Only mixed text can follow the children.
        with self.assertRaises(model.SchemaError):
            load(self.MIXED, {"types": {"N": {"textAfterContent": True}}})

    CHOICES = ('<xs:complexType name="F"><xs:choice><xs:element name="f" type="xs:int"/>'
               '<xs:element name="g" type="xs:string"/></xs:choice></xs:complexType>'
               '<xs:complexType name="R"><xs:choice minOccurs="0"><xs:element name="value" type="xs:string" '
               'maxOccurs="unbounded"/><xs:element name="record" type="t:F" maxOccurs="unbounded"/></xs:choice>'
               '<xs:attribute name="name" type="xs:string" use="required"/></xs:complexType>')

    def test_a_choice_body_and_an_optional_content_under_bit_0(self):
        ann = {"requiredMembers": True, "optionalPresence": True, "contentFirst": True,
               "handleChoiceConstructors": True, "verbs": {"GetKindName": "KindGetName"},
               "types": {"F": {"choiceBody": True, "choices": [{}]},
                         "R": {"contentMember": "value", "optionalContent": True,
                               "choices": [{"rename": {"value": "simple", "record": "records"}}]}}}
        header, source = generate(self.CHOICES, ann)
        # The type is its choice record: one unit, written with its own tags, parsed whole.
        self.assertIn("typedef struct ZelTFBody\n{\n    int32_t kind;", header)
        self.assertNotIn("ZelTFContent", header)
        self.assertIn("ZEL_XSD_UNIT_CHOICE, sizeof(ZelTFBody)", source)
        self.assertIn("ZelSharedPtr_ZelTFDeleter_, 1, 0, NULL, 0, 1};", source)
        self.assertIn("ZelXsdHolderDestroy, ZelXsdHolderAdopt_,", source)
        self.assertIn("ZelSharedPtr* ZelSharedPtr_ZelTFConstructF(", header)
        self.assertIn("const char* ZelTFKindGetName(int32_t kind);", header)
        # The optional content is the type's member "value" under bit 0; the attributes always exist.
        self.assertIn("typedef struct ZelTRBody\n{\n    ZelSharedPtr value;\n    ZelSharedPtr attributes;\n"
                      "    ZelAllocator* allocator;\n    uint32_t presence;\n}", header)
        self.assertIn("&kZelTRContentParticle, 0},", source)
        self.assertIn("&kZelTRAttributesParticle, ZEL_XSD_BIT_ALWAYS}};", source)
        self.assertEqual(["simple", "records"], load(self.CHOICES, ann).types[1].records[0].kind_names)
        # A type holding a repeated choice alone is built from its vector of choices the same way.
        group = '<xs:complexType name="G"><xs:choice maxOccurs="unbounded"><xs:element name="f" type="xs:int"/></xs:choice></xs:complexType>'
        header, _ = generate(group, {"flatChoiceContent": True, "handleChoiceConstructors": True,
                                     "types": {"G": {"choices": [{"member": "choices"}]}}})
        self.assertIn("ZelSharedPtr* ZelSharedPtr_ZelTGConstructChoices(ZelSharedPtr* handle, "
                      "const ZelVector<ZelSharedPtr>* value, ZelAllocator* allocator)", header)
        with self.assertRaises(model.SchemaError):
            load(self.CHOICES, {"types": {"R": {"choiceBody": True}}})
        with self.assertRaises(model.SchemaError):
            load(self.CHOICES, {"requiredMembers": True, "types": {"F": {"optionalContent": True}}})

    def test_an_item_list_that_the_type_holds_itself_may_be_optional_under_bit_0(self):
        items = ('<xs:complexType name="G"><xs:choice minOccurs="%s" maxOccurs="unbounded">'
                 '<xs:element name="f" type="xs:int"/><xs:element name="g" type="xs:string"/></xs:choice>'
                 '<xs:attribute name="name" type="xs:string" use="required"/></xs:complexType>')
        ann = {"requiredMembers": True, "flatChoiceContent": True, "recordWriters": True,
               "types": {"G": {"choices": [{"member": "items"}], "optionalContent": True}}}
        header, source = generate(items % "0", ann)
        self.assertIn("typedef struct ZelTGBody\n{\n    ZelSharedPtr attributes;\n    ZelVector<ZelSharedPtr> items;\n"
                      "    ZelAllocator* allocator;\n    uint32_t presence;\n}", header)
        self.assertIn("&kZelTGContentParticle, 0}};", source)
        self.assertIn("&kZelTGAttributesParticle, ZEL_XSD_BIT_ALWAYS},", source)
        self.assertIn("static const uint32_t kZelTGAlways_[] = {0u};", source)
        # The body writer reads no list while the bit is clear.
        self.assertIn("if ((body->presence & 1u) == 0)\n        return ZEL_TRUE;\n    for (uint32_t i = 0; "
                      "i < ZelVectorSize(&body->items)", header)
        # Without the key the list always exists and the type has no word.
        plain, plain_source = generate(items % "0", dict(ann, types={"G": {"choices": [{"member": "items"}]}}))
        self.assertIn("ZelVector<ZelSharedPtr> items;\n    ZelAllocator* allocator;\n} ZelTGBody;", plain)
        self.assertIn("&kZelTGContentParticle}};", plain_source)
        with self.assertRaises(model.SchemaError):
            load(items % "1", ann)

    def test_an_item_writer_takes_no_name_and_keeps_its_name_from_the_aliases(self):
        items = ('<xs:complexType name="G"><xs:choice minOccurs="0" maxOccurs="unbounded">'
                 '<xs:element name="f" type="xs:int"/><xs:element name="g" type="xs:string"/></xs:choice>'
                 '</xs:complexType>')
        ann = {"flatChoiceContent": True,
               "aliasGroups": [{"types": ["G"], "aliases": {"unit.Serialize": ["{}ConvC2Xml"]}}],
               "types": {"G": {"choices": [{"name": "ZelTGItem", "member": "items", "itemWriter": "ConvC2Xml"}]}}}
        header, _ = generate(items, ann)
        self.assertIn("inline ZelBool ZelTGItemConvC2Xml(const ZelSharedPtr* value, const char* ns, "
                      "const char* nsInScope, uint32_t options, ZelString* output)\n{\n    (void)ns;\n    return "
                      "ZelXsdWritePart(&kZelTGItemUnit, value, \"\", \"\", \"\", nsInScope, options, output);\n}",
                      header)
        # The alias that would have taken the name, with the element name and prefix, is not made.
        self.assertEqual(1, header.count("ZelTGItemConvC2Xml("))
        self.assertIn("ZelTGConvC2Xml(const ZelSharedPtr* value, const char* name", header)
        for bad in ("", 1):
            with self.assertRaises(model.SchemaError):
                generate(items, dict(ann, types={"G": {"choices": [{"name": "ZelTGItem", "itemWriter": bad}]}}))

    def test_required_children_of_an_optional_content_part_take_no_bit_where_asked(self):
        query = ('<xs:complexType name="Q"><xs:sequence minOccurs="0">'
                 '<xs:element name="i" type="xs:string" maxOccurs="unbounded"/>'
                 '<xs:element name="f" type="xs:string" maxOccurs="unbounded"/>'
                 '<xs:element name="n" type="xs:string" minOccurs="0"/>'
                 '<xs:sequence minOccurs="0"><xs:element name="g" type="xs:int"/></xs:sequence>'
                 '<xs:choice minOccurs="0" maxOccurs="unbounded"><xs:element name="x" type="xs:int"/></xs:choice>'
                 '</xs:sequence><xs:attribute name="node" type="xs:string"/></xs:complexType>')
        own = {"optionalContent": True, "choices": [{"member": "forms"}]}
        ann = {"requiredMembers": True, "constructors": "values", "types": {"Q": own}}
        asked = dict(ann, types={"Q": dict(own, requiredInOptionalContent=True)})
        self.assertEqual([("i", 0), ("f", 1), ("n", 2), ("g", 3), ("forms", 4)],
                         bits(load(query, ann).types[0].content_members))
        # The part's bit 0 says both lists exist; the optional members and nested groups keep theirs.
        self.assertEqual([("i", "ALWAYS"), ("f", "ALWAYS"), ("n", 0), ("g", 1), ("forms", 2)],
                         bits(load(query, asked).types[0].content_members))
        header, source = generate(query, asked)
        self.assertIn("&kZelTQContentParticle, 0}", source)
        self.assertIn("static const uint32_t kZelTQContentAlways_[] = {0u, 1u};", source)
        # The part is built from its required lists; the type, whose part is optional, from nothing.
        self.assertIn("inline ZelSharedPtr* ZelTQContentConstruct(ZelSharedPtr* handle, const ZelVector<ZelString>* i, "
                      "const ZelVector<ZelString>* f, ZelAllocator* allocator)", header)
        self.assertIn("inline ZelSharedPtr* ZelTQConstruct(ZelSharedPtr* handle, ZelAllocator* allocator)\n{\n"
                      "    return ZelXsdHandleConstructDefault(&kZelTQUnit, handle, allocator);", header)
        # Only an optional part over a sequence or all has required children to leave unmarked.
        choice = ('<xs:complexType name="Q"><xs:choice minOccurs="0"><xs:element name="i" type="xs:string"/>'
                  '</xs:choice></xs:complexType>')
        for body, bad in ((query, {"requiredInOptionalContent": True}),
                          (choice, {"optionalContent": True, "requiredInOptionalContent": True})):
            with self.assertRaises(model.SchemaError):
                load(body, dict(ann, types={"Q": bad}))
        load(choice, dict(ann, types={"Q": {"optionalContent": True}}))

    def test_values_without_writers_with_a_public_deleter_and_the_enumeration_value_set(self):
        body = ('<xs:complexType name="A"><xs:attribute name="d"><xs:simpleType><xs:restriction base="xs:string">'
                '<xs:enumeration value="up"/></xs:restriction></xs:simpleType></xs:attribute></xs:complexType>')
        header, _ = generate(body, {"writers": False, "unitDelete": True, "enumFunctions": "values"})
        self.assertNotIn("Serialize", header)
        self.assertIn("inline void ZelTADelete(void* body, ZelAllocator* allocator)", header)
        for fn in ("ConstructDefault(uint32_t* value, ZelAllocator* allocator)\n{\n    (void)allocator;\n    return value;",
                   "ConstructDeepCopy(uint32_t* destination, const uint32_t* source)",
                   "MakeExclusive(uint32_t* value)\n{\n    (void)value;\n    return ZEL_TRUE;"):
            self.assertIn(fn, header)
        self.assertIn("Serialize", generate(body, {"enumFunctions": True})[0])


class GenerateStemTest(unittest.TestCase):
    def test_the_build_names_the_output_apart_from_the_vocabulary(self):
        import generate as tool
        with tempfile.TemporaryDirectory() as out:
            xsd = os.path.join(out, "x.xsd")
            with open(xsd, "w", encoding="utf-8") as f:
                f.write(HEAD + '<xs:complexType name="A"/></xs:schema>')
            self.assertEqual(0, tool.main(["--schema", xsd, "--vocabulary", "T", "--out", out,
                                           "--stem", "model/x/ZelX"]))
            self.assertTrue(os.path.exists(os.path.join(out, "model/x/ZelX.h")))
            self.assertTrue(os.path.exists(os.path.join(out, "model/x/ZelX.cpp")))


class ValidationSchemaTest(unittest.TestCase):
    def test_a_fallback_wildcard_gets_a_choice_of_its_own(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "T"))
            xsd = os.path.join(d, "T", "T.xsd")
            with open(xsd, "w") as f:
                f.write(HEAD + '<xs:complexType name="A"><xs:choice maxOccurs="unbounded">'
                        '<xs:element name="x" type="xs:int"/><xs:any namespace="##other"/></xs:choice>'
                        '</xs:complexType><xs:complexType name="B"><xs:sequence><xs:choice minOccurs="0">'
                        '<xs:element name="y" type="xs:int"/><xs:any namespace="##other"/></xs:choice>'
                        '</xs:sequence></xs:complexType></xs:schema>')
            out = os.path.join(d, "out")
            validationschema.render_tree(d, out)
            with open(os.path.join(out, "T", "T.xsd")) as f:
                text = f.read().replace(" />", "/>")
        # A type's single choice is wrapped in a sequence; one inside a sequence gets a sibling.
        self.assertIn('<xs:sequence><xs:choice maxOccurs="unbounded"><xs:element name="x" type="xs:int"/>'
                      '</xs:choice><xs:choice maxOccurs="unbounded" minOccurs="0"><xs:any namespace="##other"/>'
                      '</xs:choice></xs:sequence>', text)
        self.assertIn('<xs:choice minOccurs="0"><xs:element name="y" type="xs:int"/></xs:choice><xs:choice '
                      'minOccurs="0"><xs:any namespace="##other"/></xs:choice>', text)
