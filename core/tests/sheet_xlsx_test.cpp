/*
 * Checks the xlsx reader end to end through parse_workbook_bytes, and read_xlsx once. Each test
 * either loads a fixture package or builds one from handmade parts that zip_bytes packs in a
 * TempDir. It then compares the shown text of each sheet through grid, the used-area offsets, the
 * protection summary, or the kind and payload of the SheetError returned. Limits are tried on both
 * sides of their boundary: 200 columns, 50000 rows summed over all sheets, max_zip_entries and
 * expansion_budget. Damage tests truncate parts or flip a byte and expect Damaged rather than a
 * partial workbook.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <set>

#include "core/sheet.hpp"
#include "support/shared_text_release.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::fixture_bytes;
using testing::Grid;
using testing::grid;
using testing::TempDir;
using testing::workbook_parts;
using testing::zip_bytes;

// Parses a fixture with no password. On failure it records a non-fatal failure naming the file and
// the error, and returns a default Workbook, so the caller always gets a value.
Workbook parse_fixture(const std::string& name) {
  auto workbook = parse_workbook_bytes(fixture_bytes(name), std::nullopt);
  if (!workbook) ADD_FAILURE() << name << ": " << message(workbook.error());
  return workbook ? std::move(*workbook) : Workbook{};
}

// Sheet names in the order workbook.sheets holds them, for comparing against an expected list.
std::vector<std::string> names(const Workbook& workbook) {
  std::vector<std::string> result;
  for (const auto& sheet : workbook.sheets) result.push_back(sheet.name);
  return result;
}

// Text is shown as stored rather than formatted. Date cells give their serial number ("45292"),
// booleans give TRUE/FALSE, and the spaces around "  p@ss w0rd  " are kept.
TEST(ReadXlsx, GivesTheShownTextOfEveryCellTypeAWriterProduces) {
  const Workbook workbook = parse_fixture("writer_cell_types.xlsx");
  EXPECT_EQ(names(workbook), (std::vector<std::string>{"Logins", "Hidden", "Empty"}));
  EXPECT_EQ(grid(workbook.sheets[0]),
            (Grid{{"Title", "Password", "Number", "Flag", "Date", "Error", "Formula"},
                  {"Example", "  p@ss w0rd  ", "12", "TRUE", "45292", "", "ab"},
                  {"Marked", "Password", "2.5", "FALSE", "45292.5", "0.1", "0.0000001"},
                  {"1000000000000000", "-3", "123456.789", "", "", "", ""}}));
  // The hidden sheet is read like any other.
  EXPECT_EQ(grid(workbook.sheets[1]), (Grid{{"secret"}}));
  // A sheet with no cells stores no rows, and its used area starts at row 0.
  EXPECT_EQ(workbook.sheets[2].stored_rows(), 0u);
  EXPECT_EQ(workbook.sheets[2].first_row, 0u);
  // A default ProtectionSummary is what an unprotected package gives.
  EXPECT_EQ(workbook.protection, ProtectionSummary{});
  EXPECT_FALSE(workbook.encrypted);
}

TEST(ReadXlsx, ReadsInlineStringsRichRunsWithoutPhoneticsAndCellsWithoutReferences) {
  const Workbook workbook = parse_fixture("handmade_cells.xlsx");
  // Workbook order, hidden and very hidden sheets included.
  EXPECT_EQ(names(workbook), (std::vector<std::string>{"Listed first", "Cells", "Blank"}));
  EXPECT_EQ(grid(workbook.sheets[0]), (Grid{{"first listed"}}));
  // The used area here starts at A1, so both offsets are zero.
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

// cell takes zero-based absolute indices. C5 is row 4, column 2.
TEST(ReadXlsx, KeepsAbsolutePositionsOfAUsedAreaStartingAtC5) {
  const Workbook workbook = parse_fixture("used_area_from_c5.xlsx");
  const Sheet& sheet = workbook.sheets.at(0);
  EXPECT_EQ(sheet.first_row, 4u);
  EXPECT_EQ(sheet.first_col, 2u);
  // row_count_abs is one past the last used row index: the last row is index 6, so the count is 7.
  // The column count works the same way: the last column is index 4 (E), so the count is 5.
  EXPECT_EQ(sheet.row_count_abs(), 7u);
  EXPECT_EQ(sheet.col_count_abs(), 5u);
  // Positions outside the used area, before it, after its last column, or far below it, read as
  // empty text rather than failing.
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

// A correct password opens the workbook and marks it encrypted.
TEST(ReadXlsx, DecryptsAnAgileEncryptedWorkbookWithItsPassword) {
  const Bytes encrypted = fixture_bytes("example_password.xlsx");
  auto workbook = parse_workbook_bytes(encrypted, "Password1234_");
  ASSERT_TRUE(workbook) << message(workbook.error());
  EXPECT_TRUE(workbook->encrypted);
  EXPECT_EQ(grid(workbook->sheets.at(0)), (Grid{{"lorem", "ipsum"}}));

  // No password at all gives PasswordRequired. A password given but wrong gives WrongPassword.
  // Passwords are case-sensitive, and an empty string counts as a wrong password, not a missing
  // one.
  EXPECT_EQ(parse_workbook_bytes(encrypted, std::nullopt).error().kind,
            SheetError::Kind::PasswordRequired);
  EXPECT_EQ(parse_workbook_bytes(encrypted, "password1234_").error().kind,
            SheetError::Kind::WrongPassword);
  EXPECT_EQ(parse_workbook_bytes(encrypted, "").error().kind, SheetError::Kind::WrongPassword);
}

// 200 columns is the largest width accepted. The refusal names the sheet.
TEST(ReadXlsx, AcceptsTwoHundredColumnsAndRefusesOneMore) {
  auto wide = parse_fixture("columns_200.xlsx");
  EXPECT_EQ(wide.sheets.at(0).col_count_abs(), 200u);
  EXPECT_EQ(wide.sheets.at(0).cell(0, 199), "199");
  auto wider = parse_workbook_bytes(fixture_bytes("columns_201.xlsx"), std::nullopt);
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error(),
            (SheetError{SheetError::Kind::TooBig, "sheet \"Wide\" has more than 200 columns"}));
}

// Builds count rows, each with one numeric cell in column A holding its own 1-based row number.
// For example, a count of 2 gives A1=1 and A2=2.
std::string rows_xml(std::size_t count) {
  std::string xml;
  for (std::size_t r = 1; r <= count; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
           std::to_string(r) + "</v></c></row>";
  }
  return xml;
}

// The row limit applies to the total over all sheets: 20000 + 30000 = 50000 fits, while 20000 +
// 30001 = 50001 is refused, even though neither sheet alone is over the limit.
TEST(ReadXlsx, CountsRowsOverAllSheetsAgainstTheLimit) {
  TempDir dir;
  const auto fits = parse_workbook_bytes(
      zip_bytes(dir, workbook_parts({{"One", rows_xml(20'000)}, {"Two", rows_xml(30'000)}})),
      std::nullopt);
  ASSERT_TRUE(fits) << message(fits.error());
  EXPECT_EQ(fits->sheets[1].row_count_abs(), 30'000u);
  // Because rows_xml stores each row's number, absolute row 29999 holds "30000".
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
  // Tops the package up with one-byte filler entries to exactly max_zip_entries, which still
  // parses. The single extra entry below is refused by count.
  const std::size_t fillers = max_zip_entries - parts.size();
  for (std::size_t i = 0; i < fillers; ++i) parts.emplace_back("f/" + std::to_string(i), "x");
  EXPECT_TRUE(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt));
  parts.emplace_back("f/one-more", "x");
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "too many internal parts"}));
}

// The budget counts the uncompressed size of every part, not only the sheets and shared strings.
TEST(ReadXlsx, SharesTheExpansionBudgetOverAllPartsUpToThreeHundredMebibytes) {
  TempDir dir;
  const auto parts = workbook_parts({{"Only", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  std::uint64_t used = 0;
  // used adds up the uncompressed sizes of the workbook's own parts.
  for (const auto& part : parts) used += part.second.size();
  // zeros has expansion_budget - used + 1 bytes. Without its first byte, the package expands to
  // exactly the budget and is accepted; with it, the package is one byte over and is refused.
  const std::string zeros(static_cast<std::size_t>(expansion_budget - used) + 1, '\0');
  std::vector<std::pair<std::string, std::string_view>> entries(parts.begin(), parts.end());
  entries.emplace_back("xl/media/image1.png", std::string_view(zeros).substr(1));
  EXPECT_TRUE(parse_workbook_bytes(zip_bytes(dir, entries), std::nullopt));
  entries.back().second = zeros;
  EXPECT_EQ(parse_workbook_bytes(zip_bytes(dir, entries), std::nullopt).error(),
            (SheetError{SheetError::Kind::TooBig, "its contents expand to more than 300 MB"}));
}

// The budget also covers text produced by references. Each cell has no r attribute and points at
// shared string 0.
TEST(ReadXlsx, HoldsCellTextsRepeatedFromOneSharedStringToTheBudget) {
  // 10,000 characters referenced from 31,458 cells: 314,580,000 bytes of cell text from a
  // package of well under a megabyte.
  TempDir dir;
  std::string rows;
  for (int r = 1; r <= 200; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    // 58 rows of 158 cells plus 142 rows of 157 cells gives 9164 + 22294 = 31458 cells.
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

// Both fixtures fail in the shared strings part, with the same Damaged payload.
TEST(ReadXlsx, NeverExpandsEntitiesOrLoadsExternalOnes) {
  // Entity declarations are never recorded, so a reference to one is an undefined entity: the
  // part is not well-formed, and nothing is expanded or fetched.
  for (const char* file : {"billion_laughs.xlsx", "external_entity.xlsx"}) {
    EXPECT_EQ(parse_workbook_bytes(fixture_bytes(file), std::nullopt).error(),
              (SheetError{SheetError::Kind::Damaged, "the shared strings are not well-formed XML"}))
        << file;
  }
}

// The broken sheet's cell lacks its </c>, so its XML has an unmatched end tag. Whether it comes
// first, last or alone, the whole workbook is refused and the payload names that sheet.
TEST(ReadXlsx, RefusesAWorkbookWithAnUnreadableSheetRatherThanDroppingIt) {
  TempDir dir;
  for (const auto& sheets : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Broken", "<row><c r=\"A1\"><v>1</v></row>"},
            {"Fine", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}},
           {{"Fine", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
            {"Broken", "<row><c r=\"A1\"><v>1</v></row>"}},
           {{"Broken", "<row><c r=\"A1\"><v>1</v></row>"}}}) {
    const auto result = parse_workbook_bytes(zip_bytes(dir, workbook_parts(sheets)), std::nullopt);
    // gtest evaluates the streamed message only when the assertion fails, that is, when result
    // holds a workbook. Dereferencing result there is therefore valid.
    ASSERT_FALSE(result) << names(*result).size() << " sheets";
    EXPECT_EQ(result.error(),
              (SheetError{SheetError::Kind::Damaged, "sheet \"Broken\": XML error"}));
  }
}

TEST(ReadXlsx, ReportsADamagedArchiveWithTheZipReadersText) {
  // Detected as xlsx (central directory intact), but an entry's data is corrupt.
  TempDir dir;
  Bytes bytes = zip_bytes(dir, workbook_parts({{"Only", rows_xml(50)}}));
  // Flipping one byte leaves the central directory readable, so the package is still taken for
  // xlsx.
  bytes[40] ^= 0xFF;  // inside the first entry's compressed data
  const auto result = read_xlsx(bytes, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SheetError::Kind::Damaged);
  // Either payload prefix is accepted, depending on where the corruption is noticed.
  EXPECT_TRUE(result.error().payload.starts_with("zip: ") ||
              result.error().payload.starts_with("compressed data: "))
      << result.error().payload;
}

TEST(ReadXlsx, FindsExcelsProtectionsInThePackage) {
  struct Case {
    const char* file;
    ProtectionSummary expected;
  };
  // Each fixture's protection is compared field by field with the expected summary. example.xlsx
  // serves as a workbook with none.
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

// ---- Workbooks from other writers ------------------------------------------------------------

Workbook parse_realworld(const std::string& name) { return parse_fixture("realworld/" + name); }

// A shared-strings part for handmade workbooks.
std::pair<std::string, std::string> shared_strings(const std::vector<std::string>& texts) {
  // Texts are inserted as raw XML, not escaped, so a test can write markup or _xHHHH_ escapes into
  // an si exactly as a writer would.
  std::string xml = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const auto& text : texts) xml += "<si><t>" + text + "</t></si>";
  return {"xl/sharedStrings.xml", xml + "</sst>"};
}

// A shared-string cell whose value is empty reads as an empty cell instead of failing the sheet.
TEST(ReadXlsx, ReadsASharedStringCellWithoutAValueAsAnEmptyCell) {
  const Workbook workbook = parse_realworld("empty_shared_string_value.xlsx");
  ASSERT_EQ(workbook.sheets.size(), 1u);
  EXPECT_EQ(grid(workbook.sheets[0]),
            (Grid{{"Name", "City", "Status"}, {"Alice", "", "Active"}, {"", "Berlin", ""}}));

  // Neither sheet of two goes missing.
  TempDir dir;
  // A1 is a shared-string cell with an empty value, and B1 refers to index 0. In row 2, the empty
  // values are of types s, b, e and str, followed by a number in F2.
  auto parts = workbook_parts(
      {{"First", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v/></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"},
       {"Second",
        "<row r=\"2\"><c r=\"B2\" t=\"s\"><v></v></c><c r=\"C2\" t=\"b\"><v/></c>"
        "<c r=\"D2\" t=\"e\"><v/></c><c r=\"E2\" t=\"str\"><v/></c><c "
        "r=\"F2\"><v>5</v></c></row>"}});
  parts.push_back(shared_strings({"only"}));
  const auto two = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(two) << message(two.error());
  ASSERT_EQ(names(*two), (std::vector<std::string>{"First", "Second"}));
  // A1 is empty and outside the used area, so the sheet starts at B1 (first_col 1).
  EXPECT_EQ(grid(two->sheets[0]), (Grid{{"only"}}));
  EXPECT_EQ(two->sheets[0].first_col, 1u);
  // A string formula's empty result is a text, unlike an empty value of the other types.
  EXPECT_EQ(grid(two->sheets[1]), (Grid{{"", "5"}}));
  // B2 through D2 are empty and dropped, so the used area starts at E2, column index 4.
  EXPECT_EQ(two->sheets[1].first_col, 4u);
}

// Shared strings — plain, marked with U+FEFF, longer than a cell holds, empty, in rich-text
// runs beside a phonetic run — shown as copies would show them, from sheets read in order and
// out of order (of a cell given twice, the last counts), beside texts and numbers of their own,
// and from a copy of a sheet once the workbook is gone.
TEST(ReadXlsx, ShowsSharedStringsFromEverySheetAsCopiesWould) {
  // Each U+6F22 takes three UTF-8 bytes. The shown text keeps only the first 10,000 characters,
  // that is, 30,000 bytes of the 10,001 written.
  std::string long_text, shown_long;
  for (int i = 0; i < 10'001; ++i) long_text += "\u6F22";
  shown_long = long_text.substr(0, 3 * 10'000);
  // Builds a value cell, with a t attribute only when type is not empty.
  const auto cell = [](std::string_view ref, std::string_view type, std::string_view value) {
    return "<c r=\"" + std::string(ref) + "\"" +
           (type.empty() ? "" : " t=\"" + std::string(type) + "\"") + "><v>" + std::string(value) +
           "</v></c>";
  };
  // Builds an inline-string cell holding text.
  const auto own = [](std::string_view ref, std::string_view text) {
    return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) +
           "</t></is></c>";
  };
  // Shared indices are 0 "plain", 1 the marked text, 2 the long text, 3 empty and 4 the rich runs.
  // A2 takes index 3, so it is empty. C2 is never given.
  const std::string in_order = "<row r=\"1\">" + cell("A1", "s", "0") + cell("B1", "s", "1") +
                               own("C1", "own") + cell("D1", "", "2.5") + cell("E1", "s", "2") +
                               "</row><row r=\"2\">" + cell("A2", "s", "3") + cell("B2", "s", "4") +
                               cell("D2", "s", "0") + "</row>";
  // B2 and C1 are each given twice, and the later one wins. B2 shows the inline "later". C1 shows
  // shared index 1 rather than the inline "earlier". Row 2 appears in two separate row elements,
  // and its cells merge.
  const std::string out_of_order =
      "<row r=\"2\">" + cell("B2", "s", "0") + own("B2", "later") + cell("A2", "", "-1") +
      "</row><row r=\"1\">" + own("C1", "earlier") + cell("C1", "s", "1") + cell("A1", "s", "2") +
      "</row><row r=\"2\">" + cell("C2", "s", "4") + "</row>";
  auto parts = workbook_parts({{"First", in_order}, {"Second", out_of_order}});
  parts.emplace_back(
      "xl/sharedStrings.xml",
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"9\" "
      "uniqueCount=\"5\"><si><t>plain</t></si><si><t>\uFEFF\uFEFFmarked\uFEFF</t></si><si><t>" +
          long_text +
          "</t></si><si><t/></si><si><r><t>Z</t></r><rPh><t>tsu</t></rPh><r><t>\u00FCrich</t></r>"
          "</si></sst>");
  const Grid first = {{"plain", "marked", "own", "2.5", shown_long},
                      {"", "Z\u00FCrich", "", "plain", ""}};
  const Grid second = {{shown_long, "", "marked"}, {"-1", "later", "Z\u00FCrich"}};

  TempDir dir;
  auto parsed = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(parsed) << message(parsed.error());
  // Moving the workbook into an optional lets the test destroy it early with reset.
  std::optional<Workbook> workbook = std::move(*parsed);
  ASSERT_EQ(workbook->sheets.size(), 2u);
  EXPECT_EQ(grid(workbook->sheets[0]), first);
  EXPECT_EQ(grid(workbook->sheets[1]), second);
  // The copy must keep showing shared strings after the workbook it came from is gone.
  const Sheet copy = workbook->sheets[1];
  workbook.reset();
  EXPECT_EQ(grid(copy), second);
}

// The shared strings stay as long as a sheet shows one of them, and go back wiped with the
// last such sheet.
TEST(ReadXlsx, WipesTheSharedStringsWhenTheLastSheetThatShowsThemGoes) {
  const std::string_view password = "correct horse battery staple";
  // Both sheets show shared string 0.
  const std::string row = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
  auto parts = workbook_parts({{"One", row}, {"Two", row}});
  parts.push_back(shared_strings({std::string(password)}));
  TempDir dir;
  auto parsed = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(parsed) << message(parsed.error());
  std::optional<Workbook> workbook = std::move(*parsed);
  // Copying sheet 1 keeps one sheet that shows the shared text after the workbook is dropped.
  std::optional<Sheet> kept = workbook->sheets.at(1);
  // The helper receives the kept sheet, the text to look for, and the action that drops the
  // workbook.
  testing::expect_shared_text_goes_with(kept, password, [&] { workbook.reset(); });
}

TEST(ReadXlsx, TakesAnInlineStringCellsTextFromItsInlineStringAlone) {
  const Workbook workbook = parse_realworld("inlineStr_with_value.xlsx");
  EXPECT_EQ(workbook.sheets.at(0).cell(1, 3), "1.");

  TempDir dir;
  // A1 and B1 put a v before and after their is. C1 has only a v. The v of an inline-string cell
  // is ignored, so C1 is empty and outside the used area.
  const auto parts = workbook_parts(
      {{"Cells",
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><v>old</v><is><t>secret</t></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>secret</t></is><v>old</v></c>"
        "<c r=\"C1\" t=\"inlineStr\"><v>old</v></c></row>"}});
  const auto result = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(grid(result->sheets.at(0)), (Grid{{"secret", "secret"}}));
}

TEST(ReadXlsx, FindsPartsNamedInAnotherCaseThanTheirRelationshipsSay) {
  EXPECT_EQ(grid(parse_realworld("issue_419.xlsx").sheets.at(0)), (Grid{{"Hello"}}));

  TempDir dir;
  auto parts = workbook_parts({{"Only", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}});
  // Renamed so the names differ from what the relationships say only in letter case.
  parts[2].first = "xl/Worksheets/SHEET1.xml";
  parts.push_back(shared_strings({"found"}));
  parts.back().first = "XL/sharedstrings.XML";
  const auto result = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(grid(result->sheets.at(0)), (Grid{{"found"}}));
}

// _xHHHH_ escapes take four hex digits, in either case, after a lowercase x. For example,
// "_x005F_x0041_" decodes _x005F_ to "_" and leaves "x0041_" as written, giving "_x0041_". A
// surrogate pair joins into one character, a lone half becomes U+FFFD, and anything malformed
// stays as written.
TEST(ReadXlsx, DecodesTheEscapesOfCellTexts) {
  EXPECT_EQ(parse_realworld("has_x000D_.xlsx").sheets.at(0).cell(0, 0), "ABC\r\nDEF");

  struct Case {
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {"a_x0041_b", "aAb"},  {"_x000d__x000A_", "\r\n"}, {"_x005F_x0041_", "_x0041_"},
      {"_x005f_", "_"},      {"__x0041_", "_A"},         {"_xD83D__xDE00_", "\U0001F600"},
      {"_xD83D_", "\uFFFD"}, {"_xDE00_x", "\uFFFDx"},    {"_x00e9_t\u00e9", "\u00e9t\u00e9"},
      {"_x0041", "_x0041"},  {"_x00G1_", "_x00G1_"},     {"_X0041_", "_X0041_"},
      {"x0041_", "x0041_"},  {"p_x@ss_", "p_x@ss_"},
  };
  std::vector<std::string> texts;
  std::string inline_row = "<row r=\"2\">", shared_row = "<row r=\"1\">",
              string_row = "<row r=\"3\">";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The column name for index i, used to place case i in its own column.
    const std::string column = column_letter(i);
    texts.emplace_back(cases[i].written);
    shared_row += "<c r=\"" + column + "1\" t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    // A run split in two: the escapes are those of each run's own text.
    inline_row += "<c r=\"" + column + "2\" t=\"inlineStr\"><is><r><t>" +
                  std::string(cases[i].written) + "</t></r><r><t>_x0041_</t></r></is></c>";
    // A string formula's cached result goes through the same decoding.
    string_row += "<c r=\"" + column + "3\" t=\"str\"><f>A1</f><v>" + cases[i].written + "</v></c>";
  }
  TempDir dir;
  auto parts = workbook_parts(
      {{"Escapes", shared_row + "</row>" + inline_row + "</row>" + string_row + "</row>"}});
  parts.push_back(shared_strings(texts));
  const auto result = parse_workbook_bytes(zip_bytes(dir, parts), std::nullopt);
  ASSERT_TRUE(result) << message(result.error());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Sheet& sheet = result->sheets.at(0);
    EXPECT_EQ(sheet.cell(0, i), cases[i].read) << cases[i].written;
    EXPECT_EQ(sheet.cell(1, i), std::string(cases[i].read) + "A") << cases[i].written;
    EXPECT_EQ(sheet.cell(2, i), cases[i].read) << cases[i].written;
  }
}

// The entries of a package on disk, in their order (test data only).
std::vector<std::pair<std::string, std::string>> package_entries(const std::string& fixture) {
  int error = 0;
  zip_t* archive = zip_open(testing::sheet_fixture(fixture).c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) fatal("zip_open failed");
  std::vector<std::pair<std::string, std::string>> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    const auto index = static_cast<zip_uint64_t>(i);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    // The entry is opened before it is stat'ed, and both results are checked together.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || file == nullptr) fatal("zip entry");
    // stat.size is the entry's uncompressed size, so contents gets exactly that many bytes.
    std::string contents(stat.size, '\0');
    if (zip_fread(file, contents.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
      fatal("zip_fread failed");
    }
    zip_fclose(file);
    entries.emplace_back(stat.name, std::move(contents));
  }
  // zip_discard closes the read-only archive without writing anything.
  zip_discard(archive);
  return entries;
}

// Workbooks from three writers; in each, the relationships name the parts that matter first,
// so a cut one may still lead to every sheet.
TEST(ReadXlsx, RefusesEveryPartItReadsWhenItIsCutShort) {
  // The parts the reader reads. Only these are cut. Other parts, such as media, are left whole.
  const auto is_read = [](const std::string& name) {
    return name == "xl/workbook.xml" || name == "xl/_rels/workbook.xml.rels" ||
           name == "xl/sharedStrings.xml" || name == "xl/styles.xml" ||
           (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml"));
  };
  TempDir dir;
  for (const char* fixture : {"writer_cell_types.xlsx", "used_area_from_c5.xlsx", "example.xlsx"}) {
    const std::vector<std::pair<std::string, std::string>> entries = package_entries(fixture);
    // The unmodified entries, repacked, must parse, so that any later failure comes from the cut
    // alone.
    ASSERT_TRUE(parse_workbook_bytes(zip_bytes(dir, entries), std::nullopt)) << fixture;
    std::set<std::string> cut_parts;
    for (std::size_t part = 0; part < entries.size(); ++part) {
      const auto& [name, contents] = entries[part];
      if (!is_read(name)) continue;
      cut_parts.insert(name);
      // Cuts inside the document, up to the last ">" of the root's end tag.
      const std::size_t end = contents.rfind('>');
      ASSERT_NE(end, std::string::npos) << fixture << " " << name;
      // For example, with the last '>' at index 300, the cuts are 100, 150, 200, 299 and 300.
      // resize(end) drops just that final '>'.
      for (const std::size_t cut : {end / 3, end / 2, end * 2 / 3, end - 1, end}) {
        auto damaged = entries;
        damaged[part].second.resize(cut);
        const auto result = parse_workbook_bytes(zip_bytes(dir, damaged), std::nullopt);
        ASSERT_FALSE(result) << fixture << " " << name << " cut to " << cut << " of "
                             << contents.size();
        EXPECT_EQ(result.error().kind, SheetError::Kind::Damaged)
            << fixture << " " << name << " cut to " << cut << ": " << message(result.error());
      }
    }
    // Confirms the relationships part and the first sheet were among the parts cut in each
    // fixture.
    EXPECT_TRUE(cut_parts.contains("xl/_rels/workbook.xml.rels")) << fixture;
    EXPECT_TRUE(cut_parts.contains("xl/worksheets/sheet1.xml")) << fixture;
  }
}
}  // namespace
}  // namespace ashvelins::sheet
