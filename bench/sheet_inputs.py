#!/usr/bin/python3
"""Inputs and reference timings for bench/sheet_bench.cpp (Debian's /usr/bin/python3 with
python3-xlsxwriter, python3-xlwt, python3-openpyxl and python3-xlrd).

    sheet_inputs.py make DIR   writes logins.xlsx, logins.xls (50,000 rows x 10 columns of
                               text, shared strings) and logins.csv (about 50 MB) into DIR,
                               and beside them varied.xlsx, varied.xls and varied.csv: the
                               same size of sheet from a seeded generator, with text in
                               several scripts, escaped characters, repeated values, numbers,
                               dates and times, booleans, empty cells, (xlsx) inline strings
                               and character references, (CSV) a byte-order mark; and
                               long.xlsx, long.xls and long.csv, whose bytes are mostly
                               long texts (see long_rows)
    sheet_inputs.py headed DIR writes headed.xlsx: a heading row and 49,999 logins of 10
                               columns (shared strings), for bench/app_sheet_bench.cpp
    sheet_inputs.py time DIR [KIND [SET]]
                               reads them with openpyxl (read-only), xlrd and the csv module
                               and prints one line per file: kind, reader, best wall-clock and
                               best processor seconds of three;
                               KIND (xlsx, xls or csv) times that kind alone, SET (logins,
                               varied or long) that set of inputs alone (all by default)
    sheet_inputs.py once DIR KIND SET
                               reads one file once and prints the page faults of the read,
                               the memory it added at its peak, the process's page faults
                               and its peak (KiB)"""

import csv
import datetime
import functools
import os
import random
import re
import sys
import time
import zipfile

ROWS = 50_000
COLUMNS = 10
# Written last by make; sheet_bench makes the inputs again when the folder holds another.
INPUTS_VERSION_FILE = "inputs-version"
INPUTS_VERSION = "3"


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

    make_varied(folder)
    make_long(folder)
    with open(os.path.join(folder, INPUTS_VERSION_FILE), "w", encoding="ascii") as f:
        f.write(INPUTS_VERSION)


# Varied cells: a login list as people keep it, drawn from a seeded generator so that no two
# rows look alike. Titles and notes in several scripts (one to four bytes a character) of
# varying length, some notes over several lines with characters that XML and CSV escape,
# passwords of any printable character, users and groups repeated from row to row (one shared
# string each), whole numbers small and large, fractional numbers of full precision, dates
# with times, booleans and empty cells, and texts that look like Excel's "_xHHHH_" escapes.
WORDS = ("Café", "Zürich", "Παράδειγμα", "λογαριασμός", "Пример", "входа", "東京", "銀行", "口座",
         "مثال", "حساب", "😀", "Smørrebrød", "naïve", "résumé", "Ĳssel", "ﬁnance", "बैंक",
         "Ελλάδα", "mail", "bank", "shop", "work", "home", "cloud", "Straße", "İstanbul",
         "Ångström")
PASSWORD_CHARACTERS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                       "!#$%&'()*+,-./:;<=>?@[]^_`{|}~\"\\ äöüß€£¥§")
FIRST_TIME = datetime.datetime(2015, 1, 1)


