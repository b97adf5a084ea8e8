#!/usr/bin/env python3
"""Serves PAC files on loopback for the resolver's fetch tests.

Usage: pac_server.py SCRIPT [CERT KEY]. Prints the chosen port on one line, then answers until
killed. Over TLS when a certificate and key are given.
"""
import http.server
import ssl
import sys

SCRIPT = open(sys.argv[1], "rb").read()
HUGE = 2 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, status, extra=b""):
        self.wfile.write(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n" +
                         extra + b"\r\n")

    def do_GET(self):
        self.close_connection = True
        path = self.path
        if path == "/proxy.pac":
            self.head(b"200 OK", b"Content-Length: %d\r\n" % len(SCRIPT))
            self.wfile.write(SCRIPT)
        elif path == "/chunked.pac":
            self.head(b"200 OK", b"Transfer-Encoding: chunked\r\n")
            for i in range(0, len(SCRIPT), 7):
                piece = SCRIPT[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/close.pac":
            self.head(b"200 OK")
            self.wfile.write(SCRIPT)
        elif path == "/huge.pac":
            self.head(b"200 OK", b"Content-Length: %d\r\n" % HUGE)
            self.wfile.write(b"/" * HUGE)
        elif path == "/huge-chunked.pac":
            self.head(b"200 OK", b"Transfer-Encoding: chunked\r\n")
            for _ in range(HUGE // 65536):
                self.wfile.write(b"10000\r\n" + b"/" * 65536 + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/silent.pac":
            self.rfile.read()  # until the client gives up
        else:
            self.head(b"404 Not Found", b"Content-Length: 0\r\n")

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # a client that stopped reading


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
