#!/usr/bin/env python3
"""Stand-ins for the three outside services the agent delivers through.

    provider_standin.py wechat  --dir D [--tls] [options]
    provider_standin.py sms     --dir D --config SMS_SET_4S.txt [--tls] [options]
    provider_standin.py tencent --dir D --appid ID --appkey KEY [--tls] [options]

Each is a real HTTP/1.1 server on 127.0.0.1, written from the providers'
public descriptions only. With --tls it speaks HTTPS with a certificate
signed by a test CA that the first stand-in of a folder creates there
(D/ca.pem; point SSL_CERT_FILE at it).

Files in D, named by the kind:
  KIND.port     the listening port, written once the server accepts
  KIND.jsonl    one JSON line per accepted message (what a customer receives)
  KIND.control  optional JSON read at every request, overriding options:
                {"fault": "slow:800" | "reset" | "http500" | "http429" |
                          "badjson" | "gzip" | "chunked" | "http400" |
                          "silent" | "drip:800" | "",
                 "expires_in": 7200, "grace": 2, "quota": 100,
                 "connection": "close"  (every answer says Connection: close
                                         and the connection ends with it),
                 "idle": 0.5            (a kept connection that waits this
                                         many seconds for its next request is
                                         closed by the server), ...}
  KIND.connections  JSON, rewritten at every new connection and handshake:
                {"connections": N, "resumed": R}: connections accepted, and
                TLS handshakes that resumed an earlier session
A refused port is --fault refuse at start: the port is bound, never listened on.
"""

import argparse
import fcntl
import gzip
import hashlib
import http.server
import json
import os
import random
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse

# ---------------------------------------------------------------- common


def make_certificates(folder):
    """The test CA and a server certificate for 127.0.0.1, made once per folder."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    with open(os.path.join(folder, "ca.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(pem):
            return pem, key

        def run(*args):
            subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
            "-days", "2", "-subj", "/CN=Qorvu test CA")
        csr = os.path.join(folder, "server.csr")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=127.0.0.1")
        ext = os.path.join(folder, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n"
                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        tmp = pem + ".tmp"
        run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", tmp, "-days", "2", "-extfile", ext)
        os.replace(tmp, pem)
        return pem, key


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, entry):
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ProviderStandin/1"

    def log_message(self, fmt, *args):  # quiet: the record file is the output
        pass

    def setup(self):
        super().setup()
        self.first_request = True
        self.wait_idle()

    def wait_idle(self):
        """A server's own limit on how long a kept connection may wait."""
        idle = self.control().get("idle")
        if idle:
            self.connection.settimeout(float(idle))

    def handle_one_request(self):
        super().handle_one_request()
        if self.first_request and getattr(self, "raw_requestline", b""):
            self.first_request = False
            if getattr(self.connection, "session_reused", False):
                self.server.count(resumed=1)

    def control(self):
        return self.server.state()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self):
        self.handle_request(b"")

    def do_POST(self):
        self.handle_request(self.read_body())

    def handle_request(self, body):
        state = self.control()
        fault = state.get("fault") or ""
        url = urllib.parse.urlsplit(self.path)
        if fault.startswith("slow:"):
            time.sleep(int(fault[5:]) / 1000.0)
        if fault == "reset":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"errcode\":")
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.close_connection = True
            try:
                self.connection.close()
            except OSError:
                pass
            return
        if fault == "http500":
            self.answer(500, b"<html><body>Internal Server Error</body></html>", "text/html")
            return
        if fault == "http429":
            self.answer(429, b"Too Many Requests", "text/plain")
            return
        if fault.startswith("drip:"):
            # A head, then one byte of body at a time for as long as the
            # client keeps listening.
            pause = int(fault[5:]) / 1000.0
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            self.wfile.flush()
            try:
                while True:
                    time.sleep(pause)
                    self.wfile.write(b" ")
                    self.wfile.flush()
            except OSError:
                self.close_connection = True
            return
        if fault == "badjson":
            self.answer(200, b'{"errcode":0,"errmsg":"ok","msgid":', "application/json")
            return
        try:
            status, payload = self.server.provider.answer(self, url, body, state)
        except Exception:  # a stand-in fault must show, not pass as a dropped answer
            traceback.print_exc()
            self.answer(500, b"stand-in error", "text/plain")
            return
        if fault == "http400":
            status = 400
        self.answer(status, payload, "application/json; charset=utf-8", fault)

    def answer(self, status, payload, content_type, fault=""):
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        elif isinstance(payload, str):
            payload = payload.encode(self.server.provider.charset)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if fault == "gzip":
            payload = gzip.compress(payload)
            self.send_header("Content-Encoding", "gzip")
        if fault == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(payload), 7):
                part = payload[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(payload)))
        if self.control().get("connection") == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(payload)
        self.wait_idle()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, provider, options, context):
        self.provider = provider
        self.options = options
        self.control_path = os.path.join(options.dir, options.kind + ".control")
        self.context = context
        self.silent = []
        self.counts = {"connections": 0, "resumed": 0}
        self.counts_lock = threading.Lock()
        self.counts_path = os.path.join(options.dir, options.kind + ".connections")
        super().__init__(("127.0.0.1", options.port), Handler)
        self.count()

    def count(self, connections=0, resumed=0):
        with self.counts_lock:
            self.counts["connections"] += connections
            self.counts["resumed"] += resumed
            write_atomically(self.counts_path, json.dumps(self.counts))

    def state(self):
        state = dict(vars(self.options))
        try:
            with open(self.control_path, encoding="utf-8") as f:
                state.update(json.load(f))
        except (OSError, ValueError):
            pass
        return state

    def get_request(self):
        sock, address = super().get_request()
        self.count(connections=1)
        # An answer's head and body leave at once, as a production server's
        # do: without it the body waits for the client's delayed ACK of the
        # head (some 40 ms) on every exchange.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.state().get("fault") == "silent":
            # A host that takes the connection and never says a word, not
            # even its TLS hello: held open until the client gives up.
            self.silent.append(sock)
            del self.silent[:-64]
            raise OSError("silent")
        if self.context is not None:
            # The handshake happens at the first read, on the request's own thread.
            sock.settimeout(30)
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-handshake is not the stand-in's fault