def varied_rows():
    """The rows of the varied set: ten values each, text, a number, a date and time, a boolean
    or None (an empty cell)."""
    rng = random.Random(20261217)
    domains = ("example.org", "exämple.de", "例え.jp", "mail.example")
    users = [f"{rng.choice(WORDS).lower()}.{i}@{rng.choice(domains)}" for i in range(3000)]
    groups = [f"{rng.choice(WORDS)} {i}" for i in range(40)]

    def words(low, high):
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high)))

    for r in range(ROWS):
        title = f"{words(1, 4)} {rng.randint(0, 10**6)}"
        site = (f"https://{rng.choice(('www.', '', 'login.', 'm.'))}site{rng.randint(0, 8000)}"
                f".example/{rng.choice(('login', 'auth/sign-in', 'account?x=1&y=2'))}")
        if rng.random() < 0.1:
            site += f", https://alt{r}.example"
        password = "".join(rng.choice(PASSWORD_CHARACTERS) for _ in range(rng.randint(8, 28)))
        kind = rng.random()
        if kind < 0.2:
            notes = ""
        elif kind < 0.6:
            notes = words(2, 20)
        else:
            lines = "\n".join(words(1, 6) for _ in range(rng.randint(2, 4)))
            notes = f"  {lines} < 5 & \"q\" > 2  "
        pin = rng.randint(-10**9, 10**12) if rng.random() < 0.5 else rng.randint(0, 9999)
        amount = rng.uniform(-1e6, 1e6)
        changed = FIRST_TIME + datetime.timedelta(seconds=rng.randint(0, 10 * 365 * 86400))
        flag = rng.random()
        last = (True if flag < 0.2 else False if flag < 0.4 else None if flag < 0.5 else
                f"code-{rng.randint(0, 10**8)}-Ω_x0041_")
        yield [title, site, rng.choice(users), password, notes, rng.choice(groups), pin, amount,
               changed, last]


def make_varied(folder):
    import xlsxwriter

    book = xlsxwriter.Workbook(os.path.join(folder, "varied.xlsx"))
    sheet = book.add_worksheet("Logins")
    date_format = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    for r, row in enumerate(varied_rows()):
        for c, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                sheet.write_datetime(r, c, value, date_format)
            elif isinstance(value, bool):
                sheet.write_boolean(r, c, value)
            elif isinstance(value, str):
                sheet.write_string(r, c, value)
            else:
                sheet.write_number(r, c, value)
    book.close()
    inline_and_references(os.path.join(folder, "varied.xlsx"))

    write_xls(varied_rows(), os.path.join(folder, "varied.xls"))

    # As Excel saves "CSV UTF-8": a byte-order mark and CRLF line ends.
    with open(os.path.join(folder, "varied.csv"), "w", newline="", encoding="utf-8-sig") as f:
        writer = csv.writer(f)
        for row in varied_rows():
            writer.writerow(["" if value is None else value for value in row])


def inline_and_references(path):
    """Rewrites the package as other producers write it: the last column as inline strings
    rather than shared ones, and some characters as numeric character references."""
    with zipfile.ZipFile(path) as package:
        parts = [(info, package.read(info)) for info in package.infolist()]
    strings = {}
    for info, data in parts:
        if info.filename == "xl/sharedStrings.xml":
            items = re.findall(rb"<si>(.*?)</si>", data, re.S)
            strings = dict(enumerate(items))
    last_column = chr(ord("A") + COLUMNS - 1).encode()

    def inline(match):
        return (b'<c r="' + match[1] + b'" t="inlineStr"><is>' + strings[int(match[2])] +
                b"</is></c>")

    def references(data):
        return data.replace("é".encode(), b"&#233;").replace("€".encode(), b"&#x20AC;")

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for info, data in parts:
            if info.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb'<c r="(' + last_column + rb'\d+)" t="s"><v>(\d+)</v></c>',
                              inline, data)
            if info.filename in ("xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"):
                data = references(data)
            package.writestr(info, data, zipfile.ZIP_DEFLATED)


# Long texts: most of the bytes in notes and comments rather than in the number of cells, as
# a list kept for years looks. Nine scripts and emoji, notes of up to twelve lines (45 % empty),
# tags (70 % empty), numbers, dates and booleans; a seed of its own.
LONG_WORDS = {
    "latin": ("account", "recovery", "Zugang", "contraseña", "sécurité", "naïve", "Straße",
              "Ångström", "İstanbul", "œuvre", "backup", "codes", "Wiederherstellung"),
    "greek": ("λογαριασμός", "ανάκτηση", "κωδικός", "Ελλάδα", "τράπεζα", "ασφάλεια"),
    "cyrillic": ("пароль", "восстановление", "аккаунт", "банк", "Москва", "резервный", "ключ"),
    "han": ("银行", "账户", "密码", "恢复", "邮箱", "安全", "备份", "東京", "口座"),
    "kana": ("パスワード", "アカウント", "ひらがな", "ログイン", "セキュリティ", "カタカナ"),
    "arabic": ("حساب", "كلمة", "المرور", "استعادة", "البنك", "مثال"),
    "hebrew": ("סיסמה", "חשבון", "שחזור", "בנק", "דוגמה"),
    "devanagari": ("बैंक", "खाता", "पासवर्ड", "सुरक्षा", "पुनर्प्राप्ति"),
    "hangul": ("비밀번호", "계정", "은행", "복구", "보안", "서울"),
}
LONG_EMOJI = ("😀", "🔑", "🏦", "✈️", "🇩🇪", "👍🏽", "🛡️", "📧")
LONG_SEED = 20261218


