#!/usr/bin/env python3
"""A small HTTP/1.1 server on loopback for the tests.

Prints "PORT <n>" once it listens on 127.0.0.1 (port 0: the system picks one) and stops
when its standard input closes, so it never outlives the test that started it.

Every request except the control ones is recorded. By default the answer is 200 with a
body that echoes the request: "<METHOD> <target>\n<content type>\n\n<body>".
Control requests:
  GET  /__requests  the recorded requests as JSON: [{method, target, headers, body, peer}]
                    (body as Latin-1 text, so every byte survives; peer: the
                    client's port, telling connections apart)
  POST /__route     JSON {"path", "status", "body", "file", "auth", "close"}: how to answer
                    requests whose path (without query) is path; "file" sends a file's
                    bytes, "auth" ("user:password") asks for Basic authentication,
                    "close" drops the connection without an answer
"""
import base64
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

requests = []
routes = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out in two writes

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _handle(self):
        body = self._body()
        path = urlsplit(self.path).path
        if path == "/__requests" and self.command == "GET":
            with lock:
                data = json.dumps(requests).encode()
            return self._send(200, data, [("Content-Type", "application/json")])
        if path == "/__route" and self.command == "POST":
            route = json.loads(body)
            with lock:
                routes[route["path"]] = route
            return self._send(200, b"OK")
        with lock:
            requests.append({
                "method": self.command,
                "target": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("latin-1"),
                "peer": self.client_address[1],
            })
            route = routes.get(path, {})
        if route.get("close"):
            self.close_connection = True
            return
        if route.get("auth"):
            expected = "Basic " + base64.b64encode(route["auth"].encode()).decode()
            if self.headers.get("Authorization") != expected:
                return self._send(401, b"unauthorized", [("WWW-Authenticate", 'Basic realm="test"')])
        if "file" in route:
            with open(route["file"], "rb") as f:
                return self._send(route.get("status", 200), f.read())
        if "body" in route:
            return self._send(route.get("status", 200), route["body"].encode("utf-8"))
        echo = "%s %s\n%s\n\n" % (self.command, self.path, self.headers.get("Content-Type", ""))
        return self._send(route.get("status", 200), echo.encode("latin-1", "replace") + body)

    do_GET = _handle
    do_POST = _handle


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # returns when the test closes our input or ends
    os._exit(0)


if __name__ == "__main__":
    main()
