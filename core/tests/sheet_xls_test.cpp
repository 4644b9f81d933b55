#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"
#include "support/shared_text_release.hpp"
#include "support/xls_workbook.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::fixture_bytes;
using testing::Grid;
using testing::grid;
using testing::xls::put16;
using testing::xls::put32;
namespace xls = testing::xls;

// Cell texts that xlrd read from the same files (expected_xls.json, made by make_fixtures.py).
TEST(ReadXls, GivesTheCellTextsXlrdReadsFromTheSameFiles) {
  const auto expected =
      nlohmann::json::parse(testing::read_file(testing::sheet_fixture("expected_xls.json")));
  for (const auto& [file, sheets] : expected.items()) {
    SCOPED_TRACE(file);
    const auto workbook = parse_workbook_bytes(fixture_bytes(file), std::nullopt);
    ASSERT_TRUE(workbook) << message(workbook.error());
    ASSERT_EQ(workbook->sheets.size(), sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const Sheet& sheet = workbook->sheets[i];
      EXPECT_EQ(sheet.name, sheets[i]["name"].get<std::string>());
      EXPECT_EQ(sheet.first_row, sheets[i]["first_row"].get<std::uint64_t>());
      EXPECT_EQ(sheet.first_col, sheets[i]["first_col"].get<std::uint64_t>());
      EXPECT_EQ(grid(sheet), sheets[i]["rows"].get<Grid>());
    }
    EXPECT_FALSE(workbook->encrypted);
  }
}

TEST(ReadXls, KeepsAbsolutePositionsOfAUsedAreaStartingAtC5) {
  const auto workbook = parse_workbook_bytes(fixture_bytes("used_area_from_c5.xls"), std::nullopt);
  ASSERT_TRUE(workbook);
  const Sheet& sheet = workbook->sheets.at(0);
  EXPECT_EQ(sheet.first_row, 4u);
  EXPECT_EQ(sheet.first_col, 2u);
  EXPECT_EQ(sheet.cell(0, 0), "");
  EXPECT_EQ(sheet.cell(4, 2), "a");
  EXPECT_EQ(sheet.row_count_abs(), 7u);
}

TEST(ReadXls, FindsWorkbookAndSheetProtection) {
  const auto workbook = parse_workbook_bytes(fixture_bytes("protection.xls"), std::nullopt);
  ASSERT_TRUE(workbook);
  EXPECT_EQ(workbook->protection, (ProtectionSummary{true, 1, false}));
  const auto plain = parse_workbook_bytes(fixture_bytes("plain.xls"), std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->protection, ProtectionSummary{});
}

TEST(ReadXls, RefusesPasswordEncryptedXlsFilesByTheirFilepassRecord) {
  for (const char* file : {"rc4cryptoapi_password.xls", "xor_password_123456789012345.xls"}) {
    const auto result = parse_workbook_bytes(fixture_bytes(file), "Password1234_");
    ASSERT_FALSE(result) << file;
    EXPECT_EQ(result.error(), (SheetError{SheetError::Kind::UnsupportedEncryption,
                                          "Excel 97\u20132003 (.xls) password encryption"}));
    EXPECT_EQ(message(result.error()),
              "This spreadsheet is encrypted with Excel 97\u20132003 (.xls) password encryption, "
              "which Ashvelins can't open. Ashvelins supports password-encrypted .xlsx files made "
              "by Excel 2010 or later.");
  }
}

