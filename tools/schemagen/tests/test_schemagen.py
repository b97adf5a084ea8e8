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
                           ("2nd", "m2nd"), ("a.b_c", "aBC"), ("presence", "presence_")]:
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
            ('<xs:complexType name="A" mixed="true"><xs:sequence/></xs:complexType>', "mixed"),
            ('<xs:complexType name="A"><xs:complexContent><xs:extension base="t:B"/></xs:complexContent>'
             '</xs:complexType>', "complex content"),
            ('<xs:complexType name="A"><xs:sequence><xs:choice maxOccurs="2"><xs:element name="a"/></xs:choice>'
             '</xs:sequence></xs:complexType>', "repeated nested group"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="t:Nope"/></xs:sequence>'
             '</xs:complexType>', "unknown type"),
            ('<xs:complexType name="A"><xs:sequence><xs:element name="a" type="xs:QName"/></xs:sequence>'
             '</xs:complexType>', "unsupported built-in"),
            ('<xs:complexType name="A"><xs:attribute name="a" type="t:A"/></xs:complexType>', "attributes are simple"),
            ('<xs:complexType name="A"><xs:sequence>%s</xs:sequence></xs:complexType>'
             % "".join('<xs:element name="e%d"/>' % i for i in range(33)), "more than 32"),
        ]
        for body, message in cases:
            with self.assertRaises(model.SchemaError, msg=message) as caught:
                schema(body)
            self.assertIn(message, str(caught.exception))

    def test_omitting_a_function_the_binding_lacks_is_an_error(self):
        s = schema('<xs:complexType name="A"><xs:attribute name="a"/></xs:complexType>',
                   {"types": {"A": {"omit": ["ZelVector_ZelTAContentSerialize"]}}})
        with self.assertRaises(model.SchemaError):
            emit.generate(s, "schemas/T/ZelSchemaT.h")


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
