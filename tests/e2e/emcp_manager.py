#!/usr/bin/python3
"""A conference-server manager for end-to-end tests: it listens on loopback (TCP, or TLS with the
given certificate), reads framed EMCP documents, validates each against the schema, and plays one
session: ConnCheck and Join are acknowledged, StartUpdates, JoinConf, StartRing and StartAlert are
commanded one after the other, and Heartbeat, EndpointChanged, AppEvent and Exit are acknowledged.
Every document it builds comes from the schema's encoder. Each event is one JSON line in the log:
{"event": "received", "kind": "Notification/Join", "valid": true, "error": "", "text": "..."},
{"event": "handshake-failed", "error": "..."}, {"event": "connected"} or {"event": "closed"}."""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
from xml.etree import ElementTree

import xmlschema

NS = "https://quilo.example/ZelCsEmcpParser.xsd"
SENDER = "QuiloManager"
FRAME_MAGIC = b"ZE\0\0"
FRAME_LIMIT = 1 << 20
ElementTree.register_namespace("", NS)


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def write(self, **event):
        with self.lock:
            self.file.write(json.dumps(event) + "\n")
            self.file.flush()


class Session:
    """One endpoint connection: what it sent decides what is sent next."""

    def __init__(self, connection, schema, log):
        self.connection = connection
        self.schema = schema
        self.log = log
        self.next_id = 100
        self.version = "1.6.2"

    def send(self, kind, name, body, message_id=None):
        if message_id is None:
            message_id = self.next_id
            self.next_id += 1
        document = {"Version": self.version, "SenderId": SENDER, "MessageId": message_id, kind: {name: body}}
        element = self.schema.encode(document, path="{%s}EmcpMessage" % NS, namespaces={"": NS})
        # The encoder indents; the endpoint reads documents as they are sent on the wire, unindented.
        for node in element.iter():
            if len(node) and node.text is not None and not node.text.strip():
                node.text = None
            node.tail = None
        data = ElementTree.tostring(element, encoding="utf-8", xml_declaration=False)
        self.connection.sendall(FRAME_MAGIC + struct.pack(">I", len(data)) + data)

    def handle(self, text):
        try:
            self.schema.validate(text)
            valid, error = True, ""
        except (xmlschema.XMLSchemaValidationError, xmlschema.XMLSchemaParseError, SyntaxError) as failure:
            valid, error = False, str(failure).splitlines()[0]
        kind, name, message = "", "", None
        if valid:
            message = self.schema.to_dict(text)
            kind = next(k for k in ("Command", "Response", "Notification", "Acknowledgement", "MessageError")
                        if k in message)
            name = next(iter(message[kind])) if isinstance(message[kind], dict) else str(message[kind])
        self.log.write(event="received", kind=kind + "/" + name, valid=valid, error=error, text=text)
        if message is None:
            return
        self.version = message["Version"]
        message_id = message["MessageId"]
        if kind == "Notification":
            self.acknowledge(name, message_id)
        elif kind == "Response":
            self.follow(name)

    def acknowledge(self, name, message_id):
        bodies = {
            "ConnCheck": {},
            "Join": {"Version": self.version, "SessionId": "s-1", "ParticipantId": "p-1"},
            "Heartbeat": {"HeartbeatStatus": "OK"},
            "EndpointChanged": {"ResultCode": "OK"},
            "AppEvent": {"ResultCode": "OK"},
            "Exit": {},
        }
        if name not in bodies:
            return
        self.send("Acknowledgement", name, bodies[name], message_id)
        if name == "Join":
            self.send("Command", "StartUpdates", {})

    def follow(self, name):
        following = {
            "StartUpdates": ("JoinConf", {"ConferenceId": "conf-1", "DisplayName": "Room", "Resume": False,
                                          "RouterId": "router-1", "RouterAddress": "127.0.0.1:17777"}),
            "JoinConf": ("StartRing", {"Source": "alice", "Duration": 30}),
            "StartRing": ("StartAlert", {"Target": "bob"}),
        }
        if name in following:
            self.send("Command", *following[name])

    def run(self):
        pending = b""
        while True:
            try:
                data = self.connection.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.log.write(event="closed")
                return
            pending += data
            while len(pending) >= 8:
                if pending[:4] != FRAME_MAGIC:
                    self.log.write(event="received", kind="/", valid=False, error="bad frame", text="")
                    return
                length = struct.unpack(">I", pending[4:8])[0]
                if length > FRAME_LIMIT:
                    self.log.write(event="received", kind="/", valid=False, error="frame too long", text="")
                    return
                if len(pending) < 8 + length:
                    break
                payload, pending = pending[8:8 + length], pending[8 + length:]
                self.handle(payload.decode("utf-8", "replace"))


def serve(connection, context, schema, log):
    if context is not None:
        try:
            connection = context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as failure:
            log.write(event="handshake-failed", error=str(failure))
            connection.close()
            return
    log.write(event="connected")
    try:
        Session(connection, schema, log).run()
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xsd", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    arguments = parser.parse_args()
    # Built leniently: the choice's wildcard and the one after it meet, which this library's
    # strict model check refuses; documents are still checked in full against every declaration.
    schema = xmlschema.XMLSchema(arguments.xsd, validation="lax")
    log = Log(arguments.log)
    context = None
    if arguments.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(arguments.cert, arguments.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(arguments.port_file + ".tmp", "w", encoding="utf-8") as port_file:
        port_file.write(str(listener.getsockname()[1]))
    # Renamed into place so that a reader never sees half a number.
    os.replace(arguments.port_file + ".tmp", arguments.port_file)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, context, schema, log), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
