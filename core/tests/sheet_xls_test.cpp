#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/sheet.hpp"
#include "core/tests/support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::fixture_bytes;
using testing::Grid;
using testing::grid;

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

}  // namespace
}  // namespace ashvelins::sheet