TEST(ReadXls, WritesNothingOnStandardErrorForDamagedFiles) {
  // Damaged compound files make libgsf log, and broken XML makes libxml2 complain.
  ::testing::internal::CaptureStderr();
  for (const char* file : {"plain.xls", "xlwt_cell_types.xls", "handmade_cells.xlsx"}) {
    Bytes bytes = fixture_bytes(file);
    for (std::size_t cut : {bytes.size() / 2, bytes.size() - 700, std::size_t{600}}) {
      (void)parse_workbook_bytes(ByteView(bytes).first(cut), std::nullopt);
    }
    for (std::size_t at = 512; at < bytes.size(); at += 397) bytes[at] ^= 0x5A;
    (void)parse_workbook_bytes(bytes, std::nullopt);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Workbooks from other writers ------------------------------------------------------------

Workbook parse_realworld(const std::string& name) {
  auto workbook = parse_workbook_bytes(fixture_bytes("realworld/" + name), std::nullopt);
  if (!workbook) ADD_FAILURE() << name << ": " << message(workbook.error());
  return workbook ? std::move(*workbook) : Workbook{};
}

TEST(ReadXls, GivesAChartSheetNoCells) {
  const Workbook workbook = parse_realworld("any_sheets.xls");
  ASSERT_EQ(workbook.sheets.size(), 4u);
  EXPECT_EQ(grid(workbook.sheets[0]),
            (Grid{{"1", "2"},
                  {"3", "4"},
                  {"5", "6"},
                  {"", ""},
                  {"This workbook contains 4 sheets: Visible, Hidden, VeryHidden and Chart", ""}}));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(workbook.sheets[i].name, (std::array{"Hidden", "VeryHidden", "Chart"}[i - 1]));
    EXPECT_EQ(workbook.sheets[i].stored_rows(), 0u) << workbook.sheets[i].name;
  }
}

TEST(ReadXls, FindsTheWorkbookStreamWhateverTheCaseOfItsName) {
  const Bytes capitals = fixture_bytes("realworld/capitalized_wbook_stream.xls");
  EXPECT_EQ(detect_kind(capitals).kind, FileKind::Kind::Xls);
  const Workbook workbook = parse_realworld("capitalized_wbook_stream.xls");
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(workbook.sheets[0].name, "Sheet1");
}

TEST(ReadXls, PrefersTheExcel97WorkbookStreamToAnOlderBookStream) {
  // "WorkBook" holds the BIFF8 workbook, "Book" an Excel 5 copy.
  const Workbook workbook = parse_realworld("biff5-rich-text-string.xls");
  ASSERT_EQ(workbook.sheets.size(), 1u);
  const Sheet& sheet = workbook.sheets[0];
  EXPECT_EQ(sheet.row_count_abs(), 16u);
  EXPECT_EQ(sheet.col_count_abs(), 8u);
  EXPECT_EQ(sheet.cell(0, 0),
            "ELECTORAL DIVISION OF SOMERSET EAST ; FIELD-C\u00d3RN\u00cbTCY No. 5, "
            "ZWAGERSH\u00d3\u00caN.");
  EXPECT_EQ(sheet.cell(15, 0), "1800");
  EXPECT_EQ(sheet.cell(15, 7), "E");
  std::size_t filled = 0;
  for (std::uint64_t r = 0; r < sheet.row_count_abs(); ++r) {
    for (std::uint64_t c = 0; c < sheet.col_count_abs(); ++c)
      filled += sheet.cell(r, c).empty() ? 0u : 1u;
  }
  EXPECT_EQ(filled, 97u);
}

// ---- A workbook stream made by hand ----

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    char bytes[4];
    out.append(bytes, utf8::encode(c, bytes));
  }
  return out;
}

// A workbook of one sheet whose row r holds the shared string r in column 0 and the same text
// as a label in column 1. The shared strings' characters are as `texts` say, or the data of
// the table's record and its CONTINUE records are `pieces`.
Bytes workbook_stream(const std::vector<std::pair<std::u32string, bool>>& texts,
                      std::vector<Bytes> pieces = {}) {
  if (pieces.empty()) pieces.push_back(xls::string_table(texts));
  Bytes sheet;
  for (std::uint16_t row = 0; row < texts.size(); ++row) {
    xls::shared_string_cell(sheet, row, 0, row);
    xls::label_cell(sheet, row, 1, texts[row].first, texts[row].second);
  }
  return xls::workbook(pieces, {sheet});
}

// Reads a workbook whose rows hold these shared strings and expects both cells of each row to
// read as `expected` makes of its text.
template <class Expected>
void expect_read_as(const std::vector<std::pair<std::u32string, bool>>& texts, Expected expected) {
  const Bytes stream = workbook_stream(texts);
  auto reader = open_biff(stream);
  ASSERT_TRUE(reader) << reader.error();
  const auto sheets = collect_sheets(**reader);
  ASSERT_TRUE(sheets) << message(sheets.error());
  const Sheet& sheet = sheets->front();
  ASSERT_EQ(sheet.stored_rows(), texts.size());
  for (std::size_t row = 0; row < texts.size(); ++row) {
    const std::string text = expected(texts[row].first);
    EXPECT_TRUE(sheet.cell(row, 0) == text) << row;
    EXPECT_TRUE(sheet.cell(row, 1) == text) << row;
  }
}

