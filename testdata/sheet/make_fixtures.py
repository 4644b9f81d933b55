#!/usr/bin/python3
"""Makes the generated spreadsheet fixtures of this folder (run with Debian's /usr/bin/python3,
which has python3-openpyxl, python3-xlsxwriter, python3-xlwt and python3-xlrd):

    /usr/bin/python3 testdata/sheet/make_fixtures.py

Large inputs (5,001 entries, 50,001 rows, 300 MiB of expansion) are made inside the tests."""

import datetime
import json
import os
import zipfile
from decimal import Decimal

import openpyxl
import xlrd
import xlsxwriter
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def path(name):
    return os.path.join(HERE, name)


# ---- Hand-made packages: exact control over every part ----------------------------------------

def package(name, sheets, workbook_extra="", shared=None, styles=None, extra=(), rels_prefix=""):
    """sheets: list of (name, part name under xl/, body xml, state or None)."""
    rels = []
    sheet_tags = []
    for i, (sheet_name, part, _, state) in enumerate(sheets, start=1):
        kind = "chartsheet" if part.startswith("chartsheets/") else "worksheet"
        rels.append(f'<Relationship Id="rId{i}" Type="{REL}/{kind}" Target="{rels_prefix}{part}"/>')
        state_attr = f' state="{state}"' if state else ""
        sheet_tags.append(f'<sheet name="{sheet_name}" sheetId="{i}"{state_attr} r:id="rId{i}"/>')
    if shared is not None:
        rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
    if styles is not None:
        rels.append(f'<Relationship Id="rIdT" Type="{REL}/styles" Target="styles.xml"/>')
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                   f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" '
                   f'xmlns:r="{REL}">{workbook_extra}<sheets>{"".join(sheet_tags)}</sheets>'
                   '</workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<Relationships xmlns="{PKG_REL}">{"".join(rels)}</Relationships>')
        for _, part, body, _ in sheets:
            root = "chartsheet" if part.startswith("chartsheets/") else "worksheet"
            z.writestr("xl/" + part, f'<?xml version="1.0"?><{root} xmlns="{MAIN}" '
                       f'xmlns:r="{REL}">{body}</{root}>')
        if shared is not None:
            z.writestr("xl/sharedStrings.xml", shared)
        if styles is not None:
            z.writestr("xl/styles.xml", styles)
        for entry_name, data in extra:
            z.writestr(entry_name, data)


def sst(*items):
    return f'<?xml version="1.0"?><sst xmlns="{MAIN}">' + "".join(f"<si>{i}</si>" for i in items) + "</sst>"


def handmade_cells():
    styles = (f'<styleSheet xmlns="{MAIN}"><numFmts count="1"><numFmt numFmtId="164" '
              'formatCode="dd/mm/yyyy hh:mm"/></numFmts><cellStyleXfs count="1"><xf numFmtId="14"/>'
              '</cellStyleXfs><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/>'
              '<xf numFmtId="14"/></cellXfs></styleSheet>')
    shared = sst('<t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh>',
                 '<r><rPr><b/></rPr><t>Pass</t></r><r><t xml:space="preserve">word </t></r>',
                 '<t>a&amp;b&#x41;</t>')
    body = ('<dimension ref="A1:Z99"/><sheetData>'
            '<row r="1">'
            '<c r="A1" t="inlineStr"><is><t>inline</t></is></c>'
            '<c r="B1" t="inlineStr"><is><r><t>Ka</t></r><r><t>nji</t></r>'
            '<rPh sb="0" eb="1"><t>KANA</t></rPh></is></c>'
            '<c r="C1" t="s"><v>0</v></c>'
            '<c r="D1" t="d"><v>2024-01-01T00:00:00</v></c>'
            '<c r="E1" s="1"><v>45292.5</v></c>'
            '<c r="F1" t="s"><v>1</v></c>'
            '<c r="G1" t="s"><v>2</v></c>'
            '</row>'
            '<row r="2"><c t="inlineStr"><is><t xml:space="preserve">  two  </t></is></c>'
            '<c><v>7</v></c><c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c>'
            '<c t="str"><f>"x"&amp;"y"</f><v>xy</v></c></row>'
            '<row r="3"><c r="B3"><v>2</v></c><c r="A3"><v>1</v></c><c r="C3"><f>1+1</f></c>'
            '<c r="D3" s="2"><v>45292</v></c></row>'
            '<row r="9"><c r="H9" s="1"/></row>'
            '</sheetData>')
    second = '<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>first listed</t></is></c></row></sheetData>'
    # Workbook order differs from part names; one sheet is hidden; one target is absolute.
    package("handmade_cells.xlsx",
            [("Listed first", "worksheets/sheet2.xml", second, None),
             ("Cells", "worksheets/sheet1.xml", body, "hidden"),
             ("Blank", "worksheets/sheet3.xml", "<sheetData/>", "veryHidden")],
            shared=shared, styles=styles)