# ---------------------------------------------------------------- WeChat


def is_utf8(data):
    try:
        data.decode("utf-8", errors="strict")
        return True
    except UnicodeDecodeError:
        return False


class WeChat:
    """The official-account interface: access token and template message."""

    charset = "utf-8"

    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.tokens = {}  # token -> (expires at, revoked at or None)
        self.current = None
        self.msgid = 400000000000 + random.randrange(1000)
        self.sent_today = 0

    def answer(self, handler, url, body, state):
        if url.path == "/cgi-bin/token":
            return self.token(url, body, state)
        if url.path == "/cgi-bin/message/template/send":
            return self.send(url, body, state)
        return 404, {"errcode": 404, "errmsg": "not found"}

    def token(self, url, body, state):
        pairs = dict(urllib.parse.parse_qsl(url.query))
        pairs.update(urllib.parse.parse_qsl(body.decode("latin-1")))
        if pairs.get("grant_type") != "client_credential":
            return 200, {"errcode": 40002, "errmsg": "invalid grant_type"}
        if pairs.get("appid") != state["appid"]:
            return 200, {"errcode": 40013, "errmsg": "invalid appid"}
        if pairs.get("secret") != state["secret"]:
            return 200, {"errcode": 40125, "errmsg": "invalid appsecret"}
        expires_in = int(state["expires_in"])
        now = time.time()
        token = "TOKEN_%d_%s" % (int(now), "".join(random.choice("abcdefghijkmnpqrstuvwxyz0123456789")
                                                    for _ in range(40)))
        with self.lock:
            # A newer token makes the older ones stop working after a short grace.
            for old, (expiry, revoked) in list(self.tokens.items()):
                if revoked is None:
                    self.tokens[old] = (expiry, now + float(state["grace"]))
            self.tokens[token] = (now + max(expires_in, 0), None)
            self.current = token
        return 200, {"access_token": token, "expires_in": expires_in}

    def token_valid(self, token):
        now = time.time()
        with self.lock:
            entry = self.tokens.get(token)
        if entry is None:
            return False
        expiry, revoked = entry
        return now <= expiry and (revoked is None or now < revoked)

    def send(self, url, body, state):
        token = dict(urllib.parse.parse_qsl(url.query)).get("access_token", "")
        if not self.token_valid(token):
            return 200, {"errcode": 40001,
                         "errmsg": "invalid credential, access_token is invalid or not latest"}
        if not is_utf8(body):
            return 200, {"errcode": 47001, "errmsg": "data format error"}
        try:
            message = json.loads(body.decode("utf-8"))
        except ValueError:
            return 200, {"errcode": 47001, "errmsg": "data format error"}
        if not isinstance(message, dict):
            return 200, {"errcode": 47001, "errmsg": "data format error"}
        touser = message.get("touser")
        if not isinstance(touser, str) or len(touser) != 28:
            return 200, {"errcode": 40003, "errmsg": "invalid openid"}
        template = message.get("template_id")
        templates = [t for t in (state.get("templates") or "").split(",") if t]
        if not isinstance(template, str) or not template or (templates and template not in templates):
            return 200, {"errcode": 40037, "errmsg": "invalid template_id"}
        data = message.get("data")
        if not isinstance(data, dict) or not data:
            return 200, {"errcode": 47001, "errmsg": "data format error"}
        for item in data.values():
            if not isinstance(item, dict) or not isinstance(item.get("value"), str):
                return 200, {"errcode": 47001, "errmsg": "data format error"}
            if not isinstance(item.get("color", ""), str):
                return 200, {"errcode": 47001, "errmsg": "data format error"}
        refused = [p for p in (state.get("unsubscribed") or "").split(",") if p]
        if any(touser.startswith(p) for p in refused):
            return 200, {"errcode": 43004, "errmsg": "require subscribe"}
        with self.lock:
            if int(state["quota"]) >= 0 and self.sent_today >= int(state["quota"]):
                return 200, {"errcode": 45009, "errmsg": "reach max api daily quota limit"}
            self.sent_today += 1
            self.msgid += 1
            msgid = self.msgid
        self.recorder.add({"provider": "wechat", "touser": touser, "template_id": template,
                           "url": message.get("url"),
                           "data": {k: v.get("value") for k, v in data.items()},
                           "colors": {k: v.get("color", "") for k, v in data.items()},
                           "msgid": msgid})
        return 200, {"errcode": 0, "errmsg": "ok", "msgid": msgid}


