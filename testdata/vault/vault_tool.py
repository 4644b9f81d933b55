#!/usr/bin/python3
"""An independent computation of the vault file format, for test fixtures and checks.

It uses Debian's python3-argon2 (Argon2id) and python3-nacl (XChaCha20-Poly1305) and none of
Ashvelins's code.

    vault_tool.py make DIR            write the fixtures described in README.md into DIR
    vault_tool.py open FILE PASSWORD  decrypt FILE; print the payload JSON without its padding
"""

import base64
import json
import struct
import sys
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import (
    crypto_aead_xchacha20poly1305_ietf_decrypt,
    crypto_aead_xchacha20poly1305_ietf_encrypt,
)


def header_bytes(salt, memory_kib, iterations, parallelism):
    return (
        b"ASHVELINS-VAULT\x00"
        + struct.pack(">H", 1)
        + b"argon2id\x00"
        + struct.pack(">IIII", 19, memory_kib, iterations, parallelism)
        + bytes([len(salt)])
        + salt
    )


def derive(password, salt, memory_kib, iterations, parallelism):
    secret = unicodedata.normalize("NFC", password).encode("utf-8")
    return hash_secret_raw(secret, salt, time_cost=iterations, memory_cost=memory_kib,
                           parallelism=parallelism, hash_len=32, type=Type.ID, version=19)


def pad(plain):
    blocks = max(1, -(-len(plain) // 4096))
    return plain + b" " * (blocks * 4096 - len(plain))


def write_vault(password, kdf, salt, data_key, wrap_nonce, payload_nonce, payload_json):
    memory_kib, iterations, parallelism = kdf
    header = header_bytes(salt, memory_kib, iterations, parallelism)
    kek = derive(password, salt, memory_kib, iterations, parallelism)
    wrapped = crypto_aead_xchacha20poly1305_ietf_encrypt(data_key, header + b"key-wrap",
                                                          wrap_nonce, kek)
    ciphertext = crypto_aead_xchacha20poly1305_ietf_encrypt(
        pad(payload_json), header + b"payload" + wrap_nonce, payload_nonce, data_key)
    b64 = lambda raw: base64.b64encode(raw).decode("ascii")
    record = {
        "format": "ashvelins-vault",
        "version": 1,
        "kdf": {"alg": "argon2id", "version": 19, "memory_kib": memory_kib,
                "iterations": iterations, "parallelism": parallelism, "salt": b64(salt)},
        "key_wrap": {"alg": "xchacha20poly1305", "nonce": b64(wrap_nonce),
                     "ciphertext": b64(wrapped)},
        "payload": {"alg": "xchacha20poly1305", "nonce": b64(payload_nonce),
                    "ciphertext": b64(ciphertext)},
    }
    return (json.dumps(record, indent=2) + "\n").encode("ascii")


def open_vault(file_bytes, password):
    record = json.loads(file_bytes)
    kdf = record["kdf"]
    salt = base64.b64decode(kdf["salt"], validate=True)
    costs = (kdf["memory_kib"], kdf["iterations"], kdf["parallelism"])
    header = header_bytes(salt, *costs)
    kek = derive(password, salt, *costs)
    wrap_nonce = base64.b64decode(record["key_wrap"]["nonce"], validate=True)
    data_key = crypto_aead_xchacha20poly1305_ietf_decrypt(
        base64.b64decode(record["key_wrap"]["ciphertext"], validate=True), header + b"key-wrap",
        wrap_nonce, kek)
    plain = crypto_aead_xchacha20poly1305_ietf_decrypt(
        base64.b64decode(record["payload"]["ciphertext"], validate=True),
        header + b"payload" + wrap_nonce,
        base64.b64decode(record["payload"]["nonce"], validate=True), data_key)
    return plain.rstrip(b" ")


def counting(start, length):
    return bytes((start + i) & 0xFF for i in range(length))


# Fixture 1: written exactly as Ashvelins writes, so the test compares bytes. The random
# values are drawn by Ashvelins in this order: data key, salt, key-wrap nonce, payload nonce.
BYTES_PASSWORD = "correct horse battery staple"
BYTES_KDF = (19456, 2, 4)
BYTES_DATA_KEY = counting(0x00, 32)
BYTES_SALT = counting(0x40, 16)
BYTES_WRAP_NONCE = counting(0x60, 24)
BYTES_PAYLOAD_NONCE = counting(0x80, 24)
BYTES_DATA = {
    "entries": [
        {
            "id": "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
            "title": "Bank \"Ünïcode\" ✓",
            "websites": ["https://bank.example/login", "bank.example"],
            "username": "anna",
            "password": "p\\ss\t\"word\x01€😀\x7f",
            "notes": "line one\nline two\r\n/slash\b\f",
            "created": "2026-01-02T03:04:05Z",
            "modified": "2026-01-03T03:04:05Z",
        },
        {
            "id": "00000000-0000-4000-8000-000000000000",
            "title": "",
            "websites": [],
            "username": "",
            "password": "",
            "notes": "",
            "created": "2026-01-02T03:04:05Z",
            "modified": "2026-01-02T03:04:05Z",
        },
    ],
    "saved": "2026-02-03T04:05:06Z",
}

# Fixture 2: a 64-byte salt, a non-ASCII password (composed here), costs other than the
# defaults, and a payload that is not laid out as Ashvelins writes it: pretty-printed, sorted
# members, every non-ASCII character as a \u escape (surrogate pairs for emoji), optional
# members left out, and over 4096 bytes long.
UNICODE_PASSWORD = "Pässwörd für Ünïcode"
UNICODE_KDF = (19456, 3, 2)


def unicode_data():
    entries = []
    for i in range(40):
        entry = {
            "id": "entry-%02d" % i,
            "title": "Entry %d 😀 ü" % i,
            "created": "2026-01-02T03:04:05Z",
            "modified": "2026-01-02T03:04:05Z",
        }
        if i % 2 == 0:
            entry["websites"] = ["https://site%d.example/" % i]
            entry["username"] = "user%d" % i
            entry["password"] = "pw-%d-€" % i
            entry["notes"] = "note %d\n" % i * 3
        entries.append(entry)
    return {"entries": entries}


def make(directory):
    payload = json.dumps(BYTES_DATA, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    with open(directory + "/interop_exact.ashvelins", "wb") as out:
        out.write(write_vault(BYTES_PASSWORD, BYTES_KDF, BYTES_SALT, BYTES_DATA_KEY,
                              BYTES_WRAP_NONCE, BYTES_PAYLOAD_NONCE, payload))
    payload = json.dumps(unicode_data(), indent=1, sort_keys=True, ensure_ascii=True).encode("ascii")
    with open(directory + "/interop_salt64_unicode.ashvelins", "wb") as out:
        out.write(write_vault(UNICODE_PASSWORD, UNICODE_KDF, counting(0xA0, 64), counting(0x10, 32),
                              counting(0x30, 24), counting(0x50, 24), payload))


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
    elif len(argv) == 4 and argv[1] == "open":
        with open(argv[2], "rb") as source:
            sys.stdout.buffer.write(open_vault(source.read(), argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