def protections():
    def worksheet(protection=""):
        return f'<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>{protection}'

    package("protection_all.xlsx",
            [("One", "worksheets/sheet1.xml", worksheet('<sheetProtection sheet="1" objects="1"/>'), None),
             ("Two", "worksheets/sheet2.xml", worksheet('<sheetProtection sheet="true"/>'), None),
             ("Three", "worksheets/sheet3.xml",
              worksheet('<sheetProtection sheet="0"/><sheetProtection sheet="1"/>'), None),
             ("Chart", "chartsheets/sheet1.xml", '<sheetProtection sheet="1"/>', None)],
            workbook_extra='<fileSharing readOnlyRecommended="TRUE"/>'
                           '<workbookProtection lockStructure="1"/>')
    package("protection_none.xlsx",
            [("One", "worksheets/sheet1.xml", worksheet('<sheetProtection objects="1"/>'), None)],
            workbook_extra='<fileSharing userName="someone" hashValue="abc"/>'
                           '<workbookProtection lockStructure="0" workbookPassword=""/>')
    package("protection_password_names.xlsx",
            [("One", "worksheets/sheet1.xml", worksheet(), None)],
            workbook_extra='<fileSharing reservationPassword="ABCD"/>'
                           '<workbookProtection workbookPasswordCharacterSet="x"/>')
    # openpyxl's own protection writing, as a second writer.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "protected"
    ws.protection.sheet = True
    ws.protection.password = "secret"
    wb.security = openpyxl.workbook.protection.WorkbookProtection(workbookPassword="pw",
                                                                   lockStructure=True)
    wb.save(path("protection_openpyxl.xlsx"))


def limits():
    def row_of(count):
        return "".join(f'<c r="{col(i)}1"><v>{i}</v></c>' for i in range(count))

    def col(i):
        letters = ""
        i += 1
        while i:
            i, r = divmod(i - 1, 26)
            letters = chr(65 + r) + letters
        return letters

    for count in (200, 201):
        package(f"columns_{count}.xlsx",
                [("Wide", "worksheets/sheet1.xml", f'<sheetData><row r="1">{row_of(count)}</row></sheetData>', None)])


