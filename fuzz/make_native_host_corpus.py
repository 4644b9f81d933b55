#!/usr/bin/env python3
"""Writes the seed corpus of native_host_fuzz into corpus/native_host_fuzz/.

Each seed: caller (0 allowed Chrome, 1 allowed Firefox, 2 other Chrome id, 3 none), launch
outcome (1 works), the length of standard input (2 bytes, little-endian) and its frames, then
for each connection: action (0 write, 1 close, 2 refuse), a 3-byte length and the bytes the
application writes (its own length prefix included). Run: python3 fuzz/make_native_host_corpus.py
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "native_host_fuzz")


def frame(body):
    if isinstance(body, (dict, list)):
        body = json.dumps(body, separators=(",", ":"))
    if isinstance(body, str):
        body = body.encode()
    return struct.pack("<I", len(body)) + body


def seed(caller, launch, requests, connections):
    stdin = b"".join(r if isinstance(r, bytes) else frame(r) for r in requests)
    data = bytes([caller, launch]) + struct.pack("<H", len(stdin)) + stdin
    for action, reply in connections:
        raw = reply if isinstance(reply, bytes) else frame(reply)
        data += bytes([action]) + struct.pack("<I", len(raw))[:3] + raw
    return data


def ok(rid, result):
    return {"id": rid, "ok": True, "result": result, "v": 1}


STATUS = {"v": 1, "id": "s1", "type": "status"}
LIST = {"v": 1, "id": "m1", "type": "list_matches", "origin": "https://example.com"}
FILL = {"v": 1, "id": "g1", "type": "get_fill", "entry_id": "s1r2",
        "origin": "https://example.com", "allow_related": True}
COPY = {"v": 1, "id": "c1", "type": "copy", "entry_id": "e1", "field": "password",
        "origin": "https://login.example.com"}
OPEN = {"v": 1, "id": "o1", "type": "open_app"}

SEEDS = {
    "status_relayed": seed(0, 0, [STATUS], [(0, ok("s1", {"app": "running", "state": "unlocked"}))]),
    "firefox_list": seed(1, 0, [LIST], [(0, ok("m1", {"matches": [{"id": "e1", "title": "A"}]}))]),
    "fill_with_password": seed(0, 0, [FILL], [(0, '{"id":"g1","ok":true,"result":{"password":"p\\"\\u00e4\\ud83d\\ude00","username":"u"},"v":1}')]),
    "wrong_id_and_version": seed(0, 0, [STATUS, LIST], [(0, ok("x", {})), (0, '{"id":"m1","ok":true,"v":1.0}')]),
    "refusal_id_null": seed(0, 0, [COPY], [(0, {"error": {"code": "not_allowed", "message": "no"}, "id": None, "ok": False, "v": 1})]),
    "closed_then_refused": seed(0, 0, [STATUS, LIST, FILL], [(1, b""), (2, b"")]),
    "oversized_reply_length": seed(0, 0, [STATUS], [(0, struct.pack("<I", 65537) + b"{}")]),
    "cut_short_reply": seed(0, 0, [LIST], [(0, struct.pack("<I", 40) + b'{"id":"m1"')]),
    "open_app_works": seed(0, 1, [OPEN, STATUS], [(0, ok("s1", {}))]),
    "open_app_fails": seed(1, 0, [OPEN], []),
    "not_allowed": seed(2, 1, [STATUS, OPEN], [(0, ok("s1", {}))]),
    "no_caller": seed(3, 1, [LIST], []),
    "bad_frames": seed(0, 0, [frame("{nope"), frame(""), frame([]), struct.pack("<I", 8193)], []),
    "truncated_request": seed(0, 0, [struct.pack("<I", 30) + b'{"v":1'], []),
    "numbers_beyond_double": seed(0, 0, ['{"v":-1e400,"id":"h1","type":"status"}', '{"v":1,"id":"h2","type":"status","x":[1e400,-9.5e999]}', STATUS], [(0, ok("s1", {}))]),
    "nested_reply": seed(0, 0, [STATUS], [(0, ' {"v":1,"result":[[{"a":[1,-2.5e3,true,null]}],{}],"id":"\\u0073\\u0031"} ')]),
}



def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
