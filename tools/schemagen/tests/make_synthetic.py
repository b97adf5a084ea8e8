#!/usr/bin/env python3
"""Writes a synthetic vocabulary of N complex types for measuring how fast generated code compiles.

    make_synthetic.py <folder> [count]

writes <folder>/Synthetic.xsd and <folder>/Synthetic.annotations.json. The types mix what real
vocabularies hold: attributes of every simple kind, enumerations, optional and repeated elements,
references to earlier types, nested and repeated choices, wildcards, simple content and short names,
and the value family's features: required members, optional groups as records, attribute defaults,
inline enumerations, raw xs:anyType content, a simple global element, choices as whole content,
getters, constructors, enumeration functions and renamed verbs."""

import json
import os
import sys

SIMPLE = ["xs:string", "xs:int", "xs:unsignedInt", "xs:boolean", "xs:long", "xs:double", "xs:unsignedShort",
          "xs:anyURI", "syn:Colour"]


def schema(count):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:syn="urn:quilo:synthetic"',
           '           targetNamespace="urn:quilo:synthetic" elementFormDefault="qualified">',
           '  <xs:simpleType name="Colour"><xs:restriction base="xs:string">',
           '    <xs:enumeration value="red"/><xs:enumeration value="green"/><xs:enumeration value="blue"/>',
           '  </xs:restriction></xs:simpleType>',
           '  <xs:element name="note" type="xs:string"/>']
    for i in range(count):
        out.append('  <xs:complexType name="Type%d">' % i)
        if i % 10 == 4:
            # A repeated choice as the whole content, with a fallback wildcard.
            out.append('    <xs:choice minOccurs="0" maxOccurs="unbounded">')
            out.append('      <xs:any namespace="##other" processContents="skip"/>')
            out.append('      <xs:element name="on%d" type="xs:string"/><xs:element name="off%d" type="xs:int"/>' % (i, i))
            out.append('    </xs:choice>')
            out.append('    <xs:attribute name="mode" type="syn:Colour" default="red"/>')
            out.append('  </xs:complexType>')
            continue
        if i % 10 == 9:
            out.append('    <xs:simpleContent><xs:extension base="xs:string">')
            out.append('      <xs:attribute name="lang" type="xs:string"/>')
            out.append('    </xs:extension></xs:simpleContent>')
            out.append('  </xs:complexType>')
            continue
        out.append('    <xs:sequence>')
        for j in range(4):
            t = SIMPLE[(i + j) % len(SIMPLE)]
            # The value family's members stand in for some plain ones, so a type keeps its size.
            if j == 1 and i % 10 == 1:
                out.append('      <xs:element name="state" minOccurs="0"><xs:simpleType><xs:restriction '
                           'base="xs:string"><xs:enumeration value="on"/><xs:enumeration value="off"/>'
                           '</xs:restriction></xs:simpleType></xs:element>')
            elif j == 1 and i % 10 == 2:
                out.append('      <xs:sequence minOccurs="0"><xs:element name="host" type="xs:string"/>'
                           '<xs:element name="port" type="xs:unsignedShort"/></xs:sequence>')
            elif j == 2 and i % 4 == 0:
                out.append('      <xs:element name="raw" type="xs:anyType"/>')
            elif j == 2 and i % 4 == 1:
                out.append('      <xs:element ref="syn:note"/>')
            else:
                out.append('      <xs:element name="field%d" type="%s" minOccurs="%d"%s/>'
                           % (j, t, j % 2, ' maxOccurs="unbounded"' if j == 3 else ""))
        if i > 0:
            out.append('      <xs:element name="child" type="syn:Type%d" minOccurs="0"/>' % (i // 2))
            out.append('      <xs:element name="children" type="syn:Type%d" minOccurs="0" maxOccurs="unbounded"/>'
                       % (i - 1))
        out.append('      <xs:choice minOccurs="0">')
        out.append('        <xs:element name="left%d" type="xs:string"/>' % i)
        out.append('        <xs:element name="right%d" type="xs:int"/>' % i)
        out.append('      </xs:choice>')
        if i % 5 == 0:
            # A repeated choice: a vector of choice records.
            out.append('      <xs:choice minOccurs="0" maxOccurs="unbounded">')
            out.append('        <xs:element name="up%d" type="xs:unsignedInt"/><xs:element name="down%d" type="xs:string"/>'
                       % (i, i))
            out.append('      </xs:choice>')
        out.append('      <xs:any namespace="##other" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>')
        out.append('    </xs:sequence>')
        for j, t in enumerate(SIMPLE[i % 3:i % 3 + 2]):
            out.append('    <xs:attribute name="attr%d" type="%s"%s/>' % (j, t, ' use="required"' if j == 0 else ""))
        out.append('    <xs:attribute name="muted" type="xs:boolean" default="false"/>')
        out.append('  </xs:complexType>')
    last = next(i for i in range(count - 1, -1, -1) if i % 10 not in (4, 9))
    out.append('  <xs:element name="root" type="syn:Type%d"/>' % last)
    out.append('</xs:schema>')
    return "\n".join(out) + "\n"


def annotations(count):
    types = {"Type%d" % i: {"choices": [{"first": 10, "fallback": True}]} for i in range(4, count, 10)}
    return {
        "typePrefix": "ZelSynthetic",
        "shortNames": {"field0": "f0", "children": "ch", "Type0/field1": "f1"},
        "hookPoints": ["child"],
        "enums": {"Colour": {"unknown": "Unknown enum"}},
        "requiredMembers": True,
        "optionalGroupRecords": True,
        "flatChoiceContent": True,
        "matchLocalNames": True,
        "getters": True,
        "constructors": True,
        "enumFunctions": True,
        "verbs": {"Serialize": "Write", "ConstructDeepCopy": "Clone"},
        "aliases": {"entry.Serialize": ["Print"]},
        "parseRoots": {"Type0": {"element": "type0"}},
        "types": types,
    }


def write(folder, count=200):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Synthetic.xsd"), "w", encoding="utf-8") as f:
        f.write(schema(count))
    with open(os.path.join(folder, "Synthetic.annotations.json"), "w", encoding="utf-8") as f:
        json.dump(annotations(count), f, indent=2)


if __name__ == "__main__":
    write(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200)
