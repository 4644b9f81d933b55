#include <gtest/gtest.h>

#include "core/sheet.hpp"
#include "core/tests/support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::fixture_bytes;
using testing::Grid;
using testing::grid;
using testing::TempDir;
using testing::workbook_parts;
using testing::zip_bytes;

Workbook parse_fixture(const std::string& name) {
  auto workbook = parse_workbook_bytes(fixture_bytes(name), std::nullopt);
  if (!workbook) ADD_FAILURE() << name << ": " << message(workbook.error());
  return workbook ? std::move(*workbook) : Workbook{};
}

std::vector<std::string> names(const Workbook& workbook) {
  std::vector<std::string> result;
  for (const auto& sheet : workbook.sheets) result.push_back(sheet.name);
  return result;
}

TEST(ReadXlsx, GivesTheShownTextOfEveryCellTypeAWriterProduces) {
  const Workbook workbook = parse_fixture("writer_cell_types.xlsx");
  EXPECT_EQ(names(workbook), (std::vector<std::string>{"Logins", "Hidden", "Empty"}));
  EXPECT_EQ(grid(workbook.sheets[0]),
            (Grid{{"Title", "Password", "Number", "Flag", "Date", "Error", "Formula"},
                  {"Example", "  p@ss w0rd  ", "12", "TRUE", "45292", "", "ab"},
                  {"Marked", "Password", "2.5", "FALSE", "45292.5", "0.1", "0.0000001"},
                  {"1000000000000000", "-3", "123456.789", "", "", "", ""}}));
  EXPECT_EQ(grid(workbook.sheets[1]), (Grid{{"secret"}}));
  EXPECT_EQ(workbook.sheets[2].stored_rows(), 0u);
  EXPECT_EQ(workbook.sheets[2].first_row, 0u);
  EXPECT_EQ(workbook.protection, ProtectionSummary{});
  EXPECT_FALSE(workbook.encrypted);
}

TEST(ReadXlsx, ReadsInlineStringsRichRunsWithoutPhoneticsAndCellsWithoutReferences) {
  const Workbook workbook = parse_fixture("handmade_cells.xlsx");
  // Workbook order, hidden and very hidden sheets included.
  EXPECT_EQ(names(workbook), (std::vector<std::string>{"Listed first", "Cells", "Blank"}));
  EXPECT_EQ(grid(workbook.sheets[0]), (Grid{{"first listed"}}));
  const Sheet& cells = workbook.sheets[1];
  EXPECT_EQ(cells.first_row, 0u);
  EXPECT_EQ(cells.first_col, 0u);
  // The style-only cell H9 carries no value and stays outside the used area; the formula
  // without a cached result too.
  EXPECT_EQ(
      grid(cells),
      (Grid{{"inline", "Kanji", "漢字", "2024-01-01T00:00:00", "45292.5", "Password ", "a&bA"},
            {"  two  ", "7", "TRUE", "", "xy", "", ""},
            {"1", "2", "", "45292", "", "", ""}}));
  EXPECT_EQ(workbook.sheets[2].stored_rows(), 0u);
}

TEST(ReadXlsx, KeepsAbsolutePositionsOfAUsedAreaStartingAtC5) {
  const Workbook workbook = parse_fixture("used_area_from_c5.xlsx");
  const Sheet& sheet = workbook.sheets.at(0);
  EXPECT_EQ(sheet.first_row, 4u);
  EXPECT_EQ(sheet.first_col, 2u);
  EXPECT_EQ(sheet.row_count_abs(), 7u);
  EXPECT_EQ(sheet.col_count_abs(), 5u);
  EXPECT_EQ(sheet.cell(0, 0), "");
  EXPECT_EQ(sheet.cell(4, 2), "a");
  EXPECT_EQ(sheet.cell(4, 3), "b");
  EXPECT_EQ(sheet.cell(5, 2), "c");
  EXPECT_EQ(sheet.cell(6, 4), "1");
  EXPECT_EQ(sheet.cell(6, 5), "");
  EXPECT_EQ(sheet.cell(700, 2), "");
}

TEST(ReadXlsx, ReadsTheWorkbookExcelWrote) {
  const Workbook workbook = parse_fixture("example.xlsx");
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(workbook.sheets[0].name, "Sheet1");
  EXPECT_EQ(grid(workbook.sheets[0]), (Grid{{"lorem", "ipsum"}}));
}

TEST(ReadXlsx, DecryptsAnAgileEncryptedWorkbookWithItsPassword) {
  const Bytes encrypted = fixture_bytes("example_password.xlsx");
  auto workbook = parse_workbook_bytes(encrypted, "Password1234_");
  ASSERT_TRUE(workbook) << message(workbook.error());
  EXPECT_TRUE(workbook->encrypted);
  EXPECT_EQ(grid(workbook->sheets.at(0)), (Grid{{"lorem", "ipsum"}}));

  EXPECT_EQ(parse_workbook_bytes(encrypted, std::nullopt).error().kind,
            SheetError::Kind::PasswordRequired);
  EXPECT_EQ(parse_workbook_bytes(encrypted, "password1234_").error().kind,
            SheetError::Kind::WrongPassword);
  EXPECT_EQ(parse_workbook_bytes(encrypted, "").error().kind, SheetError::Kind::WrongPassword);
}

TEST(ReadXlsx, AcceptsTwoHundredColumnsAndRefusesOneMore) {
  auto wide = parse_fixture("columns_200.xlsx");
  EXPECT_EQ(wide.sheets.at(0).col_count_abs(), 200u);
  EXPECT_EQ(wide.sheets.at(0).cell(0, 199), "199");
  auto wider = parse_workbook_bytes(fixture_bytes("columns_201.xlsx"), std::nullopt);
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error(),
            (SheetError{SheetError::Kind::TooBig, "sheet \"Wide\" has more than 200 columns"}));
}

