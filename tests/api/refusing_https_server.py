#!/usr/bin/python3
"""An HTTPS peer that refuses every request, a WebSocket upgrade as any other: TLS with the given
certificate and key on the given port of every local address, answering 403 with an empty body on
connections served side by side. Prints "ready" once it listens.

    refusing_https_server.py CERTIFICATE KEY PORT"""
import http.server
import socket
import ssl
import sys


class Refuse(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(403)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class DualStackServer(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server = DualStackServer(("::", int(sys.argv[3])), Refuse)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
