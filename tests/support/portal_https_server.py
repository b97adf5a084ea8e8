#!/usr/bin/env python3
"""A scripted portal for tests: python3 http.server over TLS (or plain TCP) on a free loopback port.

Usage: portal_https_server.py --script answers.json --log requests.log [--cert c.crt --key c.key]

answers.json holds a list of answers, taken in turn by the requests (the last one repeats):
  {"status": 200, "body": "text", "contentType": "text/xml", "silent": false, "delay": 0}
"silent" never answers (the connection stays open until the server stops); "delay" answers after
that many seconds. Each request is logged as one JSON line (method, path, headers, body length,
body) when it arrives, and "answered <n>" lines follow each answer. The chosen port is printed as
"port <n>" once the server listens.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time

STOP = threading.Event()


class Portal(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answers = []
    log_path = ""
    lock = threading.Lock()
    taken = 0

    def log_message(self, *args):
        pass

    def _log(self, record):
        with Portal.lock:
            with open(Portal.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(record) + "\n")

    def _answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with Portal.lock:
            index = Portal.taken
            Portal.taken += 1
        answer = Portal.answers[min(index, len(Portal.answers) - 1)] if Portal.answers else {"status": 500}
        self._log({"index": index, "method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                   "length": len(body), "body": body.decode("utf-8", "replace")})
        if answer.get("silent"):
            STOP.wait()
            return
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        payload = answer.get("body", "").encode("utf-8")
        self.send_response(int(answer.get("status", 200)))
        self.send_header("Content-Type", answer.get("contentType", "text/xml; charset=utf-8"))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            pass
        self._log({"answered": index})

    do_POST = _answer
    do_GET = _answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    with open(options.script, encoding="utf-8") as script:
        Portal.answers = json.load(script)
    Portal.log_path = options.log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Portal)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        STOP.set()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
