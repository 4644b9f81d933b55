"""Writes logins.xlsx; make_encrypted.js then encrypts it into logins_encrypted.xlsx.

    /usr/bin/python3 testdata/spreadsheet/make_fixtures.py
    NODE_PATH=/path/to/node_modules node testdata/spreadsheet/make_encrypted.js
"""
import os

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))

book = openpyxl.Workbook()
logins = book.active
logins.title = "Logins"
for row in [
    ["Name", "Website", "Username", "Password", "Notes"],
    ["Bank", "https://bank.example.com", "alice", "bank-pass-1", None],
    ["Mail", "mail.example.org", "alice@example.org", "mail-pass-2", "personal"],
]:
    logins.append(row)
book.create_sheet("Other").append(["Something"])
book.save(os.path.join(HERE, "logins.xlsx"))
