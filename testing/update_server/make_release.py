#!/usr/bin/env python3
"""Builds a release folder as the vendor's update server lays it out.

    make_release.py OUT --db 3.83 [--web 7.5]
        [--script VERSION=FILE ...]        Qorvu database script (sql/updateVERSION.sql.zip)
        [--web-script VERSION=FILE ...]    web platform script (sql/vVERSION.sql.zip)
        [--component KEY=VERSION:FILE[:DESCRIPTION] ...]
        [--raw-component KEY=VERSION:FILE] the file is served as it is (not compressed)

Every file is compressed into one zlib stream, as the update program expects.
A component's description is given in UTF-8 and written in GBK. Components
go to their fixed positions in the list file (Server, Agent, Pandel, Message,
Quenda, Tessalym); one not given is listed with version 0.
"""
import argparse
import os
import sys
import zlib

POSITIONS = ["Server", "Agent", "Pandel", "Message", "Quenda", "Tessalym"]
FILES = {"Server": "CSQorvuServer.exe", "Agent": "CSQorvuAgent.exe", "Pandel": "Pandel.dll",
         "Message": "CSQorvuMessage.exe", "Quenda": "Quenda.dll", "Tessalym": "CSTessaly.exe"}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def packed(path):
    with open(path, "rb") as f:
        return zlib.compress(f.read(), 6)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--db", required=True)
    p.add_argument("--web", default="7.0")
    p.add_argument("--script", action="append", default=[])
    p.add_argument("--web-script", action="append", default=[])
    p.add_argument("--component", action="append", default=[])
    p.add_argument("--raw-component", action="append", default=[])
    a = p.parse_args()
    base = os.path.join(a.out, "qorvu", "update1")
    for item in a.script:
        version, path = item.split("=", 1)
        write(os.path.join(base, "sql", "update%s.sql.zip" % version), packed(path))
    for item in a.web_script:
        version, path = item.split("=", 1)
        write(os.path.join(base, "sql", "v%s.sql.zip" % version), packed(path))
    lines = {}
    for item, raw in [(c, False) for c in a.component] + [(c, True) for c in a.raw_component]:
        key, rest = item.split("=", 1)
        parts = rest.split(":", 2)
        version, path = parts[0], parts[1]
        description = parts[2] if len(parts) > 2 else key
        data = open(path, "rb").read() if raw else packed(path)
        write(os.path.join(base, FILES[key] + ".zip"), data)
        lines[key] = b"%s\t%s\t%s\t%s\n" % (version.encode(), key.encode(), b"-", description.encode("gbk"))
    text = b"%s %s\r\n--BEGIN--\r\n" % (a.db.ljust(4).encode(), a.web.encode())
    for key in POSITIONS:
        text += lines.get(key, b"0\t%s\t-\t-\n" % key.encode())
    write(os.path.join(base, "server.txt"), text)


if __name__ == "__main__":
    sys.exit(main())
