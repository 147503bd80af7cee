#!/usr/bin/env python3
"""A loopback stand-in of the vendor's update server.

Serves a folder laid out as the vendor's server is (/qorvu/update1/server.txt,
sql/updateNNN.sql.zip, sql/vNN.sql.zip, the components' .zip files) over
plain HTTP on 127.0.0.1. Written on Python's own HTTP server, independently
of the update program.

    update_server.py ROOT [--port N] [--behaviours FILE] [--log FILE] [--exit-with-parent]
                     [--tls CERT KEY]

Prints "PORT <n>" on its first line once it listens. The behaviours file
(JSON, read again for every request) switches the answer for a request path:

    {"/qorvu/update1/server.txt": {"mode": "redirect", "location": "http://127.0.0.1:8080/x"}}

modes: "redirect" (302 with location), "status" (code, no Location),
"chunked" (chunked body without Content-Length), "short" (announces the
length, sends `send` bytes and closes), "slow" (pieces of `piece` bytes every
`delay` seconds), "oversize" (announces and sends `length` bytes of filler),
"length" (Content-Length given as the text `value`), "continue" (a 100
answer before the real one). Every request is logged as one JSON line with
its request line and its head.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "StandinUpdateServer/1.0"

    def log_message(self, *args):
        pass

    def behaviour(self):
        path = self.server.behaviours_path
        if not path or not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as f:
            return json.load(f).get(self.path, {})

    def record(self):
        if not self.server.log_path:
            return
        entry = {"line": self.requestline, "head": str(self.headers)}
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def body(self):
        local = os.path.normpath(os.path.join(self.server.root, self.path.lstrip("/")))
        if not local.startswith(self.server.root) or not os.path.isfile(local):
            return None
        with open(local, "rb") as f:
            return f.read()

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        self.record()
        b = self.behaviour()
        mode = b.get("mode", "")
        if mode == "redirect":
            self.raw(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % b["location"]).encode())
            return
        if mode == "status":
            self.raw(("HTTP/1.1 %d Whatever\r\nContent-Length: 0\r\n\r\n" % b.get("code", 404)).encode())
            return
        if mode == "oversize":
            length = int(b["length"])
            self.raw(("HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % length).encode())
            piece = b"x" * 65536
            sent = 0
            try:
                while sent < length:
                    n = min(len(piece), length - sent)
                    self.wfile.write(piece[:n])
                    sent += n
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        data = self.body()
        if data is None:
            self.raw(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot here\n")
            return
        if mode == "continue":
            self.raw(b"HTTP/1.1 100 Continue\r\n\r\n")
        if mode == "chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            self.raw(b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data))
            return
        length_text = b.get("value", str(len(data))) if mode == "length" else str(len(data))
        self.raw(("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: %s\r\n\r\n" % length_text).encode())
        if mode == "short":
            self.raw(data[: int(b.get("send", len(data) // 2))])
            return
        if mode == "slow":
            piece = int(b.get("piece", 1024))
            for i in range(0, len(data), piece):
                self.raw(data[i:i + piece])
                time.sleep(float(b.get("delay", 0.01)))
            return
        self.raw(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--behaviours", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--exit-with-parent", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve https with this certificate")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    server.root = os.path.abspath(args.root)
    server.behaviours_path = args.behaviours
    server.log_path = args.log
    server.log_lock = threading.Lock()
    # Ends with the process that started it, also when that one crashes.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    if args.exit_with_parent:
        threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
