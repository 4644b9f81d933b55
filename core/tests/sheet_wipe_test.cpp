// Shows that the cell texts of an .xls workbook and of a CSV file stay in wiping buffers from
// the file to the sheets that show them: every block released while the check runs is searched for
// the texts (test_support/released_blocks.hpp).

#include <gtest/gtest.h>

#include <string>

#include "core/sheet.hpp"
#include "support/compound_file.hpp"
#include "support/xls_workbook.hpp"
#include "test_support/released_blocks.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

namespace xls = testing::xls;

constexpr std::string_view narrow = "MARKER-narrow-shared-password";
constexpr std::string_view wide = "MARKER-\u043F\u0430\u0440\u043E\u043B\u044C-wide-shared";
constexpr std::string_view split = "MARKER-split-shared-password";
constexpr std::string_view label = "MARKER-label-password";

TEST(SheetMemory, ReleasesNoCellTextOfAnXlsWorkbookInAPlainBuffer) {
  // Made before the check: the stream and the file hold the 8-bit texts as they are. The last
  // shared string continues in a CONTINUE record.
  Bytes table =
      xls::string_table({{U"MARKER-narrow-shared-password", false},
                         {U"MARKER-\u043F\u0430\u0440\u043E\u043B\u044C-wide-shared", true},
                         {U"MARKER-split-shared-password", false}});
  Bytes continued{0};
  continued.insert(continued.end(), table.end() - 10, table.end());
  table.resize(table.size() - 10);
  // Enough cells for the sheets' own texts to fill more than one block.
  Bytes sheet;
  constexpr std::uint16_t rows = 4'000;
  for (std::uint16_t row = 0; row < rows; ++row) {
    for (std::uint32_t string = 0; string < 3; ++string) {
      xls::shared_string_cell(sheet, row, static_cast<std::uint16_t>(string), string);
    }
    xls::label_cell(sheet, row, 3, U"MARKER-label-password", row % 2 == 0);
    xls::number_cell(sheet, row, 4, row + 0.5);
  }
  const Bytes stream = xls::workbook({table, continued}, {sheet, sheet});
  const Bytes file = testing::write_compound_file({{"Workbook", stream}});
  for (const std::string_view text : {narrow, wide, split, label}) {
    testing::released_blocks::watch(text);
  }

  // The check itself: a plain string holding a text is found when it is released.
  testing::released_blocks::start();
  { const std::string plain(label); }
  ASSERT_EQ(testing::released_blocks::stop(), 1);

  testing::released_blocks::start();
  {
    auto workbook = parse_workbook_bytes(file, std::nullopt);
    ASSERT_TRUE(workbook) << message(workbook.error());
    ASSERT_EQ(workbook->sheets.size(), 2u);
    const Sheet copy = workbook->sheets[1];
    workbook = {};
    EXPECT_EQ(copy.row_count_abs(), rows);
    for (std::uint64_t row = 0; row < rows; ++row) {
      ASSERT_EQ(copy.cell(row, 0), narrow);
      ASSERT_EQ(copy.cell(row, 1), wide);
      ASSERT_EQ(copy.cell(row, 2), split);
      ASSERT_EQ(copy.cell(row, 3), label);
    }
  }
  EXPECT_EQ(testing::released_blocks::stop(), 0);
}

TEST(SheetMemory, ReleasesNoCellTextOfACsvFileInAPlainBuffer) {
  constexpr std::string_view plain = "MARKER-plain-csv-password";
  constexpr std::string_view quoted = "MARKER-\"quoted\"-csv";  // as the cell shows it
  constexpr std::string_view escaped = "MARKER-\"\"quoted";     // as the file writes it
  // UTF-8 (the cells shown where they lie in the file's bytes, the quoted ones rewritten
  // there), long enough for its buffers to be large; and windows-1252 (decoded first).
  std::string utf8;
  constexpr int rows = 40'000;
  for (int row = 0; row < rows; ++row) {
    utf8 += std::string(plain) + ",\"MARKER-\"\"quoted\"\"-csv\",\u00E9\r\n";
  }
  const std::string windows_1252 = std::string(plain) + ",\"MARKER-\"\"quoted\"\"-csv\",\xE9\n";
  testing::TempDir dir;
  testing::write_file(dir / "utf8.csv", utf8);
  testing::write_file(dir / "windows.csv", windows_1252);
  for (const std::string_view text : {plain, quoted, escaped}) {
    testing::released_blocks::watch(text);
  }

  for (const auto& [name, expected_rows] : {std::pair{"utf8.csv", rows}, {"windows.csv", 1}}) {
    testing::released_blocks::start();
    {
      auto workbook = read_csv(dir / name);
      ASSERT_TRUE(workbook) << message(workbook.error());
      const Sheet copy = workbook->sheets.at(0);
      workbook = {};
      ASSERT_EQ(copy.row_count_abs(), static_cast<std::uint64_t>(expected_rows));
      for (std::uint64_t row = 0; row < copy.row_count_abs(); ++row) {
        ASSERT_EQ(copy.cell(row, 0), plain);
        ASSERT_EQ(copy.cell(row, 1), quoted);
        ASSERT_EQ(copy.cell(row, 2), "\u00E9");
      }
    }
    EXPECT_EQ(testing::released_blocks::stop(), 0) << name;
  }
}

}  // namespace
}  // namespace ashvelins::sheet