# ---------------------------------------------------------------- SMS gateway


def read_sms_set(path):
    """The keys of SMS_SET_4S.txt that the gateway side needs (GBK text)."""
    with open(path, "rb") as f:
        text = f.read().decode("gbk", errors="replace")
    keys = {}
    for line in text.splitlines():
        line = line.strip()
        if "=" in line and not line.startswith(";"):
            name, value = line.split("=", 1)
            keys.setdefault(name.strip(), value.strip())
    return keys, "字符集编码=utf-8" in text.lower()


class SmsGateway:
    """A generic HTTP SMS gateway described by the operator's SMS_SET_4S.txt."""

    def __init__(self, options):
        self.options = options
        keys, utf8 = read_sms_set(options.config)
        self.charset = "utf-8" if utf8 else "gbk"
        self.path = keys.get("短信发送接口", "")
        self.template = keys.get("短信发送参数", "")
        self.sign_source = keys.get("数字签名原文", "")
        self.lock = threading.Lock()
        self.msgid = 700000000 + random.randrange(1000)

    def answer(self, handler, url, body, state):
        if handler.path != self.path:
            return 404, "-404,unknown path"
        fail = state.get("fail_answer") or "-1,refused"
        # Every literal pair of the template must come back as written; the
        # placeholders give the number, the text and the signature.
        values = dict(urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                             encoding="latin-1"))
        number = content = sign = None
        for pair in self.template.split("&"):
            name, _, expected = pair.partition("=")
            got = values.get(name)
            if got is None:
                return 200, fail
            raw = got.encode("latin-1")
            if expected == "{短信号码}":
                number = raw.decode("ascii", errors="replace")
            elif expected == "{短信内容}":
                content = raw
            elif expected == "{数字签名}":
                sign = raw.decode("ascii", errors="replace")
            elif raw.decode(self.charset, errors="replace") != expected:
                return 200, fail
        if number is None or content is None or not content:
            return 200, fail
        try:
            text = content.decode(self.charset, errors="strict")
        except UnicodeDecodeError:
            return 200, fail
        if self.sign_source:
            source = self.sign_source.encode(self.charset)
            source = source.replace("{短信号码}".encode(self.charset), number.encode("ascii"))
            source = source.replace("{短信内容}".encode(self.charset), content)
            if sign != hashlib.md5(source).hexdigest():
                return 200, fail
        if not (number.isdigit() and 6 <= len(number) <= 15):
            return 200, fail
        with self.lock:
            self.msgid += 1
            msgid = self.msgid
        self.recorder.add({"provider": "sms", "mobile": number, "text": text, "msgid": msgid})
        return 200, (state.get("answer") or "0,{msgid}").replace("{msgid}", str(msgid))


