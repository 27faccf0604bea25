"""A local HTTP(S) server for the tests: Python's http.server on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until killed. Every request is
appended to --out as one JSON line: method, path, headers, body (UTF-8 text
and base64), whether it came over TLS. Options:
  --tls        TLS with a certificate made at start, signed by a CA of its own
               written to --ca (for 127.0.0.1 and localhost)
  --status N   the answer's status (200 unless given); a 3xx names /redirected
  --answer S   the answer's body (default "OK")
  --telegram   answers as the bot API does: {"ok":true,...} with 200, or
               {"ok":false,"error_code":N,"description":...} with any other --status
  --silent     accepts connections and never says a word
"""
import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "smtp"))
from smtp_server import make_certificates  # noqa: E402


def silent():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT", s.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = s.accept()
        held.append(conn)  # never read, never answered, never closed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--ca")
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--answer", default="OK")
    ap.add_argument("--telegram", action="store_true")
    ap.add_argument("--silent", action="store_true")
    args = ap.parse_args()
    if args.silent:
        return silent()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with lock, open(args.out, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": body.decode("utf-8", "replace"),
                                    "body64": base64.b64encode(body).decode(),
                                    "tls": isinstance(self.connection, ssl.SSLSocket)}) + "\n")
            if args.telegram:
                if args.status == 200:
                    answer = {"ok": True, "result": {"message_id": 1}}
                else:
                    answer = {"ok": False, "error_code": args.status, "description": "Bad Request: chat not found"}
                data = json.dumps(answer).encode()
                kind = "application/json"
            else:
                data = args.answer.encode()
                kind = "text/plain; charset=utf-8"
            self.send_response(args.status)
            if 300 <= args.status < 400:
                self.send_header("Location", "/redirected")
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = handle_any
        do_POST = handle_any
        do_HEAD = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        context = make_certificates(args.ca, tempfile.mkdtemp())
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