std::string rows_xml(std::size_t count) {
  std::string xml;
  for (std::size_t r = 1; r <= count; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
           std::to_string(r) + "</v></c></row>";
  }
  return xml;
}

TEST(ReadXlsx, CountsRowsOverAllSheetsAgainstTheLimit) {
  TempDir dir;
  const auto fits = parse_workbook_bytes(
      zip_bytes(dir, workbook_parts({{"One", rows_xml(20'000)}, {"Two", rows_xml(30'000)}})),
      std::nullopt);
  ASSERT_TRUE(fits) << message(fits.error());
  EXPECT_EQ(fits->sheets[1].row_count_abs(), 30'000u);
  EXPECT_EQ(fits->sheets[1].cell(29'999, 0), "30000");

  const auto over = parse_workbook_bytes(
      zip_bytes(dir, workbook_parts({{"One", rows_xml(20'000)}, {"Two", rows_xml(30'001)}})),
      std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (SheetError{SheetError::Kind::TooBig, "more than 50000 rows"}));
}

TEST(ReadXlsx, RefusesMoreThanFiveThousandEntriesBeforeExpandingAny) {
  TempDir dir;
  auto parts = workbook_parts({{"Only", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  const std::size_t fillers = max_zip_entries - parts.size();
  for (std::size_t i = 0; i < fillers; ++i) parts.emplace_back("f/" + std::to_string(i), "x");
  EXPECT_TRUE(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt));
  parts.emplace_back("f/one-more", "x");
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "too many internal parts"}));
}

TEST(ReadXlsx, SharesTheExpansionBudgetOverAllPartsUpToThreeHundredMebibytes) {
  TempDir dir;
  const auto parts = workbook_parts({{"Only", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  std::uint64_t used = 0;
  for (const auto& part : parts) used += part.second.size();
  const std::string zeros(static_cast<std::size_t>(expansion_budget - used) + 1, '\0');
  std::vector<std::pair<std::string, std::string_view>> entries(parts.begin(), parts.end());
  entries.emplace_back("xl/media/image1.png", std::string_view(zeros).substr(1));
  EXPECT_TRUE(parse_workbook_bytes(zip_bytes(dir, entries), std::nullopt));
  entries.back().second = zeros;
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, entries), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "its contents expand to more than 300 MB"}));
}

TEST(ReadXlsx, HoldsCellTextsRepeatedFromOneSharedStringToTheBudget) {
  // 10,000 characters referenced from 31,458 cells: 314,580,000 bytes of cell text from a
  // package of well under a megabyte.
  TempDir dir;
  std::string rows;
  for (int r = 1; r <= 200; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < (r <= 58 ? 158 : 157); ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  auto parts = workbook_parts({{"Repeated", rows}});
  parts.emplace_back(
      "xl/sharedStrings.xml",
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>" +
          std::string(10'000, 'x') + "</t></si></sst>");
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "its contents expand to more than 300 MB"}));
}

TEST(ReadXlsx, StopsAZipBombAtTheExpansionBudget) {
  EXPECT_EQ(parse_workbook_bytes(fixture_bytes("zip_bomb.xlsx"), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "its contents expand to more than 300 MB"}));
}

TEST(ReadXlsx, NeverExpandsEntitiesOrLoadsExternalOnes) {
  // Entity declarations are never recorded, so a reference to one is an undefined entity: the
  // part is not well-formed, and nothing is expanded or fetched.
  for (const char* file : {"billion_laughs.xlsx", "external_entity.xlsx"}) {
    EXPECT_EQ(parse_workbook_bytes(fixture_bytes(file), std::nullopt).error(),
              (SheetError{SheetError::Kind::Damaged, "the shared strings are not well-formed XML"}))
        << file;
  }
}

TEST(ReadXlsx, SkipsAnUnreadableSheetAndGivesNoDataWhenNoneIsLeft) {
  TempDir dir;
  auto parts = workbook_parts({{"Broken", "<row><c r=\"A1\"><v>1</v></row>"},
                               {"Fine", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}});
  const auto one_left = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(one_left) << message(one_left.error());
  EXPECT_EQ(names(*one_left), std::vector<std::string>{"Fine"});

  parts = workbook_parts({{"Broken", "<row><c r=\"A1\"><v>1</v></row>"}});
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt).error(),
            (SheetError{SheetError::Kind::NoData, {}}));
}

TEST(ReadXlsx, ReportsADamagedArchiveWithTheZipReadersText) {
  // Detected as xlsx (central directory intact), but an entry's data is corrupt.
  TempDir dir;
  Bytes bytes = zip_bytes(dir, workbook_parts({{"Only", rows_xml(50)}}));
  bytes[40] ^= 0xFF;  // inside the first entry's compressed data
  const auto result = read_xlsx(bytes, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SheetError::Kind::Damaged);
  EXPECT_TRUE(result.error().payload.starts_with("zip: ") ||
              result.error().payload.starts_with("compressed data: "))
      << result.error().payload;
}

TEST(ReadXlsx, FindsExcelsProtectionsInThePackage) {
  struct Case {
    const char* file;
    ProtectionSummary expected;
  };
  const Case cases[] = {
      {"protection_all.xlsx", {true, 2, true}},
      {"protection_none.xlsx", {false, 0, false}},
      {"protection_password_names.xlsx", {true, 0, true}},
      {"protection_openpyxl.xlsx", {true, 1, false}},
      {"example.xlsx", {false, 0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_fixture(c.file).protection, c.expected) << c.file;
  }
}

}  // namespace
}  // namespace ashvelins::sheet
