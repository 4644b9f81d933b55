#!/usr/bin/python3
"""Writes the page tests' workbooks and CSV files (run with Debian's /usr/bin/python3)."""
import csv
import os

import openpyxl
from openpyxl.workbook.protection import WorkbookProtection

HERE = os.path.dirname(os.path.abspath(__file__))
XSS = '<img src=x onerror="window.__xss=1">'


LOGINS = [
    ['Mail', 'mail.example.com', 'alice', 'mail-secret-1', 'work account'],
    ['Bank', 'bank.example.com', 'alice.b', 'bank-secret-2', 'card PIN elsewhere'],
    ['Shop', 'shop.example.com', 'al', 'shop-secret-3', ''],
    ['Library card', '', '1234567', 'lib-secret-4', 'no website'],
    [XSS, 'xss.example.com', 'mallory', 'xss-secret-5', XSS],
]


def logins_xlsx(name='logins.xlsx', extra_rows=(), protected=False, logins=LOGINS):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = 'Logins'
    sheet.append(['My passwords'])
    sheet.append(['Name', 'Website', 'Username', 'Password', XSS])
    for row in logins:
        sheet.append(row)
    for row in extra_rows:
        sheet.append(row)
    other = book.create_sheet('Old')
    other.append(['Nothing', 'here'])
    if protected:
        # Excel's Protect Sheet and Protect Workbook: editing protection, not encryption.
        sheet.protection.sheet = True
        book.security = WorkbookProtection(lockStructure=True)
    book.save(os.path.join(HERE, name))


def import_csv():
    rows = [['Title', 'URL', 'Login', 'Password', 'Notes']]
    for i in range(1, 13):
        rows.append([f'Site {i:02d}', f'site{i:02d}.example.org', f'user{i:02d}', f'pw-{i:02d}-secret', ''])
    with open(os.path.join(HERE, 'import12.csv'), 'w', newline='', encoding='utf-8') as out:
        csv.writer(out).writerows(rows)


logins_xlsx()
logins_xlsx('logins_changed.xlsx', [['News', 'news.example.com', 'alice', 'news-secret-6', 'added later']])
logins_xlsx('logins_protected.xlsx', protected=True)
logins_xlsx('logins_moved.xlsx', logins=[['Cloud', 'cloud.example.com', 'alice', 'cloud-secret-7', '']] + LOGINS)
logins_xlsx('logins_renamed.xlsx', logins=[LOGINS[0], ['Bank', 'bank.example.com', 'alice.c', 'bank-secret-2', ''], *LOGINS[2:]])
logins_xlsx('one_login.xlsx', logins=LOGINS[:1])
import_csv()
