#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ashvelins::sheet
