// The scanner against libxml2: every document is read by libxml2 alone and by the streamed
// reading with the scanner, fed in pieces of many sizes; both must report the same events and
// agree on whether the XML is well-formed.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ascii.hpp"
#include "core/sheet_internal.hpp"
#include "test_support/sheet_fixtures.hpp"
#include "test_support/xml_reading.hpp"

namespace ashvelins::sheet {
namespace {

using testing::read_xml;
using testing::XmlReading;

// Sizes run from one byte at a time up to 65536. The last size is taken as the reading in one
// piece, for documents no longer than that.
constexpr std::size_t piece_sizes[] = {1, 2, 3, 7, 64, 4096, 65536};

// Every way of feeding `xml` reads as libxml2 alone reads it whole; returns that reading with
// `scanned` from the reading in one piece.
XmlReading expect_same_reading(const std::string& xml, const std::string& container,
                               const std::string& label) {
  // The reference uses no container name and one piece longer than the document, so libxml2 reads
  // it alone, and the scanner must not report having scanned.
  const XmlReading reference = read_xml(xml, "", xml.size() + 1);
  EXPECT_FALSE(reference.scanned);
  XmlReading whole;
  for (const std::size_t piece : piece_sizes) {
    const XmlReading reading = read_xml(xml, container, piece);
    // Every piece size must agree with libxml2 on well-formedness. Events are compared only for
    // documents libxml2 accepts.
    EXPECT_EQ(reading.well_formed, reference.well_formed) << label << ", pieces of " << piece;
    if (reference.well_formed) {
      EXPECT_EQ(reading.events, reference.events) << label << ", pieces of " << piece;
    }
    // Keeps the reading from the largest piece size to return.
    if (piece == piece_sizes[std::size(piece_sizes) - 1]) whole = reading;
  }
  // The returned verdict is libxml2's, whatever the kept reading said.
  whole.well_formed = reference.well_formed;
  return whole;
}

// Builds a worksheet part with the default declaration unless a prologue is given. The root
// declares the default namespace and the x14ac prefix, plus any extra root_attributes. A dimension
// element comes before sheetData and pageMargins after it, so the container lies between other
// content.
std::string worksheet(std::string_view rows, std::string_view prologue = "",
                      std::string_view root_attributes = "") {
  return std::string(prologue.empty()
                         ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         : prologue) +
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"" +
         std::string(root_attributes) + "><dimension ref=\"A1:B2\"/><sheetData>" +
         std::string(rows) + "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
}

struct Case {
  const char* name;
  std::string xml;
  // When false, the case is read by libxml2. That covers both malformed documents and well-formed
  // ones the scanner declines, such as comments, CDATA or capital-X references.
  bool scanner_reads;  // the scanner takes the first child
};

// One row holding one shared-string cell, used as filler before and after case content.
const std::string plain_row = R"(<row r="1" spans="1:2"><c r="A1" t="s"><v>0</v></c></row>)";

// Puts the case's cell in row 1, followed by plain_row, so more rows follow it inside the
// container.
std::string row_with(std::string_view cell) {
  return "<row r=\"1\">" + std::string(cell) + "</row>" + plain_row;
}
// An inline-string cell whose t holds text as raw XML, so cases can write entities and references
// straight in.
std::string inline_text(std::string_view text) {
  return row_with("<c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>");
}

// Expected scanner results follow the case names. For example, "more attributes than the scanner
// takes" has 17 attributes (a0–a9, b0–b6), and "a name longer than the scanner takes" uses a
// 70-letter name.
std::vector<Case> cases() {
  return {
      {"plain rows", worksheet(plain_row + plain_row), true},
      {"the five predefined entities", worksheet(inline_text("a&amp;b&lt;c&gt;d&quot;e&apos;f")),
       true},
      {"an undefined entity", worksheet(inline_text("a&nbsp;b")), false},
      {"an entity without its semicolon", worksheet(inline_text("a&amp b")), false},
      {"decimal and hexadecimal character references",
       worksheet(inline_text("&#65;&#x42;&#x1F600;&#233;&#x20AC;&#X41;")), false},
      {"character references without a capital X",
       worksheet(inline_text("&#65;&#x42;&#x1f600;&#233;&#x20AC;a&#60;b&#38;c")), true},
      {"a character reference of eight digits", worksheet(inline_text("&#00000065;")), true},
      {"a character reference of nine digits", worksheet(inline_text("&#000000065;")), false},
      {"a character reference without digits", worksheet(inline_text("a&#;b&#x;c")), false},
      {"a character reference without its semicolon", worksheet(inline_text("a&#65 b")), false},
      {"a character reference to a surrogate", worksheet(inline_text("a&#xD800;b")), false},
      {"a character reference beyond U+10FFFF", worksheet(inline_text("a&#x110000;b")), false},
      {"a character reference to U+FFFE", worksheet(inline_text("a&#xFFFE;b")), false},
      {"a character reference to DEL", worksheet(inline_text("a&#127;b")), false},
      {"a character reference to a carriage return", worksheet(inline_text("a&#13;b")), false},
      {"a character reference to NUL", worksheet(inline_text("a&#0;b")), false},
      {"a CDATA section", worksheet(inline_text("<![CDATA[x<y&z]]>")), false},
      {"a comment in a cell", worksheet(row_with("<c r=\"A1\"><!-- note --><v>1</v></c>")), false},
      {"a processing instruction in a cell",
       worksheet(row_with("<c r=\"A1\"><?pi x?><v>1</v></c>")), false},
      {"single and double quotes, attributes in any order",
       worksheet(row_with("<c t='s' s=\"3\" r='A1'><v>0</v></c>")), true},
      {"white space around = and before the end of tags",
       worksheet(row_with("<c\n r = \"A1\"\tt\r\n=\n's'  ><v >0</v ></c\n>")), true},
      {"> and quotes inside attribute values",
       worksheet(row_with("<c r=\"A1\" t=\"s\" x14ac:q='a\"b>c'><v>0</v></c>")), true},
      {"an entity in an attribute value", worksheet(row_with("<c r=\"A&#49;\"><v>1</v></c>")),
       false},
      {"tab and new line in an attribute value",
       worksheet(row_with("<c r=\"A1\" x14ac:q=\"a\tb\nc\"><v>1</v></c>")), false},
      {"a carriage return in an attribute value",
       worksheet(row_with("<c r=\"A1\" x14ac:q=\"a\rb\"><v>1</v></c>")), false},
      {"< in an attribute value", worksheet(row_with("<c r=\"A<1\"><v>1</v></c>")), false},
      {"a duplicate attribute", worksheet(row_with("<c r=\"A1\" r=\"B1\"><v>1</v></c>")), false},
      {"the same local name twice", worksheet(row_with("<c r=\"A1\" x14ac:r=\"B1\"><v>1</v></c>")),
       false},
      {"attributes without space between them",
       worksheet(row_with("<c r=\"A1\"t=\"s\"><v>0</v></c>")), false},
      {"an attribute without a value", worksheet(row_with("<c r><v>0</v></c>")), false},
      {"an attribute without quotes", worksheet(row_with("<c r=A1><v>0</v></c>")), false},
      {"a declared attribute prefix", worksheet("<row r=\"1\" x14ac:dyDescent=\"0.25\"/>"), true},
      {"an undeclared attribute prefix", worksheet("<row r=\"1\" y:dyDescent=\"0.25\"/>"), false},
      {"a namespace declaration on a row", worksheet("<row xmlns:y=\"urn:y\" y:a=\"1\" r=\"1\"/>"),
       false},
      {"a default namespace declaration on a cell",
       worksheet(row_with("<c xmlns=\"urn:other\" r=\"A1\"><v>1</v></c>")), false},
      {"xml:space preserve",
       worksheet(row_with("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> "
                          "a </t></is></c>")),
       true},
      {"xml:space with another value", worksheet(inline_text("x</t><t xml:space=\"keep\">y")),
       false},
      {"xml:lang", worksheet(row_with("<c r=\"A1\" xml:lang=\"en\"><v>1</v></c>")), false},
      {"prefixed elements of a declared namespace",
       worksheet(row_with("<m:c r=\"A1\"><m:v>1</m:v></m:c>"), "",
                 " xmlns:m=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""),
       false},
      {"an end tag that does not match", worksheet(row_with("<c r=\"A1\"><v>1</c></v>")), false},
      {"an end tag of another case", worksheet(row_with("<c r=\"A1\"><v>1</V></c>")), false},
      {"an unclosed element at the end of the container",
       worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c>"), false},
      {"carriage returns in text", worksheet(inline_text("a\r\nb\rc")), false},
      {"carriage returns between rows", worksheet(plain_row + "\r\n" + plain_row), true},
      {"tabs and new lines between rows and cells",
       worksheet("\n\t" + row_with("\n  <c r=\"A1\">\n<v>1</v>\n</c>\n") + "\n"), true},
      {"text beside the rows", worksheet("stray" + plain_row), false},
      {"text inside a row", worksheet(row_with("stray<c r=\"A1\"><v>1</v></c>")), true},
      {"UTF-8 of two, three and four bytes", worksheet(inline_text("é€😀 Ж")), true},
      {"a byte that is not UTF-8",
       worksheet(inline_text("a\xFF"
                             "b")),
       false},
      {"a lone continuation byte",
       worksheet(inline_text("a\x80"
                             "b")),
       false},
      {"an over-long encoding",
       worksheet(inline_text("a\xC0\xAF"
                             "b")),
       false},
      {"an encoded surrogate",
       worksheet(inline_text("a\xED\xA0\x80"
                             "b")),
       false},
      {"U+FFFE",
       worksheet(inline_text("a\xEF\xBF\xBE"
                             "b")),
       false},
      {"U+FFFD and U+10FFFF", worksheet(inline_text("\xEF\xBF\xBD\xF4\x8F\xBF\xBF")), true},
      {"a control character",
       worksheet(inline_text("a\x01"
                             "b")),
       false},
      {"DEL",
       worksheet(inline_text("a\x7F"
                             "b")),
       false},
      {"C1 controls",
       worksheet(inline_text("a\xC2\x85"
                             "b")),
       true},
      {"]]> in text", worksheet(inline_text("a]]>b")), false},
      {"]] and > apart in text", worksheet(inline_text("a]]&gt;b] ]>")), true},
      {"empty elements",
       worksheet("<row r=\"1\"/><row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><v/></c></row>"), true},
      {"elements nested eight deep",
       worksheet("<row><a><b><c><d><e><f><g>x</g></f></e></d></c></b></a></row>"), true},
      {"elements nested nine deep",
       worksheet("<row><a><b><c><d><e><f><g><h>x</h></g></f></e></d></c></b></a></row>"), false},
      {"a name longer than the scanner takes",
       worksheet("<row><" + std::string(70, 'n') + "/></row>"), false},
      {"more attributes than the scanner takes",
       worksheet("<row a0=\"\" a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" "
                 "a9=\"\" b0=\"\" b1=\"\" b2=\"\" b3=\"\" b4=\"\" b5=\"\" b6=\"\"/>"),
       false},
      {"names with digits, dots, hyphens and underscores",
       worksheet("<row r=\"1\"><_x.y-z9 a.b-c_1=\"v\"/></row>"), true},
      {"a name that starts with a digit", worksheet("<row><9a/></row>"), false},
      {"a name with a non-ASCII letter", worksheet("<row><é/></row>"), false},
      {"two colons in an attribute name", worksheet("<row x14ac:a:b=\"1\"/>"), false},
      {"a space before an element name", worksheet("<row>< c/></row>"), false},
      {"an empty element with a space before its >", worksheet("<row r=\"1\"/ >"), false},
      {"the container with attributes and > in a value",
       worksheet("").replace(worksheet("").find("<sheetData>"), 11,
                             "<sheetData a=\">\" b='/>'>" + plain_row),
       true},
      {"an empty container",
       worksheet("").replace(worksheet("").find("<sheetData></sheetData>"), 23, "<sheetData/>"),
       false},
      {"the container named in a comment first",
       worksheet(plain_row, "<?xml version=\"1.0\"?><!-- <sheetData> --><!--<sheetData>x-->"),
       true},
      {"a longer name that begins like the container",
       worksheet(plain_row).replace(worksheet(plain_row).find("<dimension"), 0,
                                    "<sheetDataX><row><c r=\"Z9\"><v>5</v></c></row></sheetDataX>"),
       true},
      {"a document type that defaults an attribute",
       worksheet(row_with("<c r=\"A1\"><v>0</v></c>"),
                 "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ATTLIST c t CDATA \"s\">]>"),
       false},
      {"a document type that declares an entity",
       worksheet(inline_text("&e;"),
                 "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e "
                 "\"expanded\">]>"),
       false},
      {"a document type alone", worksheet(plain_row, "<?xml version=\"1.0\"?><!DOCTYPE worksheet>"),
       false},
      {"another declared encoding",
       worksheet(inline_text("\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       false},
      {"a byte order mark", "\xEF\xBB\xBF" + worksheet(plain_row), true},
      {"no XML declaration", worksheet(plain_row, "<!-- none -->"), true},
      {"XML 1.1", worksheet(plain_row, "<?xml version=\"1.1\"?>"), false},
      {"an unknown encoding and a bad byte in the container's name",
       "<?xml version=\"1.0\" encoding=\"UT-F8\" ?><sst\xFF></sst>", false},
      {"a cut document", worksheet(plain_row + plain_row).substr(0, 400), true},
      {"a document cut inside a row",
       worksheet(plain_row).substr(0, worksheet(plain_row).find("<v>0") + 3), false},
      {"content after the root", worksheet(plain_row) + "<extra/>", true},
      {"shared strings", R"(<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">
  <si><t>plain</t></si>
  <si><r><rPr><b/><sz val="11"/><rFont val="Calibri"/></rPr><t xml:space="preserve">rich </t></r><r><t>run</t></r></si>
  <si><t>漢字</t><rPh sb="0" eb="2"><t>カンジ</t></rPh><phoneticPr fontId="1"/></si>
</sst>)",
       true},
  };
}

// Documents containing "<sst" are shared-strings parts read with the sst container; every other
// case uses sheetData.
TEST(XmlScanner, ReadsAsLibxml2DoesWhateverThePieces) {
  for (const Case& test : cases()) {
    const bool sst = std::string_view(test.xml).find("<sst") != std::string_view::npos;
    const XmlReading reading = expect_same_reading(test.xml, sst ? "sst" : "sheetData", test.name);
    EXPECT_EQ(reading.scanned, test.scanner_reads) << test.name;
  }
}

// Long texts pass in stretches of many bytes at a time: a fault is found wherever it lies in
// one, at its first byte, its last, across two, and as the next stretch begins.
TEST(XmlScanner, ReadsLongTextsAsLibxml2DoesWhereverTheFaultLies) {
  // One line mixes Cyrillic, CJK, Greek, Hebrew, Arabic, Devanagari, Thai and an emoji with
  // quotes, a tab, a newline and "]]" not followed by ">". Three copies make the text.
  const std::string line =
      "Заметка 漢字 ελληνικά עברית العربية हिन्दी ไทย 😀 \"quoted\" 'single' a]]b\tc\n";
  const std::string text = line + line + line;
  // Each fault states whether the document stays well-formed and whether the scanner keeps it. A
  // carriage return and DEL are well-formed but left to libxml2.
  const struct {
    const char* name;
    std::string bytes;
    bool well_formed;
    bool scanned;  // else left to libxml2
  } faults[] = {
      {"nothing", "", true, true},
      {"an entity", "&amp;", true, true},
      {"a character reference", "&#x20AC;", true, true},
      {"a >", ">", true, true},
      {"U+FFFD", "\xEF\xBF\xBD", true, true},
      {"a carriage return", "\r", true, false},
      {"U+FFFE", "\xEF\xBF\xBE", false, false},
      {"U+FFFF", "\xEF\xBF\xBF", false, false},
      {"]]>", "]]>", false, false},
      {"a control character", "\x01", false, false},
      {"DEL", "\x7F", true, false},
      {"a character cut short", "\xE6\x97", false, false},
      {"a stray continuation byte", "\x80", false, false},
      {"an overlong form", "\xC0\xAF", false, false},
      {"an encoded surrogate", "\xED\xA0\x80", false, false},
  };
  for (const auto& fault : faults) {
    // Offsets straddle 32 and 64 bytes, as well as the start and a point well inside.
    for (const std::size_t offset : {0uz, 1uz, 30uz, 31uz, 32uz, 33uz, 63uz, 64uz, 65uz, 100uz}) {
      // ASCII and two-byte letters before the fault, so that it starts at `offset`.
      std::string before;
      while (before.size() + 2 <= offset) before += "é";
      if (before.size() < offset) before += "x";
      const std::string label =
          std::string(fault.name) + " after " + std::to_string(offset) + " bytes";
      // The fault is placed before the long text, at exactly offset bytes into the inline string.
      const XmlReading reading = expect_same_reading(
          worksheet(inline_text(before + fault.bytes + text)), "sheetData", label);
      EXPECT_EQ(reading.well_formed, fault.well_formed) << label;
      EXPECT_EQ(reading.scanned, fault.scanned) << label;
    }
  }
}

TEST(XmlScanner, ReadsAsLibxml2DoesEveryPartOfTheFixtures) {
  std::size_t parts_scanned = 0;
  // Walks every .xlsx and .xlsm under the test data directory, including subfolders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(ASHVELINS_TEST_DATA_DIR))) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || !(path.ends_with(".xlsx") || path.ends_with(".xlsm"))) continue;
    const std::string bytes = testing::read_file(entry.path());
    auto archive = open_zip(as_bytes(bytes), ZIP_RDONLY);
    // Packages open_zip cannot open are skipped.
    if (!archive) continue;  // encrypted or not a package
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t stat;
      // Entries that cannot be stat'ed, or that are over 4,000,000 bytes uncompressed, are
      // skipped.
      if (zip_stat_index(archive->get(), index, 0, &stat) != 0 || stat.size > 4'000'000) continue;
      std::string name = zip_get_name(archive->get(), index, 0);
      // Lowercasing lets parts named in any case match the tests below.
      for (char& c : name) c = ascii::lower(c);
      const bool sheet = name.starts_with("xl/worksheets/") && name.ends_with(".xml");
      // Matches a shared-strings part under any folder, since only the end of the name is
      // compared.
      const bool strings = name.ends_with("sharedstrings.xml");
      if (!sheet && !strings) continue;
      std::string xml(stat.size, '\0');
      // ZipFile holds the opened entry handle. Only a failed open or a short read skips the part.
      ZipFile file(zip_fopen_index(archive->get(), index, 0));
      if (!file ||
          zip_fread(file.get(), xml.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
        continue;  // a damaged fixture
      }
      // Worksheet parts are read with the sheetData container and shared-strings parts with sst.
      const XmlReading reading =
          expect_same_reading(xml, sheet ? "sheetData" : "sst", path + ":" + name);
      if (reading.scanned) ++parts_scanned;
    }
  }
  // The writers' parts are plain: the scanner reads most of them.
  EXPECT_GT(parts_scanned, 20u);
}

}  // namespace
}  // namespace ashvelins::sheet