def long_rows():
    """The rows of the long-text set: ten values each (title, website, user, password, notes,
    tags, number, date, boolean, comment), None for an empty cell."""
    rng = random.Random(LONG_SEED)
    scripts = list(LONG_WORDS)

    def sentence(low, high):
        script = rng.choice(scripts)
        words = [rng.choice(LONG_WORDS[script] if rng.random() < 0.8 else LONG_WORDS["latin"])
                 for _ in range(rng.randint(low, high))]
        if rng.random() < 0.3:
            words.insert(rng.randrange(len(words) + 1), rng.choice(LONG_EMOJI))
        return " ".join(words)

    for r in range(ROWS):
        title = f"{sentence(1, 4)} {r}"
        site = f"https://{rng.choice(('www.', 'login.', ''))}site{rng.randint(0, 20000)}.example/"
        user = f"user{rng.randint(0, 40000)}@{rng.choice(('example.org', 'почта.рф', '例え.jp'))}"
        password = "".join(rng.choice(PASSWORD_CHARACTERS) for _ in range(rng.randint(12, 40)))
        notes = None
        if rng.random() >= 0.45:
            notes = "\n".join(sentence(2, 10) for _ in range(rng.randint(1, 12)))
        tags = None if rng.random() < 0.7 else ", ".join(sentence(1, 2) for _ in range(rng.randint(1, 4)))
        number = rng.randint(0, 10**9) if rng.random() < 0.5 else round(rng.uniform(-1e5, 1e5), 2)
        changed = FIRST_TIME + datetime.timedelta(seconds=rng.randint(0, 10 * 365 * 86400))
        flag = rng.random() < 0.5
        comment = sentence(4, 24)
        yield [title, site, user, password, notes, tags, number, changed, flag, comment]


