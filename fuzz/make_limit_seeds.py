#!/usr/bin/python3
"""Writes the seeds that hold each fuzz target's inputs at and just past the size limits it
guards, as corpus/<target>/limit_*. libFuzzer raises the length of what it tries slowly from
its longest seed, so that a run of minutes never reaches a limit of 8 or 64 KiB by itself.
Seeds of more than 128 KiB (at the 1 MiB limits) are not kept: --large FOLDER writes them into
FOLDER/<target>/, and scripts/fuzz.sh runs each of them once before fuzzing, as a fixed input
(in a corpus every mutation of one would cost as much as a hundred smaller runs).

With --check it writes nothing and fails when a limit seed is missing, left over or differs
from what this script makes (a limit in the code changed: run it again), or when any seed of any
target is longer than the -max_len of fuzz/options/<target>.options (libFuzzer would cut it
short, and the edge would be lost). scripts/fuzz.sh runs the check before every run.

The limits are read from the code that sets them.
Run: /usr/bin/python3 fuzz/make_limit_seeds.py [--check | --large FOLDER]
"""
import glob
import json
import os
import re
import struct
import sys
import zipfile
import io

import make_native_host_corpus as native_host

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
OPTIONS = os.path.join(HERE, "options")


def constant(path, name):
    """The integer a C++ constant `name` is set to in `path`: a number or a power of two."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as source:
        text = source.read()
    found = re.search(name + r"\s*=\s*([\d']+)(?:\s*<<\s*(\d+))?\s*;", text)
    if not found:
        sys.exit(f"make_limit_seeds: no {name} in {path}")
    value = int(found.group(1).replace("'", ""))
    return value << int(found.group(2)) if found.group(2) else value


REQUEST_LIMIT = constant("core/protocol.hpp", "request_limit")
ENVELOPE_LIMIT = constant("core/protocol.hpp", "envelope_limit")
REPLY_LIMIT = constant("core/protocol.hpp", "reply_limit")
ADDRESS_LIMIT = constant("core/matching.cpp", "max_address_bytes")
XML_NAME_LIMIT = constant("core/sheet_xml_scan.cpp", "max_name")
XML_DEPTH_LIMIT = constant("core/sheet_xml_scan.cpp", "max_depth")
XML_ATTRIBUTE_LIMIT = constant("core/sheet_xml_scan.cpp", "max_attributes")
XML_DIGITS_LIMIT = constant("core/sheet_xml_scan.cpp", "max_digits")
MANIFEST_LIMIT = constant("update/manifest.hpp", "max_manifest_size")
INFO_LIMIT = constant("core/offcrypto_internal.hpp", "encryption_info_limit")
DESCRIPTOR_LIMIT = INFO_LIMIT - 8  # after the stream's header
ZIP_ENTRIES_LIMIT = constant("core/sheet.hpp", "max_zip_entries")
COLUMNS_LIMIT = constant("core/sheet.hpp", "max_columns")
RATED_CHARACTERS = constant("core/strength.hpp", "rated_characters")

# Seeds longer than this are not kept in the repository: scripts/fuzz.sh has them made afresh
# for each run (--large) and runs them once.
COMMITTED_LIMIT = 1 << 17


def largest_xml_piece():
    with open(os.path.join(HERE, "sheet_xml_fuzz.cpp"), encoding="utf-8") as source:
        pieces = re.search(r"pieces\[\] = \{([\d, ]+)\}", source.read()).group(1).split(",")
    return len(pieces) - 1, int(pieces[-1])


def padded(text, size):
    """The JSON object `text` with spaces before its closing brace, `size` bytes long."""
    data = text.encode()
    if len(data) > size:
        sys.exit(f"make_limit_seeds: {text[:40]}... is longer than {size}")
    return data[:-1] + b" " * (size - len(data)) + data[-1:]


def reply_of(size):
    """A compact success reply to request "s1" of exactly `size` bytes, with escapes, numbers
    beyond a double and a long text, as the application could write it."""
    head = ('{"id":"s1","ok":true,"result":{"n":[-0,2.5e-3,1e400,-1e400,' + "9" * 400 +
            '],"title":"Caf\\u00e9 \\ud83d\\ude00 \\"q\\"","pad":"')
    tail = '"},"v":1}'
    filler = size - len(head.encode()) - len(tail.encode())
    return (head + "x" * filler + tail).encode()


STATUS = {"v": 1, "id": "s1", "type": "status"}
STATUS_TEXT = json.dumps(STATUS, separators=(",", ":"))
ENVELOPE = ('{"caller":{"browser":"chrome","extension":'
            '"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},'
            '"request":' + STATUS_TEXT + ',"v":1}')


def sheet_part(size):
    """A worksheet part of exactly `size` bytes: rows of numbers and inline texts."""
    head = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns='
            '"http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
    tail = "</sheetData></worksheet>"

    def row(n):
        return (f'<row r="{n}"><c r="A{n}"><v>{n * 7}</v></c><c r="B{n}" t="inlineStr">'
                f'<is><t>user{n}@example.com &amp; caf\u00e9</t></is></c></row>\n')

    def last(n, text):
        return f'<row r="{n}"><c r="A{n}" t="inlineStr"><is><t>{text}</t></is></c></row>'

    part = head
    number = 1
    while len((part + row(number) + last(number + 1, "") + tail).encode()) <= size:
        part += row(number)
        number += 1
    filler = size - len((part + last(number, "") + tail).encode())
    return (part + last(number, "z" * filler) + tail).encode()


def sheet_scanner_edges():
    """Children at and just past each of the scanner's own limits (the length of a name, the
    depth, the number of attributes, the digits of a character reference): past one it hands
    the child to libxml2."""
    head = ('<?xml version="1.0"?><worksheet xmlns='
            '"http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
    tail = "</sheetData></worksheet>"
    seeds = {}
    for extra in (0, 1):
        name = "n" * (XML_NAME_LIMIT + extra)
        depth = XML_DEPTH_LIMIT + extra - 1  # inside the row, which counts
        attributes = " ".join(f'a{i}="{i}"' for i in range(XML_ATTRIBUTE_LIMIT + extra))
        digits = XML_DIGITS_LIMIT + extra
        child = (f'<row r="1"><{name}>x</{name}></row>'
                 f'<row r="2">{"<x>" * depth}y{"</x>" * depth}</row>'
                 f'<row r="3" {attributes}/>'
                 f'<row r="4"><c t="inlineStr"><is><t>&#{"65".zfill(digits)};'
                 f'&#x{"41".zfill(digits)};</t></is></c></row>')
        seeds[f"limit_scanner_{'past' if extra else 'at'}"] = bytes([0, 0]) + \
            (head + child + tail).encode()
    return seeds


def seeds():
    """Every limit seed, by target and file name."""
    index, piece = largest_xml_piece()
    frame = native_host.frame

    def status(size):
        return padded(STATUS_TEXT, size)

    def envelope(size):
        return padded(ENVELOPE, size)

    return {
        "protocol_fuzz": {
            f"limit_request_{REQUEST_LIMIT}": status(REQUEST_LIMIT),
            f"limit_request_{REQUEST_LIMIT + 1}": status(REQUEST_LIMIT + 1),
            f"limit_envelope_{ENVELOPE_LIMIT}": envelope(ENVELOPE_LIMIT),
            f"limit_envelope_{ENVELOPE_LIMIT + 1}": envelope(ENVELOPE_LIMIT + 1),
        },
        # The first byte says the peer is trusted; the rest is one frame.
        "ipc_server_fuzz": {
            f"limit_envelope_{ENVELOPE_LIMIT}": b"\x01" + frame(envelope(ENVELOPE_LIMIT)),
            f"limit_envelope_{ENVELOPE_LIMIT + 1}": b"\x01" + frame(envelope(ENVELOPE_LIMIT + 1)),
        },
        "native_host_fuzz": {
            f"limit_requests_{REQUEST_LIMIT}_{REQUEST_LIMIT + 1}": native_host.seed(
                0, 0, [frame(status(REQUEST_LIMIT)), frame(status(REQUEST_LIMIT + 1))],
                [(0, native_host.ok("s1", {"app": "running"}))]),
            f"limit_reply_{REPLY_LIMIT}": native_host.seed(
                0, 0, [STATUS], [(0, frame(reply_of(REPLY_LIMIT)))]),
            f"limit_reply_{REPLY_LIMIT + 1}": native_host.seed(
                0, 0, [STATUS], [(0, frame(reply_of(REPLY_LIMIT + 1)))]),
        },
        # Texts as long as the largest reply the host reads, and one byte more.
        "json_cursor_fuzz": {
            f"limit_reply_{REPLY_LIMIT}.json": reply_of(REPLY_LIMIT),
            f"limit_reply_{REPLY_LIMIT + 1}.json": reply_of(REPLY_LIMIT + 1),
        },
        # The first byte picks the largest piece: a part that fills one, and one just past it.
        "sheet_xml_fuzz": {
            f"limit_piece_{piece}": bytes([index, 0]) + sheet_part(piece),
            f"limit_piece_{piece + 1}": bytes([index, 0]) + sheet_part(piece + 1),
            **sheet_scanner_edges(),
        },
        "url_fuzz": {
            f"limit_address_{ADDRESS_LIMIT}": address(ADDRESS_LIMIT),
            f"limit_address_{ADDRESS_LIMIT + 1}": address(ADDRESS_LIMIT + 1),
        },
        # The first byte picks the manifest parser.
        "update_parsers_fuzz": {
            f"limit_manifest_{MANIFEST_LIMIT}": b"\x00" + manifest(MANIFEST_LIMIT),
            f"limit_manifest_{MANIFEST_LIMIT + 1}": b"\x00" + manifest(MANIFEST_LIMIT + 1),
        },
        # The longest descriptor an EncryptionInfo stream holds after its 8-byte header, and
        # one byte longer.
        "offcrypto_descriptor_fuzz": {
            f"limit_descriptor_{DESCRIPTOR_LIMIT}": descriptor(DESCRIPTOR_LIMIT),
            f"limit_descriptor_{DESCRIPTOR_LIMIT + 1}": descriptor(DESCRIPTOR_LIMIT + 1),
        },
        # Compound files whose EncryptionInfo stream is as long as the readers take, and one
        # byte longer.
        "offcrypto_classify_fuzz": {
            f"limit_encryption_info_{INFO_LIMIT}": encrypted_workbook(INFO_LIMIT),
            f"limit_encryption_info_{INFO_LIMIT + 1}": encrypted_workbook(INFO_LIMIT + 1),
        },
        "offcrypto_decrypt_fuzz": {
            f"limit_encryption_info_{INFO_LIMIT}": encrypted_workbook(INFO_LIMIT),
            f"limit_encryption_info_{INFO_LIMIT + 1}": encrypted_workbook(INFO_LIMIT + 1),
        },
        # Packages of as many entries as a workbook may have, and one more; worksheets as
        # wide as one may be, and one column wider.
        "sheet_workbook_fuzz": {
            f"limit_entries_{ZIP_ENTRIES_LIMIT}.xlsx": workbook("", ZIP_ENTRIES_LIMIT),
            f"limit_entries_{ZIP_ENTRIES_LIMIT + 1}.xlsx": workbook("", ZIP_ENTRIES_LIMIT + 1),
            f"limit_columns_{COLUMNS_LIMIT}.xlsx": columns(COLUMNS_LIMIT),
            f"limit_columns_{COLUMNS_LIMIT + 1}.xlsx": columns(COLUMNS_LIMIT + 1),
        },
        # Passwords of as many characters as the meter rates, and one more, in characters of
        # one, two and four bytes.
        "strength_fuzz": {
            f"limit_characters_{n}_{len(c.encode())}_byte": password(n, c)
            for n in (RATED_CHARACTERS, RATED_CHARACTERS + 1) for c in ("a", "\u00e9", "\U0001F600")
        },
        # A page origin on the first line, a stored address on the second.
        "matching_fuzz": {
            f"limit_addresses_{ADDRESS_LIMIT}": origin(ADDRESS_LIMIT) + b"\n" +
            address(ADDRESS_LIMIT),
            f"limit_addresses_{ADDRESS_LIMIT + 1}": origin(ADDRESS_LIMIT + 1) + b"\n" +
            address(ADDRESS_LIMIT + 1),
        },
    }


def column_name(number):
    """The letters of column `number`, counted from 1 (A)."""
    name = ""
    while number:
        number, rest = divmod(number - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def workbook(cells, entries):
    """An .xlsx of one worksheet whose sheetData holds `cells`, with empty entries added until
    the package has `entries` of them; stored, with a fixed date, so that it is made byte for
    byte the same every time."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    relationships = "http://schemas.openxmlformats.org/package/2006/relationships"
    document = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml":
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/'
            'sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
            'worksheet+xml"/></Types>',
        "_rels/.rels":
            f'<Relationships xmlns="{relationships}"><Relationship Id="rId1" Type="{document}/'
            'officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<workbook xmlns="{main}" xmlns:r="{document}"><sheets><sheet name="Logins" '
            'sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            f'<Relationships xmlns="{relationships}"><Relationship Id="rId1" Type="{document}/'
            'worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml":
            f'<worksheet xmlns="{main}"><sheetData>{cells}</sheetData></worksheet>',
    }
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as package:
        names = list(parts) + [f"e/{i}" for i in range(entries - len(parts))]
        for name in names:
            package.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), parts.get(name, ""))
    return data.getvalue()