def hostile():
    laughs = ('<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">'
              + "".join(f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9))
              + f']><sst xmlns="{MAIN}"><si><t>&j;</t></si></sst>')
    package("billion_laughs.xlsx",
            [("Laughs", "worksheets/sheet1.xml",
              '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>', None)],
            shared=laughs)
    external = ('<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                f'<sst xmlns="{MAIN}"><si><t>&x;</t></si></sst>')
    package("external_entity.xlsx",
            [("External", "worksheets/sheet1.xml",
              '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr">'
              '<is><t>kept</t></is></c></row></sheetData>', None)],
            shared=external)
    # 512 MiB of zeros compressed with bzip2 into a few hundred bytes.
    bomb = path("zip_bomb.xlsx")
    package("zip_bomb.xlsx", [("Bomb", "worksheets/sheet1.xml", "<sheetData/>", None)])
    with zipfile.ZipFile(bomb, "a", zipfile.ZIP_BZIP2, compresslevel=9) as z:
        with z.open("xl/media/image1.png", "w", force_zip64=True) as entry:
            block = bytes(1 << 20)
            for _ in range(512):
                entry.write(block)
    # A package that only looks like a workbook to the eye.
    with zipfile.ZipFile(path("workbook_bin.zip"), "w") as z:
        z.writestr("xl/workbook.bin", b"\0")
    with zipfile.ZipFile(path("content_only.zip"), "w") as z:
        z.writestr("content.xml", "<x/>")
    with zipfile.ZipFile(path("opendocument.ods"), "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", "<x/>")
    with open(path("broken_directory.xlsx"), "wb") as f:
        data = open(path("example.xlsx"), "rb").read()
        f.write(data[: len(data) - 30])


def writer_files():
    wb = xlsxwriter.Workbook(path("writer_cell_types.xlsx"))
    ws = wb.add_worksheet("Logins")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    stamp = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    bold = wb.add_format({"bold": True})
    ws.write_row(0, 0, ["Title", "Password", "Number", "Flag", "Date", "Error", "Formula"])
    ws.write_string(1, 0, "Example")
    ws.write_string(1, 1, "  p@ss w0rd  ")
    ws.write_number(1, 2, 12.0)
    ws.write_boolean(1, 3, True)
    ws.write_datetime(1, 4, datetime.datetime(2024, 1, 1), date)
    ws.write_formula(1, 5, "=1/0", None, "#DIV/0!")
    ws.write_formula(1, 6, '="a"&"b"', None, "ab")
    ws.write_string(2, 0, "\ufeffMarked")
    ws.write_rich_string(2, 1, bold, "Pass", "word")
    ws.write_number(2, 2, 2.5)
    ws.write_boolean(2, 3, False)
    ws.write_datetime(2, 4, datetime.datetime(2024, 1, 1, 12, 0), stamp)
    ws.write_number(2, 5, 0.1)
    ws.write_number(2, 6, 1e-7)
    ws.write_number(3, 0, 1e15)
    ws.write_number(3, 1, -3.0)
    ws.write_number(3, 2, 123456.789)
    hidden = wb.add_worksheet("Hidden")
    hidden.write_string(0, 0, "secret")
    hidden.hide()
    wb.add_worksheet("Empty")
    wb.close()

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Area"
    ws["C5"] = "a"
    ws["D5"] = "b"
    ws["C6"] = "c"
    ws["E7"] = 1
    wb.save(path("used_area_from_c5.xlsx"))


# ---- .xls through xlwt, checked with xlrd ------------------------------------------------------

def xls_files():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Logins")
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    for c, text in enumerate(["Title", "Password", "Number", "Flag", "Date", "Unicode"]):
        ws.write(0, c, text)
    ws.write(1, 0, "Example")
    ws.write(1, 1, "  p@ss w0rd  ")
    ws.write(1, 2, 12)
    ws.write(1, 3, True)
    ws.write(1, 4, datetime.date(2024, 1, 1), date)
    ws.write(1, 5, "Grüße ĉu 漢字 😀")
    ws.write(2, 2, 2.5)
    ws.write(2, 3, False)
    ws.write(2, 4, 45292.5)
    ws.write(2, 5, 123456789)
    ws.write(2, 6, -0.25)
    ws.write(3, 0, xlwt.Formula("1+2"))
    # Enough distinct strings to carry the shared string table over several CONTINUE records,
    # with 8-bit and 16-bit strings crossing the record boundaries.
    long_sheet = wb.add_sheet("Many strings")
    for r in range(1500):
        text = f"entry {r:05d} " + ("ünïcödé ĉ" if r % 3 == 0 else "plain text")
        long_sheet.write(r, 0, text)
        long_sheet.write(r, 1, "x" * (r % 40) + "漢" * (r % 7))
    wb.add_sheet("Empty")
    wb.save(path("xlwt_cell_types.xls"))

    wb = xlwt.Workbook()
    ws = wb.add_sheet("Area")
    ws.write(4, 2, "a")
    ws.write(4, 3, "b")
    ws.write(5, 2, "c")
    ws.write(6, 4, 1)
    wb.save(path("used_area_from_c5.xls"))

    wb = xlwt.Workbook()
    wb.protect = True
    ws = wb.add_sheet("Locked")
    ws.write(0, 0, "x")
    ws.protect = True
    ws.password = "secret"
    wb.add_sheet("Open").write(0, 0, "y")
    wb.save(path("protection.xls"))


def shown(value, ctype):
    if ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK, xlrd.XL_CELL_ERROR):
        return ""
    if ctype == xlrd.XL_CELL_BOOLEAN:
        return "TRUE" if value else "FALSE"
    if ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
        if abs(value) < 1e15 and value == int(value):
            return str(int(value))
        return format(Decimal(repr(value)), "f")
    return value.strip("\ufeff")


def expected_xls():
    expected = {}
    for name in ["plain.xls", "xlwt_cell_types.xls", "used_area_from_c5.xls", "protection.xls"]:
        book = xlrd.open_workbook(path(name))
        sheets = []
        for sheet in book.sheets():
            cells = {(r, c): sheet.cell(r, c) for r in range(sheet.nrows) for c in range(sheet.ncols)
                     if sheet.cell(r, c).ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)}
            if not cells:
                sheets.append({"name": sheet.name, "first_row": 0, "first_col": 0, "rows": []})
                continue
            rows = [r for r, _ in cells]
            cols = [c for _, c in cells]
            grid = [[shown(cells[(r, c)].value, cells[(r, c)].ctype) if (r, c) in cells else ""
                     for c in range(min(cols), max(cols) + 1)]
                    for r in range(min(rows), max(rows) + 1)]
            sheets.append({"name": sheet.name, "first_row": min(rows), "first_col": min(cols),
                           "rows": grid})
        expected[name] = sheets
    with open(path("expected_xls.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    handmade_cells()
    protections()
    limits()
    hostile()
    writer_files()
    xls_files()
    expected_xls()
