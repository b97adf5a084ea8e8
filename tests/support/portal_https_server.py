#!/usr/bin/env python3
"""A scripted portal for tests: python3 http.server over TLS (or plain TCP) on a free loopback port.

Usage: portal_https_server.py --script answers.json --log requests.log [--cert c.crt --key c.key]
                              [--port n]

answers.json holds a list of answers, taken in turn by the requests (the last one repeats):
  {"status": 200, "body": "text", "contentType": "text/xml", "silent": false, "delay": 0}
With --wsdl, "fault": {"text": t, "detail": element or null} answers a SOAP fault (status 500 unless
given) whose detail zeep renders with that element of the user service's fault detail filled, and
"output": {"values": {...}} answers the output of the request's operation as zeep renders it from
those values; each POST body that zeep reads as an operation's input is logged with "operation" and
"input" (zeep's values of it).
"silent" never answers (the connection stays open until the server stops); "delay" answers after
that many seconds. Each request is logged as one JSON line (method, path, headers, body length,
body) when it arrives, and "answered <n>" lines follow each answer. The chosen port is printed as
"port <n>" once the server listens; --port asks for that port instead of a free one (443 in a
network namespace of the test's own).

Usage: portal_https_server.py --zygote
  Loads the modules (and each WSDL directory once) and then serves start requests read from stdin,
  one JSON line each: {"args": [...], "out": path, "err": path, "netns": path}. Each starts a server
  as above in a forked child that joins that network namespace and whose stdout and stderr go to
  those files, and answers "pid <n>" on stdout. Python and zeep take a second or more to load:
  forking from a loaded process saves that per server.
"""

import argparse
import http.server
import json
import os
import signal
import ssl
import sys
import threading
import time

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"

STOP = threading.Event()