def columns(count):
    """A workbook whose first row fills `count` columns from A."""
    cells = "".join(f'<c r="{column_name(n)}1"><v>{n}</v></c>' for n in range(1, count + 1))
    return workbook(f'<row r="1">{cells}</row>', 5)


def password(characters, character):
    """A password of `characters` times `character` after a costly start (a l33t word, a
    sequence, a repeat, a date), `characters` characters in all."""
    start = "P@55w0rd!abcd1234qwerty19.12.2026"
    return (start + character * (characters - len(start))).encode()


def origin(size):
    """A page origin of exactly `size` bytes, of short labels."""
    prefix, suffix = "https://", "example.com"
    filler = size - len(prefix) - len(suffix)
    return (prefix + "b" * (filler % 2) + "a." * (filler // 2) + suffix).encode()


def address(size):
    """A stored web address of exactly `size` bytes: a host, a path and a query."""
    start = "https://login.example.com/sign-in?next="
    return (start + "p" * (size - len(start))).encode()


def manifest(size):
    """A release manifest of exactly `size` bytes, most of it its notes."""
    head = '{"version":"0.2.0","notes":"'
    tail = ('","pub_date":"2026-12-16T15:00:00Z","platforms":{"linux-x86_64":'
            '{"url":"https://example.com/ashvelins-0.2.0-linux-x86_64.tar.gz","signature":"c2ln"}}}')
    return (head + "Faster.\\n" * ((size - len(head) - len(tail)) // 9) + tail).encode().ljust(size)


def descriptor(size):
    """An agile encryption descriptor of exactly `size` bytes, as the fixtures have it, with a
    long salt in its key data."""
    with open(os.path.join(CORPUS, "offcrypto_descriptor_fuzz", "example_password.xml"),
              "rb") as source:
        data = source.read()
    at = data.index(b'saltValue="') + len(b'saltValue="')
    filler = size - len(data)
    return data[:at] + b"QUFB" * (filler // 4) + b"=" * (filler % 4) + data[at:]


def compound_file(streams):
    """A compound file (version 3, 512-byte sectors) holding `streams` (name: bytes, each of at
    least 4,096 bytes, so that none belongs in the mini stream) in its root storage."""
    sector = 512
    free, end, fat_mark, none = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
    counts = [-(-len(data) // sector) for data in streams.values()]
    fat_sectors = 1
    while fat_sectors * 128 < fat_sectors + 1 + sum(counts):
        fat_sectors += 1
    if fat_sectors > 109:
        sys.exit("make_limit_seeds: a compound file past the header's FAT list")
    fat = [fat_mark] * fat_sectors + [end]  # the FAT's own sectors, then one of directory
    starts = []
    for count in counts:
        starts.append(len(fat))
        fat += list(range(len(fat) + 1, len(fat) + count)) + [end]
    fat += [free] * (fat_sectors * 128 - len(fat))

    def entry(name, kind, left, right, child, start, size):
        encoded = (name + "\0").encode("utf-16-le") if name else b""
        return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, 1, left,
                                                       right, child) +
                bytes(36) + struct.pack("<IQ", start, size))

    names = list(streams)
    # A binary tree of the streams under the root: the first, then each next one to its right
    # (the names' order is by length first, and the callers give them in that order).
    directory = entry("Root Entry", 5, none, none, 1, end, 0)
    for i, name in enumerate(names):
        right = i + 2 if i + 1 < len(names) else none
        directory += entry(name, 2, none, right, none, starts[i], len(streams[name]))
    while len(directory) % sector:
        directory += entry("", 0, none, none, none, 0, 0)
    if len(directory) > sector:
        sys.exit("make_limit_seeds: more streams than one directory sector holds")
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + bytes(6) +
              struct.pack("<IIIIIIIII", 0, fat_sectors, fat_sectors, 0, 4096, end, 0, end, 0) +
              struct.pack("<109I", *(list(range(fat_sectors)) + [free] * (109 - fat_sectors))))
    body = struct.pack(f"<{len(fat)}I", *fat) + directory
    for data in streams.values():
        body += data + bytes(-len(data) % sector)
    return header + body


def encrypted_workbook(info_size):
    """A workbook encrypted with agile encryption as the fixtures have it, its EncryptionInfo
    stream `info_size` bytes long (white space before the descriptor's end tag), and a package
    of one segment that no password opens."""
    with open(os.path.join(CORPUS, "offcrypto_descriptor_fuzz", "agile_sha1_dash_name.xml"),
              "rb") as source:
        descriptor = source.read()
    info = struct.pack("<HHI", 4, 4, 0x40) + descriptor
    at = info.rindex(b"</encryption>")
    info = info[:at] + b" " * (info_size - len(info)) + info[at:]
    package = struct.pack("<Q", 4096) + bytes(range(256)) * 16
    return compound_file({"EncryptionInfo": info, "EncryptedPackage": package})


def max_len(target):
    with open(os.path.join(OPTIONS, target + ".options"), encoding="utf-8") as options:
        for line in options:
            found = re.match(r"\s*-max_len=(\d+)", line)
            if found:
                return int(found.group(1))
    sys.exit(f"make_limit_seeds: fuzz/options/{target}.options has no -max_len")


def committed(expected):
    return {target: {name: data for name, data in files.items() if len(data) <= COMMITTED_LIMIT}
            for target, files in expected.items()}


def large(expected):
    return {target: {name: data for name, data in files.items() if len(data) > COMMITTED_LIMIT}
            for target, files in expected.items()}


def stale(target, files):
    """The limit seeds of `target` that this script no longer makes (a limit moved)."""
    made = glob.glob(os.path.join(CORPUS, target, "limit_*"))
    return sorted(path for path in made if os.path.basename(path) not in files)


def check(expected):
    faults = []
    for target, files in large(expected).items():
        for name, data in files.items():
            if len(data) > max_len(target):
                faults.append(f"{target}: {name} has {len(data)} bytes, more than its "
                              f"-max_len={max_len(target)}")
    for target, files in committed(expected).items():
        for path in stale(target, files):
            faults.append(f"{target}: {os.path.basename(path)} is no longer at a limit")
        for name, data in files.items():
            path = os.path.join(CORPUS, target, name)
            if not os.path.exists(path):
                faults.append(f"{target}: {name} is missing")
                continue
            with open(path, "rb") as seed:
                if seed.read() != data:
                    faults.append(f"{target}: {name} differs from what this script makes")
    for folder in sorted(glob.glob(os.path.join(CORPUS, "*"))):
        target = os.path.basename(folder)
        limit = max_len(target)
        for path in sorted(glob.glob(os.path.join(folder, "*"))):
            if os.path.getsize(path) > limit:
                faults.append(f"{target}: {os.path.basename(path)} has "
                              f"{os.path.getsize(path)} bytes, more than its -max_len={limit}")
    for fault in faults:
        print("fuzz seeds: " + fault)
    if faults:
        print("fuzz seeds: run /usr/bin/python3 fuzz/make_limit_seeds.py, or raise -max_len")
        sys.exit(1)


def write(files_by_target, folder):
    for target, files in files_by_target.items():
        if not files:
            continue
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, target, name), "wb") as seed:
                seed.write(data)


def main():
    expected = seeds()
    if sys.argv[1:] == ["--check"]:
        check(expected)
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--large":
        write(large(expected), sys.argv[2])
        return
    if sys.argv[1:]:
        sys.exit("usage: make_limit_seeds.py [--check | --large FOLDER]")
    for target, files in committed(expected).items():
        for path in stale(target, files):
            os.remove(path)
    write(committed(expected), CORPUS)


if __name__ == "__main__":
    main()
