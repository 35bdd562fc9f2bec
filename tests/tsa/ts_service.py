#!/usr/bin/env python3
"""A SOAP 1.1 time-stamp service for the tests, on a free loopback port.

It prints the port on its first line, then serves POSTs to any path until it is killed.
"CreateTimeStamp" answers, as an ASP.NET service would, with the Base64 of a token that
`openssl ts -reply` makes for the request in "strRequest"; a message it cannot read as that
call gets a SOAP fault with code soap:Client. Other paths choose what is answered instead:

  /fault        a SOAP fault (soap:Server) with HTTP 500
  /empty        an envelope whose body is empty
  /nochild      a body entry without children
  /notxml       plain text
  /slow         the token, after --slow-seconds
  /big/N        a well-formed response of exactly N bytes
  /attributes/N a response whose result "A" is an element with N attributes
  /answer?text=T  a response whose result is the text T (UTF-8, percent-encoded)
  /status/N     the token with HTTP status N (and a Location header back to the service)

Each request is appended to --log as one JSON line: path, headers, body, and what an
independent namespace-aware reader (ElementTree) found in it.
"""

import argparse
import base64
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"


def envelope(body):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>%s</soap:Body></soap:Envelope>'
            % (SOAP_NS, body))


def fault(code, text):
    return envelope('<soap:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring><detail />'
                    '</soap:Fault>' % (code, text))


class Service:
    def __init__(self, args):
        self.args = args
        self.log_lock = threading.Lock()
        self.openssl_lock = threading.Lock()

    def log(self, entry):
        with self.log_lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def read_call(self, body):
        """The strRequest text of a CreateTimeStamp call in the service's namespace, or None."""
        ns = self.args.namespace
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return None
        if root.tag != "{%s}Envelope" % SOAP_NS:
            return None
        entries = [e for b in root.findall("{%s}Body" % SOAP_NS) for e in b]
        if len(entries) != 1 or entries[0].tag != "{%s}CreateTimeStamp" % ns:
            return None
        params = list(entries[0])
        if len(params) != 1 or params[0].tag != "{%s}strRequest" % ns:
            return None
        return params[0].text or ""

    def token(self, request_text):
        """Base64 of the token for the Base64 request, or None when openssl refuses it."""
        try:
            request = base64.b64decode(request_text, validate=True)
        except ValueError:  # binascii.Error, or text that is not ASCII
            return None
        with tempfile.TemporaryDirectory() as folder, self.openssl_lock:
            query = os.path.join(folder, "query.tsq")
            token = os.path.join(folder, "token.tst")
            with open(query, "wb") as f:
                f.write(request)
            a = self.args
            r = subprocess.run(["openssl", "ts", "-reply", "-queryfile", query, "-token_out", "-config", a.tsa_config,
                                "-inkey", a.tsa_key, "-signer", a.tsa_cert, "-out", token],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0 or not os.path.exists(token):
                sys.stderr.write(r.stderr.decode(errors="replace"))
                return None
            with open(token, "rb") as f:
                return base64.b64encode(f.read()).decode()

    def answer_call(self, headers, body):
        """(status, body) for a CreateTimeStamp call."""
        action = headers.get("SOAPAction")
        request = self.read_call(body)
        if action != '"%sCreateTimeStamp"' % self.args.namespace or request is None:
            return 500, fault("soap:Client", "Server did not recognize the request.")
        token = self.token(request)
        if token is None:
            return 500, fault("soap:Server", "No token for this request.")
        return 200, envelope('<CreateTimeStampResponse xmlns="%s"><CreateTimeStampResult>%s</CreateTimeStampResult>'
                             '</CreateTimeStampResponse>' % (self.args.namespace, token))


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, text, content_type="text/xml; charset=utf-8", extra=()):
            data = text.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            path = self.path.split("?")[0]
            service.log({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                         "body": body.decode("utf-8", errors="replace"), "strRequest": service.read_call(body)})
            try:
                self.route(path, body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client gave up waiting

        def route(self, path, body):
            ns = service.args.namespace
            if path == "/fault":
                self.reply(500, fault("soap:Server", "Server was unable to process request."))
            elif path == "/empty":
                self.reply(200, envelope(""))
            elif path == "/nochild":
                self.reply(200, envelope('<CreateTimeStampResponse xmlns="%s" />' % ns))
            elif path == "/notxml":
                self.reply(200, "This is not XML.", "text/plain")
            elif path == "/answer":
                text = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("text", [""])[0]
                self.reply(200, envelope('<CreateTimeStampResponse xmlns="%s"><CreateTimeStampResult>%s'
                                         '</CreateTimeStampResult></CreateTimeStampResponse>' % (ns, escape(text))))
            elif path.startswith("/attributes/"):
                count = int(path[len("/attributes/"):])
                attributes = "".join(' a%d=""' % i for i in range(count))
                self.reply(200, envelope('<CreateTimeStampResponse xmlns="%s"><CreateTimeStampResult%s>A'
                                         '</CreateTimeStampResult></CreateTimeStampResponse>' % (ns, attributes)))
            elif path.startswith("/big/"):
                head = envelope('<CreateTimeStampResponse xmlns="%s"><CreateTimeStampResult>' % ns)
                head, tail = head[:head.rindex("</soap:Body>")], "</CreateTimeStampResult></CreateTimeStampResponse>"
                tail += "</soap:Body></soap:Envelope>"
                size = int(path[len("/big/"):])
                self.reply(200, head + "A" * (size - len(head) - len(tail)) + tail)
            else:
                if path == "/slow":
                    time.sleep(service.args.slow_seconds)
                status, text = service.answer_call(self.headers, body)
                if path.startswith("/status/") and status == 200:
                    status = int(path[len("/status/"):])
                self.reply(status, text, extra=[("Location", "/")])

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that dropped the connection, or refused the certificate


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--namespace", required=True)
    p.add_argument("--tsa-config", required=True)
    p.add_argument("--tsa-key", required=True)
    p.add_argument("--tsa-cert", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--slow-seconds", type=float, default=10)
    args = p.parse_args()

    server = Server(("127.0.0.1", 0), make_handler(Service(args)))
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
