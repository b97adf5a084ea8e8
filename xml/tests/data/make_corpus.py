#!/usr/bin/env python3
"""Writes the tokenizer's conformance corpus: documents shaped like the traffic the engine reads
(XMPP stanzas, SOAP envelopes, configuration and conference documents) with comments, processing
instructions, CDATA, references, namespaces and multi-byte text. Deterministic; rerun to refresh:
    python3 make_corpus.py corpus
"""
import os
import random
import sys

WORDS = ["alpha", "bravo", "conference", "room", "participant", "video", "audio", "stream", "token",
         "caf\u00e9", "\u00fcber", "\u65e5\u672c", "\u043f\u0440\u0438\u0432\u0435\u0442", "\U0001F600", "x"]
TEXT_REFS = ["&amp;", "&lt;", "&gt;", "&apos;", "&quot;", "&#65;", "&#x42;", "&#xe9;", "&#x1F600;", "&#8364;"]
NAMES = ["item", "entry", "value", "jingle", "content", "description", "payload-type", "parameter",
         "transport", "candidate", "body", "thread", "x", "query", "error", "conf.info", "a_b"]
PREFIXES = ["", "", "", "p", "ns1", "soap", "xs"]


def text(r, allow_markup=True):
    parts = []
    for _ in range(r.randint(0, 8)):
        k = r.random()
        if k < 0.6:
            parts.append(r.choice(WORDS))
        elif k < 0.75:
            parts.append(r.choice(TEXT_REFS))
        elif k < 0.85:
            parts.append(r.choice([" ", "\n", "\t", "  ", "\r\n"]))
        elif allow_markup and k < 0.92:
            parts.append("<![CDATA[" + r.choice(["<b>&amp;</b>", "]]", "x]y", "a ] ]> b", ""]) + "]]>")
        elif allow_markup and k < 0.97:
            parts.append("<!--" + r.choice([" note ", " a - b ", "", "<tag>&"]) + "-->")
        elif allow_markup:
            parts.append("<?" + r.choice(["php echo 1;", "target data", "pi x?y"]) + "?>")
        else:
            parts.append(r.choice(WORDS))
        parts.append(" " if r.random() < 0.5 else "")
    return "".join(parts)


def attr_value(r):
    v = []
    for _ in range(r.randint(0, 5)):
        k = r.random()
        if k < 0.7:
            v.append(r.choice(WORDS))
        elif k < 0.9:
            v.append(r.choice(TEXT_REFS))
        else:
            v.append(r.choice([" ", "/", ">", "=", "?"]))
    return "".join(v)


def attrs(r, count):
    out = []
    used = set()
    for _ in range(count):
        name = r.choice(["id", "type", "to", "from", "xml:lang", "name", "value", "rate", "a-b", "c.d", "_e"])
        if name in used:
            continue
        used.add(name)
        q = r.choice(["'", '"'])
        v = attr_value(r).replace(q, "&apos;" if q == "'" else "&quot;")
        space = r.choice([" ", " ", "\n  ", "\t"])
        eq = r.choice(["=", "=", " = "])
        out.append(f"{space}{name}{eq}{q}{v}{q}")
    return "".join(out)


def element(r, depth, max_depth):
    prefix = r.choice(PREFIXES)
    name = (prefix + ":" if prefix else "") + r.choice(NAMES)
    decl = f" xmlns:{prefix}='urn:{prefix}'" if prefix and r.random() < 0.5 else ""
    head = f"<{name}{decl}{attrs(r, r.randint(0, 4))}"
    if depth >= max_depth or r.random() < 0.15:
        return head + r.choice(["/>", " />"])
    body = [text(r)]
    for _ in range(r.randint(0, 4 if depth < 3 else 2)):
        body.append(element(r, depth + 1, max_depth))
        body.append(text(r))
    return head + ">" + "".join(body) + f"</{name}{r.choice(['', ' ', chr(10)])}>"


def xmpp(r):
    stanzas = []
    for _ in range(r.randint(1, 6)):
        kind = r.choice(["message", "presence", "iq"])
        a = f" to='user{r.randint(1, 99)}@example.com/res' id='s{r.randint(1, 9999)}'"
        if kind == "message":
            inner = f"<body>{text(r, False)}</body><thread>t{r.randint(1, 9)}</thread>"
        elif kind == "presence":
            inner = f"<show>away</show><status>{text(r, False)}</status><priority>{r.randint(-5, 5)}</priority>"
        else:
            inner = ("<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='a73sjjvkla37jfea'>"
                     "<content creator='initiator' name='voice'>"
                     "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                     "<payload-type id='96' name='speex' clockrate='16000'/>"
                     "<payload-type id='97' name='speex' clockrate='8000'/></description>"
                     "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' "
                     "ufrag='8hhy'><candidate component='1' foundation='1' generation='0' id='el0747fg11' "
                     "ip='10.0.1.1' network='1' port='8998' priority='2130706431' protocol='udp' type='host'/>"
                     "</transport></content></jingle>")
        stanzas.append(f"<{kind}{a}>{inner}</{kind}>")
    return ("<?xml version='1.0'?>\n<stream:stream xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' to='example.com' version='1.0'>"
            + "\n".join(stanzas) + "</stream:stream>")


def soap(r):
    body = element(r, 0, r.randint(1, 5))
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">\n'
            f'  <soap:Header><Auth xmlns="urn:auth"><Token>{attr_value(r)}</Token></Auth></soap:Header>\n'
            f'  <soap:Body>{body}</soap:Body>\n</soap:Envelope>\n')


def generic(r):
    lead = r.choice(["", "<?xml version=\"1.0\"?>", "<!-- head -->\n", "<?xml-stylesheet href='a.xsl'?>\n"])
    return lead + element(r, 0, r.randint(0, 7)) + r.choice(["", "\n", "<!-- tail -->", "<?end x?>\n"])


def large(r):
    items = [f"<item n='{i}'>{text(r)}{'long text ' * r.randint(0, 120)}</item>" for i in range(r.randint(20, 60))]
    return "<list>" + "\n".join(items) + "</list>"


def deep(r):
    n = r.randint(50, 128)
    return "".join(f"<d{i} i='{i}'>" for i in range(n)) + "t" + "".join(f"</d{i}>" for i in reversed(range(n)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "corpus"
    os.makedirs(out, exist_ok=True)
    r = random.Random(20240611)
    kinds = [("xmpp", xmpp, 100), ("soap", soap, 80), ("doc", generic, 120), ("large", large, 6), ("deep", deep, 4)]
    for kind, make, count in kinds:
        for i in range(count):
            with open(os.path.join(out, f"{kind}-{i:03d}.xml"), "w", encoding="utf-8", newline="") as f:
                f.write(make(r))


if __name__ == "__main__":
    main()
