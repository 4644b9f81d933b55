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


def fit(text, length):
    """The text repeated and cut to exactly `length` characters."""
    return (text * (length // len(text) + 1))[:length]


# What one cell can hold in a real workbook: a 300-character name, a 140-character sign-in
# address, right-to-left and other non-ASCII text, and a 300-character heading; 20 logins in
# all, so that the wizard's pages are longer than the window.
LONG_NAME = fit('Family streaming plan shared with the grandparents, renewed every spring; ', 300)
LONG_SITE = ('https://login.example-bank.com/oauth2/v2.0/authorize?client_id=7f3c9a12-4be8-4d21'
             '&response_type=code&redirect_uri=https%3A%2F%2Fapp.example-bank.com%2Fcb&state=x')[:140]
LONG_HEADING = fit('Answers to the questions asked on the phone: first pet, first school, street of the '
                   'house we grew up in; ', 299) + '…'
RTL_NAME = 'חשבון הבנק של המשפחה – כניסה לאזור האישי באתר הבנק ולחשבון החיסכון'
ARABIC_USER = 'المستخدم الرئيسي للحساب العائلي في البنك'
LONG_LOGINS = [
    [LONG_NAME, 'stream.example.com', 'grandma.and.grandpa', 'stream-secret-1', 'shared'],
    ['Bank sign-in', LONG_SITE, 'alice.b', 'bank-secret-2', 'the address the bank mailed'],
    [RTL_NAME, 'bank.example.co.il', ARABIC_USER, 'rtl-secret-3', 'הערות: הקוד הסודי נמצא במגירה העליונה'],
    ['Zürich Straßenbahn – Jahresabo für Großeltern · 日本語のアカウント名', 'zvv.example.ch',
     'jürgen.groß@example.de', 'umlaut-secret-4', 'Ölkännchen, Çalışma, Ångström'],
] + [[f'Site {i:02d}', f'site{i:02d}.example.org', f'user{i:02d}', f'site-secret-{i:02d}', '']
     for i in range(5, 21)]


def long_values_xlsx():
    assert len(LONG_NAME) == 300 and len(LONG_SITE) == 140 and len(LONG_HEADING) == 300
    assert LONG_NAME == LONG_NAME.strip() and LONG_HEADING == LONG_HEADING.strip()
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = 'Logins'
    sheet.append(['Name', 'Website', 'Username', 'Password', 'Notes', LONG_HEADING])
    for row in LONG_LOGINS:
        sheet.append(row + ['asked on the phone'])
    book.save(os.path.join(HERE, 'logins_long.xlsx'))


logins_xlsx()
logins_xlsx('logins_changed.xlsx', [['News', 'news.example.com', 'alice', 'news-secret-6', 'added later']])
logins_xlsx('logins_protected.xlsx', protected=True)
logins_xlsx('logins_moved.xlsx', logins=[['Cloud', 'cloud.example.com', 'alice', 'cloud-secret-7', '']] + LOGINS)
logins_xlsx('logins_renamed.xlsx', logins=[LOGINS[0], ['Bank', 'bank.example.com', 'alice.c', 'bank-secret-2', ''], *LOGINS[2:]])
logins_xlsx('one_login.xlsx', logins=LOGINS[:1])
import_csv()
long_values_xlsx()