// Decoded characters go through a small buffer of their own, a step of characters at a time
// (340 16-bit or 511 8-bit ones): long texts of characters of one to four bytes in UTF-8,
// which meet the steps' and the buffer's ends at every place, come out whole and in order.
TEST(ReadXls, DecodesLongTextsOfEveryCharacterWidthWhole) {
  const char32_t wide_characters[] = {U'a', U'\u00E9', U'\u6F22', U'\U0001F600', U'\u0416'};
  std::vector<std::pair<std::u32string, bool>> texts;
  for (std::size_t length : {1u, 63u, 64u, 65u, 200u, 257u, 339u, 340u, 341u, 510u, 511u, 512u,
                             600u, 1'000u, 1'021u, 1'022u, 1'023u, 2'000u}) {
    std::u32string wide, narrow;
    for (std::size_t i = 0; i < length; ++i) {
      wide += wide_characters[(i * 3 + length) % std::size(wide_characters)];
      narrow += i % 3 == 0 ? U'\u00E9' : U'x';
    }
    texts.emplace_back(wide, true);
    texts.emplace_back(narrow, false);
  }
  // 16-bit units: runs of ASCII of every length up to 17 between other characters, runs of
  // characters of two and three bytes between ASCII ones, and ASCII alone.
  std::u32string runs;
  for (std::size_t run = 0; run < 90; ++run) {
    runs += std::u32string(run % 18, static_cast<char32_t>(U'a' + run % 26));
    runs += wide_characters[1 + run % 4];
  }
  for (std::size_t run = 0; run < 40; ++run) {
    runs += std::u32string(run % 20, run % 2 == 0 ? U'\u0416' : U'\u6F22');
    runs += U' ';
  }
  texts.emplace_back(runs, true);
  texts.emplace_back(std::u32string(257, U'q'), true);
  expect_read_as(texts, [](const std::u32string& text) { return utf8_of(text); });
}

// A high surrogate without its low half, at the end of a long text, reads as U+FFFD.
TEST(ReadXls, EndsALongTextWithALoneHighSurrogateAsAReplacement) {
  std::u32string text(300, U'\u6F22');
  Bytes stream = workbook_stream({{text, true}});
  // The last unit of both copies becomes a lone high surrogate.
  std::size_t replaced = 0;
  for (std::size_t at = 0; at + 1 < stream.size(); ++at) {
    if (stream[at] == 0x22 && stream[at + 1] == 0x6F &&
        (at + 2 == stream.size() || stream[at + 2] != 0x22)) {
      stream[at] = 0x00;
      stream[at + 1] = 0xD8;
      ++replaced;
    }
  }
  ASSERT_EQ(replaced, 2u);
  auto reader = open_biff(stream);
  ASSERT_TRUE(reader) << reader.error();
  const auto sheets = collect_sheets(**reader);
  ASSERT_TRUE(sheets) << message(sheets.error());
  const std::string expected = utf8_of(std::u32string(299, U'\u6F22') + U'\uFFFD');
  EXPECT_TRUE(sheets->front().cell(0, 0) == expected);
  EXPECT_TRUE(sheets->front().cell(0, 1) == expected);
}

// UTF-16 as code points, each unpaired surrogate as U+FFFD.
std::u32string paired(const std::u32string& units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out += unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit;
    }
  }
  return out;
}

// Long 16-bit texts are decoded a step of units at a time, eight units at once where none is
// a surrogate: surrogates paired across a step's end or an eight units' end, and unpaired
// ones before runs of ASCII or of other characters, read as they do anywhere else.
TEST(ReadXls, DecodesSurrogatesWhereverTheyFallInALongText) {
  const auto ascii = [](std::size_t count) { return std::u32string(count, U'a'); };
  const auto cyrillic = [](std::size_t count) { return std::u32string(count, U'\u0416'); };
  const std::u32string pair = U"\xD83D\xDE00";
  const std::u32string units[] = {
      ascii(127) + pair + ascii(200),
      ascii(255) + pair + ascii(20),
      ascii(126) + pair + pair + ascii(9),
      ascii(20) + U"\xD800" + ascii(20),
      ascii(127) + U"\xD800" + ascii(40),
      ascii(128) + U"\xDC00" + ascii(16),
      U"\xDC00" + ascii(10) + U"\xD83D\xD83D\xDE00" + ascii(17) + U"\xDFFF",
      U"\xD83D\u0416" + ascii(8) + U"\xDE00" + ascii(3) + U"\xDBFF",
      ascii(339) + pair + ascii(30),
      cyrillic(338) + pair + cyrillic(30),
      cyrillic(7) + pair + cyrillic(16),
      cyrillic(15) + pair + ascii(16),
      cyrillic(5) + U"\xDC00" + cyrillic(20) + U"\xD800" + cyrillic(9),
      ascii(7) + U"\xD800" + cyrillic(16) + U"\xDFFF",
  };
  std::vector<std::pair<std::u32string, bool>> texts;
  for (const std::u32string& text : units) texts.emplace_back(text, true);
  expect_read_as(texts, [](const std::u32string& text) { return utf8_of(paired(text)); });
}