def make_long(folder):
    import xlsxwriter

    rng = random.Random(LONG_SEED + 1)  # rich text and inline strings
    path = os.path.join(folder, "long.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Logins")
    date_format = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    bold = book.add_format({"bold": True})
    for r, row in enumerate(long_rows()):
        for c, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                sheet.write_datetime(r, c, value, date_format)
            elif isinstance(value, bool):
                sheet.write_boolean(r, c, value)
            elif isinstance(value, str):
                if c in (0, 9) and rng.random() < 0.05 and " " in value.strip():
                    head, tail = value.split(" ", 1)
                    sheet.write_rich_string(r, c, bold, head, " " + tail)
                else:
                    sheet.write_string(r, c, value)
            else:
                sheet.write_number(r, c, value)
    book.close()
    inline_strings(path, 0.4, rng)

    write_xls(long_rows(), os.path.join(folder, "long.xls"))

    # csv.writer ends records with CRLF and quotes the fields that hold line breaks.
    with open(os.path.join(folder, "long.csv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        for row in long_rows():
            writer.writerow(["" if value is None else value for value in row])


def write_xls(rows, path):
    """The rows as one sheet of an .xls workbook written by xlwt."""
    import xlwt

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Logins")
    date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for r, values in enumerate(rows):
        row = sheet.row(r)
        for c, value in enumerate(values):
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                row.write(c, value, date_style)
            elif isinstance(value, str):
                row.write(c, bmp_only(value))
            else:
                row.write(c, value)
        if r % 1000 == 0:
            sheet.flush_row_data()
    book.save(path)


def bmp_only(text):
    """xlwt sizes strings in code points rather than UTF-16 units: characters beyond U+FFFF
    would make a broken file."""
    return "".join(ch if ord(ch) <= 0xFFFF else "\u263A" for ch in text)


def inline_strings(path, share, rng):
    """Rewrites the package with `share` of the shared-string cells as inline strings, as other
    producers write them, and drops the shared strings no cell refers to any more."""
    with zipfile.ZipFile(path) as package:
        parts = [(info, package.read(info)) for info in package.infolist()]
    data = dict((info.filename, data) for info, data in parts)
    items = re.findall(rb"<si>(.*?)</si>", data["xl/sharedStrings.xml"], re.S)
    cell = re.compile(rb'<c r="([A-Z]+\d+)"( s="\d+")? t="s"><v>(\d+)</v></c>')
    kept = {}

    def choose(match):
        index = int(match[3])
        if rng.random() < share:
            return (b'<c r="' + match[1] + b'"' + (match[2] or b"") + b' t="inlineStr"><is>' +
                    items[index] + b"</is></c>")
        new = kept.setdefault(index, len(kept))
        return b'<c r="' + match[1] + b'"' + (match[2] or b"") + b' t="s"><v>' + str(new).encode() + b"</v></c>"

    sheet = cell.sub(choose, data["xl/worksheets/sheet1.xml"])
    order = sorted(kept, key=kept.get)
    sst = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="' +
           str(len(re.findall(rb't="s"', sheet))).encode() + b'" uniqueCount="' +
           str(len(order)).encode() + b'">' + b"".join(b"<si>" + items[i] + b"</si>" for i in order) +
           b"</sst>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for info, part in parts:
            if info.filename == "xl/worksheets/sheet1.xml":
                part = sheet
            elif info.filename == "xl/sharedStrings.xml":
                part = sst
            package.writestr(info, part, zipfile.ZIP_DEFLATED)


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


SETS = ("logins", "varied", "long")


def readers(folder):
    """(kind, reader name, read function of a set's name) for each kind of file."""
    import openpyxl
    import xlrd

    def read_xlsx(name):
        book = openpyxl.load_workbook(os.path.join(folder, name + ".xlsx"), read_only=True)
        for sheet in book.worksheets:
            for _ in sheet.iter_rows(values_only=True):
                pass
        book.close()

    def read_xls(name):
        book = xlrd.open_workbook(os.path.join(folder, name + ".xls"))
        for sheet in book.sheets():
            for r in range(sheet.nrows):
                sheet.row_values(r)

    def read_csv(name):
        with open(os.path.join(folder, name + ".csv"), newline="", encoding="utf-8-sig") as f:
            for _ in csv.reader(f):
                pass

    return (("xlsx", "openpyxl", read_xlsx), ("xls", "xlrd", read_xls),
            ("csv", "python-csv", read_csv))


def timings(folder, only=None, only_set=None):
    for name in SETS:
        if only_set not in (None, name):
            continue
        for kind, reader, read in readers(folder):
            if only in (None, kind):
                print(f"{name}.{kind}", reader, *best_of_three(functools.partial(read, name)), flush=True)


def status_kib(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def once(folder, kind, name):
    """Reads one file once and prints the page faults of the read, the memory it added at its
    peak (KiB), and the whole process's faults and peak (KiB), as sheet_bench --once does."""
    import resource

    read = next(read for k, _, read in readers(folder) if k == kind)
    with open("/proc/self/clear_refs", "w", encoding="ascii") as clear:
        clear.write("5")
    before = status_kib("VmRSS:")
    usage = resource.getrusage(resource.RUSAGE_SELF)
    read(name)
    after = resource.getrusage(resource.RUSAGE_SELF)
    faults = after.ru_minflt + after.ru_majflt
    peak = status_kib("VmHWM:")
    print(faults - usage.ru_minflt - usage.ru_majflt, peak - before, faults, peak)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4, 5) or sys.argv[1] not in ("make", "headed", "time", "once"):
        sys.exit(__doc__)
    if sys.argv[1] == "once":
        once(*sys.argv[2:])
    elif sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "headed":
        headed(sys.argv[2])
    else:
        timings(*sys.argv[2:])