# ---------------------------------------------------------------- Tencent Cloud SMS v5


class TencentSms:
    """Tencent Cloud SMS version 5: sendsms (domestic) and sendisms (international)."""

    charset = "utf-8"

    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.count = 0

    def answer(self, handler, url, body, state):
        if url.path not in ("/v5/tlssmssvr/sendsms", "/v5/tlssmssvr/sendisms"):
            return 404, {"result": 1016, "errmsg": "unknown operation"}
        query = dict(urllib.parse.parse_qsl(url.query))
        if query.get("sdkappid") != state["appid"]:
            return 200, {"result": 1022, "errmsg": "sdkappid not found"}
        rnd = query.get("random", "")
        if not rnd.isdigit():
            return 200, {"result": 1004, "errmsg": "random missing"}
        try:
            request = json.loads(body.decode("utf-8", errors="strict"))
            tel, msg, when, sig = request["tel"], request["msg"], request["time"], request["sig"]
        except (UnicodeDecodeError, ValueError, KeyError, TypeError):
            return 200, {"result": 1004, "errmsg": "request parse error"}
        domestic = url.path.endswith("/sendsms")
        if domestic:
            if not isinstance(tel, dict) or tel.get("nationcode") != "86":
                return 200, {"result": 1016, "errmsg": "tel format error"}
            mobile = str(tel.get("mobile", ""))
            target, shown = "mobile=" + mobile, "+86" + mobile
        else:
            if not isinstance(tel, str) or not tel.startswith("+"):
                return 200, {"result": 1016, "errmsg": "tel format error"}
            target, shown = "tel=" + tel, tel
        source = "appkey=%s&random=%s&time=%s&%s" % (state["appkey"], rnd, when, target)
        if sig != hashlib.sha256(source.encode("utf-8")).hexdigest():
            return 200, {"result": 1001, "errmsg": "sig verify fail"}
        if not isinstance(msg, str) or not msg:
            return 200, {"result": 1015, "errmsg": "empty message"}
        with self.lock:
            self.count += 1
            sid = "2019:%d%06d" % (int(time.time()), self.count)
        self.recorder.add({"provider": "tencent", "tel": shown, "text": msg, "sid": sid,
                           "international": not domestic})
        return 200, {"result": 0, "errmsg": "OK", "ext": "", "sid": sid, "fee": 1}


# ---------------------------------------------------------------- main


def leave_with_parent():
    """Ends the stand-in when the process that started it is gone (a crashed
    test must not leave a server holding its output pipe)."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["wechat", "sms", "tencent"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--fault", default="")
    parser.add_argument("--appid", default="wxdemo0000000000")
    parser.add_argument("--secret", default="demo0secret0demo0secret0demo0000")
    parser.add_argument("--appkey", default="")
    parser.add_argument("--expires-in", dest="expires_in", type=int, default=7200)
    parser.add_argument("--grace", type=float, default=2.0,
                        help="seconds an older token keeps working after a newer one")
    parser.add_argument("--quota", type=int, default=-1, help="template messages a day; -1 unlimited")
    parser.add_argument("--templates", default="", help="known template ids, comma separated")
    parser.add_argument("--unsubscribed", default="",
                        help="OpenID beginnings of users who did not follow the account")
    parser.add_argument("--config", default="", help="SMS_SET_4S.txt for the sms kind")
    parser.add_argument("--answer", default="", help="sms success answer, {msgid} filled in")
    parser.add_argument("--fail-answer", dest="fail_answer", default="")
    options = parser.parse_args()
    leave_with_parent()
    os.makedirs(options.dir, exist_ok=True)
    port_file = os.path.join(options.dir, options.kind + ".port")

    if options.fault == "refuse":
        # Bound but never listening: every connect is refused.
        sock = socket.socket()
        sock.bind(("127.0.0.1", options.port))
        write_atomically(port_file, "%d\n" % sock.getsockname()[1])
        threading.Event().wait()
        return

    provider = {"wechat": WeChat, "sms": SmsGateway, "tencent": TencentSms}[options.kind](options)
    provider.recorder = Recorder(os.path.join(options.dir, options.kind + ".jsonl"))
    context = None
    if options.tls:
        pem, key = make_certificates(options.dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
    server = Server(provider, options, context)
    write_atomically(port_file, "%d\n" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