// A shared string split into a CONTINUE record resumes after an option byte of its own, in
// either width: at every place, a surrogate pair's halves included, and from either width to
// either, it reads as a whole.
TEST(ReadXls, ReadsAStringSplitIntoAContinueRecordAtEveryPlaceAndWidth) {
  const std::u32string units = std::u32string(9, U'a') + U"\u00E9\u0416\xD83D\xDE00" +
                               std::u32string(12, U'b') + U"\u00FF\u6F22";
  const auto fits_narrow = [](std::u32string_view part) {
    return std::all_of(part.begin(), part.end(), [](char32_t unit) { return unit <= 0xFF; });
  };
  const auto characters = [](std::u32string_view part, bool wide) {
    Bytes out;
    for (const char32_t unit : part) {
      if (wide) {
        put16(out, unit);
      } else {
        out.push_back(static_cast<std::uint8_t>(unit));
      }
    }
    return out;
  };
  const std::string expected = utf8_of(paired(units));
  // A CONTINUE record holds at least one of the characters.
  for (std::size_t split = 0; split < units.size(); ++split) {
    const std::u32string_view first = std::u32string_view(units).substr(0, split);
    const std::u32string_view rest = std::u32string_view(units).substr(split);
    for (const bool first_wide : {false, true}) {
      for (const bool rest_wide : {false, true}) {
        if ((!first_wide && !fits_narrow(first)) || (!rest_wide && !fits_narrow(rest))) continue;
        Bytes table;
        put32(table, 1);
        put32(table, 1);
        put16(table, static_cast<std::uint32_t>(units.size()));
        table.push_back(first_wide ? 1 : 0);
        const Bytes head = characters(first, first_wide);
        table.insert(table.end(), head.begin(), head.end());
        Bytes continued{static_cast<std::uint8_t>(rest_wide ? 1 : 0)};
        const Bytes tail = characters(rest, rest_wide);
        continued.insert(continued.end(), tail.begin(), tail.end());
        const Bytes stream = workbook_stream({{units, true}}, {table, continued});
        auto reader = open_biff(stream);
        ASSERT_TRUE(reader) << reader.error();
        const auto sheets = collect_sheets(**reader);
        ASSERT_TRUE(sheets) << message(sheets.error());
        EXPECT_TRUE(sheets->front().cell(0, 0) == expected)
            << split << " " << first_wide << " " << rest_wide;
        EXPECT_TRUE(sheets->front().cell(0, 1) == expected);
      }
    }
  }
}

// ---- Cells that show shared strings ----

// The sheets of a workbook stream, read as the workbook reader reads them.
std::vector<Sheet> read_sheets(const Bytes& stream) {
  auto reader = open_biff(stream);
  if (!reader) {
    ADD_FAILURE() << reader.error();
    return {};
  }
  auto sheets = collect_sheets(**reader);
  if (!sheets) ADD_FAILURE() << message(sheets.error());
  return sheets ? std::move(*sheets) : std::vector<Sheet>{};
}

