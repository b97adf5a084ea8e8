#!/usr/bin/env python3
"""Writes uri_reference.txt: how Python's urllib.parse splits each URI below.

Run once from this folder; the output is committed and read by the URI tests. Records are separated by a
blank line; each line is a key, a tab, and the value (query lines carry name, tab, value). Bytes below 0x20,
above 0x7E, the backslash and the tab are written as \\xHH.
"""

from urllib.parse import parse_qsl, unquote, urlsplit

URIS = [
    "http://user@server:8080;transport=tcp/a/b;x=1&y?q=1&r=&s#frag",
    "https://www.example.com/index.html",
    "https://user:secret@example.com:8443/path/to/res?x=1&y=2#top",
    "http://[::1]:8080/index.html",
    "http://[2001:db8::7]/c=GB?objectClass?one",
    "ftp://ftp.is.co.za/rfc/rfc1808.txt",
    "mailto:John.Doe@example.com",
    "wss://server:443/ws-xmpp",
    "https://h/search?q=a+b&q=c%20d&empty=&flag",
    "http://h/a%20b?x=1+2",
    "http://h/p?name=%E2%82%AC&x=%4",
    "http://h/p?a=%4G&b=%GG",
    "http://h/%2Fslash/seg?k=%26amp%3D",
    "https://example.com:65535/?a=1;b=2",
    "http://example.com/a//b/",
    "file:///etc/hosts",
    "HTTP://Example.COM/Path",
    "http://h:abc/",
    "tel:+1-816-555-1212",
    "urn:ietf:params:xml:ns:xmpp-bind",
    "http://h/p#frag%20ment",
    "http://h?q",
    "http://user:pa%3Ass@h/",
    "http://a%40b@h/",
    "http://h:99999999999/",
    "https://h/a;b=1/c",
    "https://conference.example.com/join?room=Team%20Sync&token=abc%2Bdef%3D%3D&autoJoin=1",
    "http://127.0.0.1:7776/Connect?host=example.com&displayName=J%C3%BCrgen&resourceId=demo",
]


def escape(text):
    out = []
    for byte in text.encode("utf-8"):
        if byte < 0x20 or byte > 0x7E or byte in (0x5C, 0x09):
            out.append("\\x%02X" % byte)
        else:
            out.append(chr(byte))
    return "".join(out)


def record(uri):
    parts = urlsplit(uri)
    lines = [("uri", uri), ("scheme", parts.scheme)]
    lines.append(("user", unquote(parts.username or "")))
    lines.append(("host", unquote(parts.hostname or "")))
    try:
        port = parts.port
        lines.append(("port", str(port or 0)))
    except ValueError:
        lines.append(("port", "invalid"))
    for segment in parts.path.split("/"):
        if segment:
            lines.append(("segment", unquote(segment)))
    for name, value in parse_qsl(parts.query, keep_blank_values=True):
        lines.append(("query", escape(name) + "\t" + escape(value)))
    lines.append(("fragment", unquote(parts.fragment)))
    return "".join(key + "\t" + (value if key == "query" else escape(value)) + "\n" for key, value in lines)


def main():
    with open("uri_reference.txt", "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(record(uri) for uri in URIS))


if __name__ == "__main__":
    main()
