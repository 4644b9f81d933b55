#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/sheet.hpp"
#include "core/tests/support/release_recorder.hpp"

namespace ashvelins::sheet {
namespace {

CellValue number(double value, CellValue::Type type = CellValue::Type::Float) {
  CellValue cell;
  cell.type = type;
  cell.number = value;
  return cell;
}
CellValue text(std::string_view value) {
  CellValue cell;
  cell.type = CellValue::Type::Text;
  cell.text = value;
  return cell;
}

TEST(CellText, WritesEachValueAsTheSheetShowsIt) {
  CellValue integer;
  integer.type = CellValue::Type::Integer;
  integer.integer = -42;
  CellValue yes;
  yes.type = CellValue::Type::Boolean;
  yes.boolean = true;
  CellValue error;
  error.type = CellValue::Type::Error;
  const std::pair<CellValue, std::string_view> cases[] = {
      {integer, "-42"},
      {number(12.0), "12"},
      {number(2.5), "2.5"},
      {number(-0.0), "0"},
      {number(0.1), "0.1"},
      {number(1e-7), "0.0000001"},
      {number(1e15), "1000000000000000"},
      {number(123456789012345.6), "123456789012345.6"},
      {number(std::nan("")), "NaN"},
      {number(std::numeric_limits<double>::infinity()), "inf"},
      {number(-std::numeric_limits<double>::infinity()), "-inf"},
      {number(45292.5, CellValue::Type::DateTime), "45292.5"},
      {number(45292, CellValue::Type::DateTime), "45292"},
      {yes, "TRUE"},
      {error, ""},
      {CellValue{}, ""},
      {text("  spaced  "), "  spaced  "},
      {text("\xEF\xBB\xBF\xEF\xBB\xBFmarked\xEF\xBB\xBF"), "marked"},
      {text("in\xEF\xBB\xBFside"), "in\xEF\xBB\xBFside"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(cell_text(value).view(), expected);
}

TEST(CellText, CutsTextsToTenThousandCharacters) {
  std::string long_text;
  for (int i = 0; i < 10'001; ++i) long_text += "漢";
  EXPECT_EQ(cell_text(text(long_text)).view(), long_text.substr(0, 3 * 10'000));
  const std::string exact(10'000, 'x');
  EXPECT_EQ(cell_text(text(exact)).view(), exact);
}

TEST(ColumnLetter, CountsInBijectiveBase26) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(column_letter(index), letters);
}

TEST(Sheet, GivesEmptyTextOutsideTheStoredArea) {
  Sheet sheet("Ragged");
  sheet.first_row = 2;
  sheet.first_col = 1;
  sheet.push_cell("a");
  sheet.push_cell("b");
  sheet.end_row();
  sheet.push_cell("c");
  sheet.end_row();
  EXPECT_EQ(sheet.cell(2, 1), "a");
  EXPECT_EQ(sheet.cell(2, 2), "b");
  EXPECT_EQ(sheet.cell(3, 1), "c");
  EXPECT_EQ(sheet.cell(3, 2), "");  // beyond that row's length
  EXPECT_EQ(sheet.cell(1, 1), "");
  EXPECT_EQ(sheet.cell(2, 0), "");
  EXPECT_EQ(sheet.cell(4, 1), "");
  EXPECT_EQ(sheet.row_count_abs(), 4u);
  EXPECT_EQ(sheet.col_count_abs(), 3u);
  EXPECT_EQ(Sheet("Empty").col_count_abs(), 0u);
}

TEST(Workbook, FindsASheetByItsExactName) {
  Workbook workbook;
  workbook.sheets.emplace_back("Logins");
  workbook.sheets.emplace_back("logins");
  const auto found = workbook.sheet("logins");
  ASSERT_TRUE(found);
  EXPECT_EQ(&found->get(), &workbook.sheets[1]);
  EXPECT_EQ(workbook.sheet("Login").error(), (SheetError{SheetError::Kind::SheetMissing, "Login"}));
}

TEST(Workbook, WipesItsCellTextsWhenDropped) {
  std::string csv;
  for (int i = 0; i < 200; ++i) csv += "user" + std::to_string(i) + ",correct horse battery\n";
  auto workbook = parse_csv_bytes(as_bytes(csv), "Logins");
  ASSERT_TRUE(workbook);
  testing::ReleaseRecorder recorder;
  workbook = {};
  recorder.stop();
  // The sheet's one text buffer, which held every field, went back zeroed.
  const std::size_t text_size = csv.size() - 2 * 200;  // without the commas and line feeds
  const auto& released = recorder.releases();
  EXPECT_TRUE(std::any_of(released.begin(), released.end(), [&](const auto& release) {
    return release.size >= text_size && release.zeroed;
  }));
}

}  // namespace
}  // namespace ashvelins::sheet