// Cells show their shared strings as copies of them would: what a cell shows of a string
// marked with U+FEFF or longer than a cell holds, from sheets read in order and out of order
// (of a cell given twice, the last counts), beside texts and numbers of their own, and from a
// copy of a sheet once the workbook is gone.
TEST(ReadXls, ShowsSharedStringsFromEverySheetAsCopiesWould) {
  const std::u32string long_text(10'001, U'\u6F22');
  const std::string shown_long = utf8_of(long_text.substr(0, 10'000));
  const Bytes table = xls::string_table({{U"plain", false},
                                         {U"\uFEFF\uFEFFmarked\uFEFF", true},
                                         {long_text, true},
                                         {U"", false},
                                         {U"Z\u00FCrich", false}});
  Bytes in_order;
  xls::shared_string_cell(in_order, 0, 0, 0);
  xls::shared_string_cell(in_order, 0, 1, 1);
  xls::label_cell(in_order, 0, 2, U"own", false);
  xls::number_cell(in_order, 0, 3, 2.5);
  xls::shared_string_cell(in_order, 0, 4, 2);
  xls::shared_string_cell(in_order, 1, 0, 3);
  xls::shared_string_cell(in_order, 1, 1, 4);
  xls::shared_string_cell(in_order, 1, 3, 0);
  Bytes out_of_order;
  xls::shared_string_cell(out_of_order, 1, 1, 0);
  xls::label_cell(out_of_order, 1, 1, U"later", true);
  xls::number_cell(out_of_order, 1, 0, -1);
  xls::label_cell(out_of_order, 0, 2, U"earlier", false);
  xls::shared_string_cell(out_of_order, 0, 2, 1);
  xls::shared_string_cell(out_of_order, 0, 0, 2);
  xls::shared_string_cell(out_of_order, 1, 2, 4);
  const Grid first = {{"plain", "marked", "own", "2.5", shown_long},
                      {"", "Z\u00FCrich", "", "plain", ""}};
  const Grid second = {{shown_long, "", "marked"}, {"-1", "later", "Z\u00FCrich"}};

  std::vector<Sheet> sheets = read_sheets(xls::workbook({table}, {in_order, out_of_order}));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(grid(sheets[0]), first);
  EXPECT_EQ(grid(sheets[1]), second);
  const Sheet copy = sheets[1];
  sheets.clear();
  EXPECT_EQ(grid(copy), second);
}

// The texts of shared strings count to the workbook's expansion budget as copies would, over
// every sheet and together with texts of the cells' own: the budget is read, a byte more is
// refused.
TEST(ReadXls, HoldsSharedStringsToTheExpansionBudgetAsCopies) {
  constexpr std::uint32_t string_bytes = 10'000;
  constexpr auto copies = static_cast<std::uint32_t>(expansion_budget / string_bytes);
  constexpr std::size_t rest = expansion_budget - std::uint64_t{copies} * string_bytes;
  const Bytes table = xls::string_table({{std::u32string(string_bytes, U'x'), false}});
  for (const std::size_t label : {rest, rest + 1}) {
    // All copies in the first sheet, or spread over both.
    for (const std::uint32_t in_first : {copies, copies / 2}) {
      SCOPED_TRACE(::testing::Message() << label << " " << in_first);
      Bytes first, second;
      for (std::uint32_t i = 0; i < copies; ++i) {
        const auto row = static_cast<std::uint16_t>(i / 10);
        const auto col = static_cast<std::uint16_t>(i % 10);
        xls::shared_string_cell(i < in_first ? first : second, row, col, 0);
      }
      constexpr auto label_row = static_cast<std::uint16_t>(copies / 10 + 1);
      xls::label_cell(second, label_row, 0, std::u32string(label, U'y'), false);
      const Bytes stream = xls::workbook({table}, {first, second});
      auto reader = open_biff(stream);
      ASSERT_TRUE(reader) << reader.error();
      const auto sheets = collect_sheets(**reader);
      if (label == rest) {
        ASSERT_TRUE(sheets) << message(sheets.error());
        EXPECT_EQ(sheets->at(0).cell(0, 9).size(), string_bytes);
        EXPECT_EQ(sheets->at(1).cell(label_row, 0).size(), rest);
      } else {
        ASSERT_FALSE(sheets);
        EXPECT_EQ(sheets.error(), (SheetError{SheetError::Kind::TooBig,
                                              "its contents expand to more than 300 MB"}));
      }
    }
  }
}

// The shared strings stay as long as a sheet shows one of them, and go back wiped with the
// last such sheet.
TEST(ReadXls, WipesTheSharedStringsWhenTheLastSheetThatShowsThemGoes) {
  const std::string_view password = "correct horse battery staple";
  Bytes sheet;
  xls::shared_string_cell(sheet, 0, 0, 0);
  const Bytes stream = xls::workbook(
      {xls::string_table({{U"correct horse battery staple", false}})}, {sheet, sheet});
  std::vector<Sheet> sheets = read_sheets(stream);
  ASSERT_EQ(sheets.size(), 2u);
  std::optional<Sheet> kept = sheets[1];
  testing::expect_shared_text_goes_with(kept, password, [&] { sheets.clear(); });
}

}  // namespace
}  // namespace ashvelins::sheet