class Portal(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answers = []
    services = []
    log_path = ""
    lock = threading.Lock()
    taken = 0

    def log_message(self, *args):
        pass

    def _log(self, record):
        with Portal.lock:
            self._write_log(record)

    @staticmethod
    def _write_log(record):
        with open(Portal.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")

    def _answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with Portal.lock:
            index = Portal.taken
            Portal.taken += 1
        answer = Portal.answers[min(index, len(Portal.answers) - 1)] if Portal.answers else {"status": 500}
        record = {"index": index, "method": self.command, "path": self.path, "headers": list(self.headers.items()),
                  "length": len(body), "body": body.decode("utf-8", "replace")}
        operation = read_request(body) if Portal.services else None
        if operation is not None:
            record["operation"], record["input"] = operation[0].name, operation[1]
        self._log(record)
        if answer.get("silent"):
            STOP.wait()
            return
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        payload = answer.get("body", "").encode("utf-8")
        status = int(answer.get("status", 200))
        if "fault" in answer:
            payload = render_fault(answer["fault"])
            status = int(answer.get("status", 500))
        elif "output" in answer and operation is not None:
            payload = render_output(operation[0], answer["output"].get("values", {}))
        self.send_response(status)
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", answer.get("contentType", "text/xml; charset=utf-8"))
        self.send_header("Content-Length", str(len(payload)))
        # Held from the answer to its log line: a request that the answer let the client send, on
        # another connection, is logged after it.
        with Portal.lock:
            self.end_headers()
            try:
                self.wfile.write(payload)
                self.wfile.flush()
            except OSError:
                pass
            self._write_log({"answered": index})

    do_POST = _answer
    do_GET = _answer


LOADED = {}


def load_services(directory):
    if directory not in LOADED:
        from zeep import Client
        services = []
        for name in ("QuiloPortalGuestService", "QuiloPortalUserService"):
            client = Client(os.path.join(directory, name + ".wsdl"))
            services.append((client, list(client.wsdl.bindings.values())[0]))
        LOADED[directory] = services
    Portal.services = list(LOADED[directory])


def envelope_of(child):
    from lxml import etree
    envelope = etree.Element("{%s}Envelope" % SOAP, nsmap={"soap": SOAP})
    etree.SubElement(envelope, "{%s}Body" % SOAP).append(child)
    return etree.tostring(envelope, xml_declaration=True, encoding="UTF-8")


def read_request(body):
    """(operation, its input values) when zeep reads the Body's element as an operation's input."""
    from lxml import etree
    from zeep.helpers import serialize_object
    try:
        root = etree.fromstring(body)
    except etree.XMLSyntaxError:
        return None
    found = root.find("{%s}Body" % SOAP)
    if found is None or len(found) == 0:
        return None
    child = found[0]
    for client, binding in Portal.services:
        for op in binding._operations.values():
            element = op.input.body
            if element.qname.text == child.tag:
                value = element.parse(child, client.wsdl.types)
                return op, json.loads(json.dumps(serialize_object(value), default=str))
    return None


def render_output(op, values):
    from lxml import etree
    element = op.output.body
    holder = etree.Element("holder")
    element.render(holder, element.type(**values))
    return envelope_of(holder[0])


def render_fault(fault):
    from lxml import etree
    node = etree.Element("{%s}Fault" % SOAP)
    etree.SubElement(node, "{%s}faultcode" % SOAP).text = "soap:Server"
    etree.SubElement(node, "{%s}faultstring" % SOAP).text = fault.get("text", "")
    kind = fault.get("detail")
    if kind is not None:
        client, binding = Portal.services[-1]
        schema = client.wsdl.types
        detail_type = schema.get_type("{%s}ErrorMessageDetail" % binding.name.namespace)
        param = dict(detail_type._element.elements)[kind].type
        values = {"ErrorMessage": fault.get("message", "detail")}
        detail = etree.SubElement(node, "{%s}detail" % SOAP)
        detail_type.render(detail, detail_type(**{kind: param(**values)}))
    return envelope_of(node)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--wsdl")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args(argv)
    with open(options.script, encoding="utf-8") as script:
        Portal.answers = json.load(script)
    Portal.log_path = options.log
    if options.wsdl:
        load_services(options.wsdl)
    else:
        Portal.services = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Portal)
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


def serve_child(request):
    """In the forked child: the server of one start request, as if started on its own."""
    import ctypes
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    libc = ctypes.CDLL(None, use_errno=True)
    # Like the test's own peers: gone when the zygote goes.
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    null = os.open(os.devnull, os.O_RDONLY)
    out = os.open(request["out"], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    err = os.open(request["err"], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    for fd, target in ((null, 0), (out, 1), (err, 2)):
        os.dup2(fd, target)
        os.close(fd)
    sys.stdin = open(os.devnull, encoding="utf-8")
    sys.stdout = open(1, "w", encoding="utf-8", closefd=False)
    sys.stderr = open(2, "w", encoding="utf-8", closefd=False)
    try:
        space = os.open(request["netns"], os.O_RDONLY)
        if libc.setns(space, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns " + request["netns"])
        os.close(space)
        main(request["args"])
    except BaseException:  # noqa: BLE001 - a child never returns into the zygote's loop
        import traceback
        traceback.print_exc()
        sys.stderr.flush()
        os._exit(1)
    os._exit(0)


def zygote():
    import ctypes
    try:
        import lxml.etree  # noqa: F401 - loaded once for every child
        import zeep  # noqa: F401
    except ImportError:
        pass  # only servers given --wsdl need them, and they say so themselves
    # Children are reaped by the kernel: the test sees a stopped server's pid vanish.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    # Lives as long as the test process holds our stdin, not as long as the thread that started us.
    ctypes.CDLL(None).prctl(1, 0)  # PR_SET_PDEATHSIG
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        args = request["args"]
        if "--wsdl" in args:
            load_services(args[args.index("--wsdl") + 1])
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            try:
                serve_child(request)
            finally:
                os._exit(1)  # never back into the loop
        print("pid %d" % pid, flush=True)


if __name__ == "__main__":
    try:
        if sys.argv[1:] == ["--zygote"]:
            zygote()
        else:
            main()
    except KeyboardInterrupt:
        sys.exit(0)
