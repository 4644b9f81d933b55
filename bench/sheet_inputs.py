#!/usr/bin/python3
"""Inputs and reference timings for bench/sheet_bench.cpp (Debian's /usr/bin/python3 with
python3-xlsxwriter, python3-xlwt, python3-openpyxl and python3-xlrd).

    sheet_inputs.py make DIR   writes logins.xlsx, logins.xls (50,000 rows x 10 columns of
                               text, shared strings) and logins.csv (about 50 MB) into DIR
    sheet_inputs.py headed DIR writes headed.xlsx: a heading row and 49,999 logins of 10
                               columns (shared strings), for bench/app_sheet_bench.cpp
    sheet_inputs.py time DIR [KIND]
                               reads them with openpyxl (read-only), xlrd and the csv module
                               and prints one line per file: name, best wall-clock and best
                               processor seconds of three;
                               KIND (xlsx, xls or csv) times that file alone"""

import csv
import os
import sys
import time

ROWS = 50_000
COLUMNS = 10


def text(r, c):
    return f"user{r:05d}.col{c}@example.com"


def make(folder):
    import xlsxwriter
    import xlwt

    os.makedirs(folder, exist_ok=True)
    book = xlsxwriter.Workbook(os.path.join(folder, "logins.xlsx"))
    sheet = book.add_worksheet("Logins")
    for r in range(ROWS):
        for c in range(COLUMNS):
            sheet.write_string(r, c, text(r, c))
    book.close()

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Logins")
    for r in range(ROWS):
        row = sheet.row(r)
        for c in range(COLUMNS):
            row.write(c, text(r, c))
        if r % 1000 == 0:
            sheet.flush_row_data()
    book.save(os.path.join(folder, "logins.xls"))

    # About 50 MB: 50,000 records of 10 fields of about 100 characters.
    with open(os.path.join(folder, "logins.csv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        for r in range(ROWS):
            writer.writerow([text(r, c) + "x" * 73 for c in range(COLUMNS)])


HEADINGS = ["Title", "Website", "Username", "Password", "Notes", "Email", "Group", "Created",
            "Question", "Answer"]


def headed_text(r, c):
    """Row r of a login list; the rows cycle through 20,000 sites and users, so a vault of
    logins "user<i>" at "www.site<i>.example" holds some of them and the list repeats itself."""
    n = r % 20_000
    return (f"Account {r:05d}", f"https://site{n}.example/login", f"user{n}@example.org",
            f"pw-{r:05d}-secret-{c}", f"Security note for row {r:05d}", f"mail{r:05d}@example.net",
            f"Group {r % 40}", "2026-01-02", "First pet's name?", f"answer{r:05d}")[c]


def headed(folder):
    import xlsxwriter

    os.makedirs(folder, exist_ok=True)
    book = xlsxwriter.Workbook(os.path.join(folder, "headed.xlsx"))
    sheet = book.add_worksheet("Logins")
    for c, heading in enumerate(HEADINGS):
        sheet.write_string(0, c, heading)
    for r in range(1, ROWS):
        for c in range(COLUMNS):
            sheet.write_string(r, c, headed_text(r, c))
    book.close()


def best_of_three(read):
    """Best wall-clock and best processor seconds of three runs."""
    wall = cpu = None
    for _ in range(3):
        start, start_cpu = time.perf_counter(), time.process_time()
        read()
        elapsed, elapsed_cpu = time.perf_counter() - start, time.process_time() - start_cpu
        wall = elapsed if wall is None else min(wall, elapsed)
        cpu = elapsed_cpu if cpu is None else min(cpu, elapsed_cpu)
    return wall, cpu


def timings(folder, only=None):
    import openpyxl
    import xlrd

    def read_xlsx():
        book = openpyxl.load_workbook(os.path.join(folder, "logins.xlsx"), read_only=True)
        for sheet in book.worksheets:
            for _ in sheet.iter_rows(values_only=True):
                pass
        book.close()

    def read_xls():
        book = xlrd.open_workbook(os.path.join(folder, "logins.xls"))
        for sheet in book.sheets():
            for r in range(sheet.nrows):
                sheet.row_values(r)

    def read_csv():
        with open(os.path.join(folder, "logins.csv"), newline="", encoding="utf-8") as f:
            for _ in csv.reader(f):
                pass

    for kind, reader, read in (("xlsx", "openpyxl", read_xlsx), ("xls", "xlrd", read_xls),
                               ("csv", "python-csv", read_csv)):
        if only in (None, kind):
            print(kind, reader, *best_of_three(read), flush=True)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("make", "headed", "time"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "headed":
        headed(sys.argv[2])
    else:
        timings(*sys.argv[2:])
