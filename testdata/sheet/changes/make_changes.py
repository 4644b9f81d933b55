#!/usr/bin/python3
"""Writes the workbooks of this folder: one small login list saved by three writers, and the
versions of it that a user makes by editing the file after Ashvelins has read it. Run with
Debian's /usr/bin/python3 (python3-openpyxl, python3-xlsxwriter, python3-xlwt):

    /usr/bin/python3 testdata/sheet/changes/make_changes.py

Then make_encrypted.js writes the password-encrypted copies (see README.md)."""

import os

import openpyxl
import xlsxwriter
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))

HEADINGS = ["Title", "Website", "Username", "Password", "Notes"]
ROWS = [
    ["GitHub", "https://github.com", "ada", "gh-Secret-1", "work account"],
    ["Bank", "https://bank.example", "ada.l", "b@nk pass, with comma", ""],
    ["Mail", "mail.example.org", "ada@example.org", "m41l", "first line\nsecond line"],
    ["Shop", "https://shop.example/login", "ada", "sh0p", ""],
    ["", "https://www.example.net", "bob", "  spaced  ", ""],
]


def base():
    return [list(HEADINGS)] + [list(row) for row in ROWS]


def cell_edited():
    rows = base()
    rows[1][3] = "gh-Secret-2"
    return rows


def row_added():
    return base() + [["Forum", "https://forum.example", "ada", "f0rum", "added later"]]


def heading_renamed():
    rows = base()
    rows[0][3] = "Passphrase"
    return rows


def heading_moved():
    # A title line typed above the headings pushes them down one row.
    return [["My logins"]] + base()


VERSIONS = {
    "base": base,
    "cell_edited": cell_edited,
    "row_added": row_added,
    "heading_renamed": heading_renamed,
    "heading_moved": heading_moved,
}


def write_openpyxl(name, rows):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Logins"
    for row in rows:
        sheet.append(row)
    book.create_sheet("Other").append(["not", "logins"])
    book.save(os.path.join(HERE, name))


def write_xlsxwriter(name, rows):
    book = xlsxwriter.Workbook(os.path.join(HERE, name))
    sheet = book.add_worksheet("Logins")
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            if text:
                sheet.write_string(r, c, text)
    book.add_worksheet("Other").write_string(0, 0, "not logins")
    book.close()


def write_xlwt(name, rows):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Logins")
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            if text:
                sheet.write(r, c, text)
    book.add_sheet("Other").write(0, 0, "not logins")
    book.save(os.path.join(HERE, name))


WRITERS = {
    "openpyxl": (write_openpyxl, "xlsx"),
    "xlsxwriter": (write_xlsxwriter, "xlsx"),
    "xlwt": (write_xlwt, "xls"),
}

if __name__ == "__main__":
    for writer, (write, extension) in WRITERS.items():
        for version, rows in VERSIONS.items():
            name = f"{writer}_{version}.{extension}"
            write(name, rows())
            print(name)
