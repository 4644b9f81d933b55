#!/usr/bin/python3
"""Writes the seed corpus of sheet_xml_fuzz into corpus/sheet_xml_fuzz/: the worksheet and
shared-string parts of the xlsx fixtures (up to 64 KiB) and a few handmade parts, each behind
the two bytes that choose the pieces and the container. Run: /usr/bin/python3
fuzz/make_sheet_xml_corpus.py"""
import glob
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "sheet_xml_fuzz")
FIXTURES = os.path.join(HERE, "..", "testdata", "sheet")

HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"><sheetData>')
TAIL = '</sheetData></worksheet>'
HANDMADE = [
    '<row r="1" spans="1:3" x14ac:dyDescent="0.25"><c r="A1" t="s"><v>0</v></c>'
    '<c r=\'B1\' s="2"><f>A1*2</f><v>4</v></c><c r="C1" t="inlineStr"><is><t xml:space="preserve">'
    ' a&amp;b &lt;&#65;&gt; </t></is></c></row>\n<row r="2"><c r="A2" t="str"><v>x_x000D_y</v></c>'
    '<c r="B2"><v/></c></row>',
    '<row r="1"><c r="A1" t="inlineStr"><is><r><rPr><b/></rPr><t>é€😀</t></r>'
    '<rPh sb="0" eb="1"><t>ふ</t></rPh></is></c><!-- c --><c r="B1"><![CDATA[x]]></c></row>',
    '<row r="1"><c r="A1" r="B1"/><c xmlns:y="urn:y" y:a="1"/></row>\r\n<row/>',
    '<row r="1"><c r="A1" t="inlineStr"><is><t>&#233;&#x20AC;&#x1f600;&#60;&#00000065;</t></is>'
    '</c></row><row r="2"><c r="A2" t="inlineStr"><is><t>&#000000065;&#xD800;&#127;&#X41;&#13;'
    '</t></is></c></row>',
    # Long texts, which the scanner takes in stretches of many bytes: a note of several
    # scripts and lines, and one with an entity, a reference and a ">" among them.
    '<row r="1"><c r="A1" t="inlineStr"><is><t>' + 'Заметка 漢字 ελληνικά עברית हिन्दी 😀 "q" a]]b\t\n' * 4
    + '</t></is></c><c r="B1" t="inlineStr"><is><t>' + 'ไทย العربية é' * 5 + '&amp;&#x20AC;>'
    + 'ελληνικά 😀' * 5 + '</t></is></c></row>',
]


def write(name, first, second, xml):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([first, second]) + xml)


def main():
    os.makedirs(OUT, exist_ok=True)
    count = 0
    for path in sorted(glob.glob(os.path.join(FIXTURES, "**", "*.xlsx"), recursive=True)):
        try:
            package = zipfile.ZipFile(path)
        except zipfile.BadZipFile:
            continue
        for info in package.infolist():
            name = info.filename.lower()
            sheet = name.startswith("xl/worksheets/") and name.endswith(".xml")
            if not (sheet or name.endswith("sharedstrings.xml")) or info.file_size > 65534:
                continue
            count += 1
            write(f"fixture_{count:03d}", count % 9, 0 if sheet else 1, package.read(info))
    for i, rows in enumerate(HANDMADE):
        write(f"handmade_{i}", i * 2, 0, (HEAD + rows + TAIL).encode())


if __name__ == "__main__":
    main()
