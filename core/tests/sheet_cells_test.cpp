#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "test_support/release_recorder.hpp"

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

// A grid of texts of many lengths in characters of one to four bytes, the longest a cell can
// hold among them (10,000 characters of four bytes), so that the texts fill several blocks and
// many of them meet a block's end; some cells have no value.
struct Grid {
  static constexpr std::uint32_t rows = 200, columns = 6;
  std::vector<std::string> texts;  // by row and column; empty where a cell has no value

  Grid() {
    const std::size_t lengths[] = {0, 3, 17, 250, 4'000, 10'000, 1, 9'999};
    const std::string_view characters[] = {"a", "\u00E9", "\u6F22", "\U0001F600"};
    for (std::uint32_t i = 0; i < rows * columns; ++i) {
      const std::size_t length = lengths[i * 7 % std::size(lengths)];
      std::string text;
      for (std::size_t at = 0; at < length; ++at) {
        text += length >= 9'999 ? characters[3] : characters[(i + at) % 4];
      }
      texts.push_back(std::move(text));
    }
  }
  [[nodiscard]] bool has_value(std::uint32_t row, std::uint32_t col) const {
    return (row + col) % 5 != 0;
  }
  [[nodiscard]] const std::string& at(std::uint32_t row, std::uint32_t col) const {
    return texts[row * columns + col];
  }
  void expect_in(const Sheet& sheet) const {
    ASSERT_EQ(sheet.stored_rows(), rows);
    for (std::uint32_t row = 0; row < rows; ++row) {
      for (std::uint32_t col = 0; col < columns; ++col) {
        const std::string_view expected =
            has_value(row, col) ? std::string_view(at(row, col)) : std::string_view();
        ASSERT_TRUE(sheet.cell(row, col) == expected) << row << " " << col;
      }
    }
  }
};

// A sheet's texts grow by blocks that never move: no buffer that held cell texts is copied and
// given back while cells come, and every text reads back whole.
TEST(SheetCells, KeepEachTextInPlaceWhileTheSheetGrows) {
  const Grid grid;
  SheetCells cells(Allowance{});
  testing::ReleaseRecorder recorder;
  for (std::uint32_t row = 0; row < Grid::rows; ++row) {
    for (std::uint32_t col = 0; col < Grid::columns; ++col) {
      if (grid.has_value(row, col)) cells.add(row, col, text(grid.at(row, col)));
    }
  }
  recorder.stop();
  // Only the short list of the blocks moves as it grows.
  for (const auto& release : recorder.releases()) EXPECT_LT(release.size, 1024u);
  Sheet sheet = std::move(cells).into_sheet("Grown");
  grid.expect_in(sheet);

  testing::ReleaseRecorder dropping;
  sheet = Sheet();
  dropping.stop();
  EXPECT_GE(dropping.releases().size(), 2u);  // more than one block
  EXPECT_TRUE(dropping.all_zeroed());
}

// Cells that come out of order, or twice (the last one counts), are laid out anew.
TEST(SheetCells, LayOutCellsGivenOutOfOrderAcrossBlocks) {
  const Grid grid;
  SheetCells cells(Allowance{});
  for (std::uint32_t row = Grid::rows; row-- > 0;) {
    for (std::uint32_t col = 0; col < Grid::columns; ++col) {
      if (!grid.has_value(row, col)) continue;
      if (col % 2 == 0) cells.add(row, col, text("an earlier value of this cell"));
      cells.add(row, col, text(grid.at(row, col)));
    }
  }
  grid.expect_in(std::move(cells).into_sheet("Shuffled"));
}

// Cells that show shared texts, among cells whose texts of their own fill several blocks, in
// order and out of order (a cell given twice shows the last), read back each from its place.
TEST(SheetCells, ShowSharedTextsAmongTextsOfTheirOwnAcrossBlocks) {
  const Grid grid;
  const auto shared = std::make_shared<SharedTexts>();
  for (const std::string& each : grid.texts) {
    const std::size_t begin = shared->store().size();
    shared->store().append(each);
    shared->add(begin);
  }
  const auto is_shared = [](std::uint32_t row, std::uint32_t col) {
    return (row * Grid::columns + col) % 3 != 1;
  };
  for (const bool in_order : {true, false}) {
    SheetCells cells(Allowance{});
    cells.refer_to(shared);
    for (std::uint32_t i = 0; i < Grid::rows; ++i) {
      const std::uint32_t row = in_order ? i : Grid::rows - 1 - i;
      for (std::uint32_t col = 0; col < Grid::columns; ++col) {
        if (!grid.has_value(row, col)) continue;
        if (!in_order && col % 2 == 0) cells.add_shared(row, col, 0);
        if (is_shared(row, col)) {
          cells.add_shared(row, col, row * Grid::columns + col);
        } else {
          cells.add(row, col, text(grid.at(row, col)));
        }
      }
    }
    cells.count_shared();
    ASSERT_FALSE(cells.text_too_large());
    grid.expect_in(std::move(cells).into_sheet(in_order ? "In order" : "Shuffled"));
  }
}

// Numbers and the texts beside them share the blocks.
TEST(SheetCells, KeepNumbersAmongTextsThatFillBlocks) {
  SheetCells cells(Allowance{});
  std::string long_text;  // 40,000 bytes
  for (int i = 0; i < 10'000; ++i) long_text += "\U0001F600";
  for (std::uint32_t row = 0; row < 100; ++row) {
    cells.add(row, 0, text(long_text));
    cells.add(row, 1, number(-0.125 - row));
  }
  const Sheet sheet = std::move(cells).into_sheet("Numbers");
  for (std::uint32_t row = 0; row < 100; ++row) {
    EXPECT_TRUE(sheet.cell(row, 0) == long_text) << row;
    EXPECT_EQ(sheet.cell(row, 1), cell_text(number(-0.125 - row)).view());
  }
}

// A CSV file's fields go straight into its sheet's blocks.
TEST(Sheet, ReadsBackEveryCsvFieldAcrossBlocks) {
  const Grid grid;
  std::string csv;
  for (std::uint32_t row = 0; row < Grid::rows; ++row) {
    for (std::uint32_t col = 0; col < Grid::columns; ++col) {
      if (col > 0) csv += ',';
      if (grid.has_value(row, col)) csv += grid.at(row, col);
    }
    csv += '\n';
  }
  const auto workbook = parse_csv_bytes(as_bytes(csv), "Fields");
  ASSERT_TRUE(workbook);
  grid.expect_in(workbook->sheets.front());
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
