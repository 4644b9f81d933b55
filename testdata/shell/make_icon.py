#!/usr/bin/env python3
"""Writes icon-32.png: a 32x32 RGBA test icon (a blue square with a white ring), with the
standard library only, so that the shell's tests have an application icon to load."""
import struct
import zlib
from pathlib import Path


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


size = 32
rows = bytearray()
for y in range(size):
    rows.append(0)  # no filter
    for x in range(size):
        distance = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        if 9 <= distance <= 12:
            rows += bytes((255, 255, 255, 255))
        else:
            rows += bytes((40, 90, 200, 255))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
       + chunk(b"IEND", b""))
Path(__file__).with_name("icon-32.png").write_bytes(png)
