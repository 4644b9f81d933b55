/*
 * Tests the column-matching steps of a sheet import: finding the heading row, listing headings,
 * guessing a field for each column, validating the choice, checking a saved matching against the
 * current sheet, turning rows into credentials, previewing them, and writing and reading a
 * matching as JSON. Sheets are built in memory by make_sheet, whose stored area can start at any
 * row and column. Row and column numbers in headings and mappings are therefore sheet coordinates,
 * not indexes into the stored cells. The CSV test runs the steps in the order an import needs
 * them: detect, guess, validate, check, then apply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "core/mapping.hpp"

namespace ashvelins {
namespace {

using mapping::ColumnMapping;
using mapping::Field;
using mapping::MappingError;
using mapping::SheetMapping;

// A sheet whose stored area starts at (first_row, first_col).
sheet::Sheet make_sheet(const std::vector<std::vector<std::string>>& rows,
                        std::uint64_t first_row = 0, std::uint64_t first_col = 0) {
  // The name "Logins" is the sheet name every SheetMapping below carries. The offsets are set
  // before any cell is pushed, so each cell lands at first_row plus its row index and first_col
  // plus its position. Rows may differ in length, and an empty `rows` gives a sheet with no stored
  // rows that still keeps its first_row.
  sheet::Sheet sheet("Logins");
  sheet.first_row = first_row;
  sheet.first_col = first_col;
  for (const auto& row : rows) {
    for (const auto& cell : row) sheet.push_cell(cell);
    sheet.end_row();
  }
  return sheet;
}

// Reduces a mapping to its fields in column order, so that a guess can be compared as one list.
std::vector<Field> fields_of(const SheetMapping& m) {
  std::vector<Field> fields;
  for (const ColumnMapping& column : m.columns) fields.push_back(column.field);
  return fields;
}

// The stored area starts at column 2, so the headings are numbered 2 to 5. The second row has four
// cells, so a fourth heading (column 5) is listed with empty text even though the heading row has
// only three.
TEST(Headers, ListEveryColumnUpToTheWidestRowWithTrimmedText) {
  const sheet::Sheet sheet = make_sheet({{" Name ", "", "Password"}, {"a", "b", "c", "d"}}, 0, 2);
  const std::vector<mapping::Heading> expected = {{2, "Name"}, {3, ""}, {4, "Password"}, {5, ""}};
  EXPECT_EQ(mapping::headers(sheet, 0), expected);
  // A heading row beyond the sheet gives empty headings, not an error.
  EXPECT_EQ(mapping::headers(sheet, 40).size(), 4u);
  // Even for a heading row outside the sheet, the count still follows the widest stored row, 4.
  EXPECT_EQ(mapping::headers(sheet, 40)[0].text, "");
}

// The stored area starts at row 3. Row 3 has one filled cell. Row 4 has only "x" filled, because
// the space and the no-break space count as empty. Row 5 has "Name" and "Password", so the
// absolute row 5 is returned.
TEST(DetectHeaderRow, TakesTheFirstRowWithTwoFilledCells) {
  const sheet::Sheet sheet =
      make_sheet({{"My logins"}, {" ", "\u00a0", "x"}, {"Name", "", "Password"}, {"a", "b"}}, 3);
  EXPECT_EQ(mapping::detect_header_row(sheet), 5u);
}

// Twenty rows of one cell each come first, so the two-cell row at stored index 20 is never reached
// and the first stored row, 7, is returned. An empty sheet gives its own first_row.
TEST(DetectHeaderRow, FallsBackToTheFirstStoredRowAfterTwentyRows) {
  std::vector<std::vector<std::string>> rows(20, {"only one"});
  rows.push_back({"Name", "Password"});
  EXPECT_EQ(mapping::detect_header_row(make_sheet(rows, 7)), 7u);
  EXPECT_EQ(mapping::detect_header_row(make_sheet({}, 4)), 4u);
}

// Each case is a one-row sheet guessed on its own. The expectations show that matching ignores
// case and that an empty heading is ignored. An unmatched heading such as "PIN", or "pass word"
// with its space, becomes extra. A second password-like heading after one already matched becomes
// extra, while notes may match twice.
TEST(GuessMapping, RecognisesHeadingsByTheFirstMatchingKeywordGroup) {
  struct Case {
    std::vector<std::string> headings;
    std::vector<Field> expected;
  };
  const Case cases[] = {
      {{"Name", "Website", "Username", "Password", "Notes"},
       {Field::title, Field::website, Field::username, Field::password, Field::notes}},
      {{"Password", "Password (old)"}, {Field::password, Field::extra}},
      {{"E-mail address", "User"}, {Field::email, Field::username}},
      {{"", "PIN"}, {Field::ignore, Field::extra}},
      {{"Password hint", "Site name", "User email"},
       {Field::password, Field::website, Field::email}},
      {{"Login e-mail", "Account"}, {Field::email, Field::title}},
      {{"Account ID", "Passcode", "Comments", "Memo"},
       {Field::username, Field::password, Field::notes, Field::notes}},
      {{"pw", "PASS"}, {Field::password, Field::extra}},
      {{"pass word", "Contrase\u00d1a"}, {Field::extra, Field::password}},
      {{"Bank", "Customer number", "Mot de passe"},
       {Field::title, Field::username, Field::password}},
  };
  // The first heading is printed on failure to tell the cases apart.
  for (const Case& c : cases) {
    const sheet::Sheet sheet = make_sheet({c.headings});
    EXPECT_EQ(fields_of(mapping::guess_mapping(sheet, 0)), c.expected) << c.headings[0];
  }
}

// The heading row is row 1 and the stored area starts at column 1, so the columns are numbered 1
// and 2. The recorded header is trimmed but keeps "EMAIL" in capitals, and the sheet name and
// heading row are copied into the mapping.
TEST(GuessMapping, RecordsTheTrimmedHeadingWithItsCapitals) {
  const sheet::Sheet sheet = make_sheet({{"x"}, {" EMAIL ", "Site"}}, 0, 1);
  const SheetMapping guessed = mapping::guess_mapping(sheet, 1);
  const SheetMapping expected{
      "Logins", 1, {{1, "EMAIL", Field::email}, {2, "Site", Field::website}}};
  EXPECT_EQ(guessed, expected);
}

// Numbers the columns from 0 with a placeholder heading, because only the fields matter to
// validate_mapping.
SheetMapping with_fields(std::vector<Field> fields) {
  SheetMapping m{"Logins", 0, {}};
  for (std::size_t i = 0; i < fields.size(); ++i) m.columns.push_back({i, "h", fields[i]});
  return m;
}

// The cases fix the order of checks. A repeated single-use field is reported even when other
// fields are missing, as with {title, title}. A missing password-or-username is reported before a
// missing name-or-website, as with the empty list. An email column satisfies the login
// requirement, a website satisfies the name requirement, and notes may repeat.
TEST(ValidateMapping, ReportsTheFirstFailureInOrder) {
  struct Case {
    std::vector<Field> fields;
    std::string expected;  // empty when valid
  };
  const Case cases[] = {
      {{Field::username, Field::website}, ""},
      {{Field::email, Field::title, Field::notes, Field::notes}, ""},
      {{Field::password}, "Choose which column holds the name of the account or the website."},
      {{Field::title, Field::notes}, "Choose which column holds the password (or the username)."},
      {{}, "Choose which column holds the password (or the username)."},
      {{Field::title, Field::title}, "Only one column can be used as \"Name\"."},
      {{Field::notes, Field::email, Field::extra, Field::email},
       "Only one column can be used as \"Email\"."},
      {{Field::website, Field::password, Field::password, Field::website},
       "Only one column can be used as \"Password\"."},
  };
  // An empty expected string means the mapping must validate. Otherwise the error's message must
  // match.
  for (const Case& c : cases) {
    const auto result = mapping::validate_mapping(with_fields(c.fields));
    EXPECT_EQ(result ? "" : message(result.error()), c.expected);
  }
}

// The sheet heading "  Name " matches the saved "Name" once trimmed. "password" differs from
// "Password" only in case and still fails, and the message names that column by its letter, B.
// "Renamed" differs from "Old" but is not reported, because that column is mapped to ignore.
TEST(CheckStillFits, ComparesTheUsedHeadingsCaseSensitively) {
  const sheet::Sheet sheet = make_sheet({{"  Name ", "password", "Renamed"}, {"a", "b", "c"}});
  SheetMapping saved{
      "Logins",
      0,
      {{0, "Name", Field::title}, {1, "Password", Field::password}, {2, "Old", Field::ignore}}};
  const auto changed = mapping::check_still_fits(sheet, saved);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(message(changed.error()),
            "The columns in your spreadsheet have changed since you set up Ashvelins (column B "
            "was \"Password\" and is now \"password\"). Please check the column matching again.");

  // A saved header with surrounding spaces is compared trimmed too, so this one now fits.
  saved.columns[1].header = " password ";
  EXPECT_TRUE(mapping::check_still_fits(sheet, saved).has_value());
}

// The stored rows are 3 and 4. Heading row 5 lies past them and is refused. Row 4, the last stored
// row, fits even though no data rows follow it.
TEST(CheckStillFits, RefusesAHeaderRowOutsideTheSheet) {
  const sheet::Sheet sheet = make_sheet({{"Name", "Password"}, {"a", "b"}}, 3);
  SheetMapping saved{"Logins", 5, {}};
  EXPECT_EQ(mapping::check_still_fits(sheet, saved).error().kind,
            MappingError::Kind::HeaderOutside);
  EXPECT_EQ(message(mapping::check_still_fits(sheet, saved).error()),
            "The header row is outside the sheet.");
  saved.header_row = 4;
  EXPECT_TRUE(mapping::check_still_fits(sheet, saved).has_value());
  // Header row 0 of an empty sheet passes the first step.
  EXPECT_TRUE(mapping::check_still_fits(make_sheet({}), SheetMapping{"Logins", 0, {}}));
}

// Ids join the given prefix, "r" and the one-based row number, so stored row 1 becomes "s3r2" with
// row 2. The title is trimmed but the password is not. Two notes columns are joined with a newline
// in column order. The ignored "Skip" cell is never copied.
TEST(Apply, TurnsEveryRowWithAFilledMappedCellIntoACredential) {
  const sheet::Sheet sheet = make_sheet({
      {"Name", "Site", "Password", "Notes", "PIN", "", "Notes 2", "Skip"},
      {" Bank ", "bank.example, www.bank.example", " pa ss ", "first", "1234", "x", "second",
       "ignored"},
      {"", "", "", "", "", "", "", "only ignored"},
      {"", "", "   ", "", "", "", "", ""},
      {"", "", "secret", "", "", "", "", ""},
  });
  const SheetMapping m{"Logins",
                       0,
                       {{0, "Name", Field::title},
                        {1, "Site", Field::website},
                        {2, "Password", Field::password},
                        {3, "Notes", Field::notes},
                        {4, "PIN", Field::extra},
                        {5, "", Field::extra},
                        {6, "Notes 2", Field::notes},
                        {7, "Skip", Field::ignore}}};
  const auto credentials = mapping::apply(sheet, m, "s3");
  ASSERT_EQ(credentials.size(), 2u);

  const mapping::Credential& first = credentials[0];
  EXPECT_EQ(first.id, "s3r2");
  EXPECT_EQ(first.row, 2u);
  EXPECT_EQ(first.title, "Bank");
  ASSERT_EQ(first.websites.size(), 2u);
  EXPECT_EQ(first.websites[0], "bank.example");
  EXPECT_EQ(first.websites[1], "www.bank.example");
  EXPECT_EQ(first.password, " pa ss ");  // a password keeps its spaces
  EXPECT_EQ(first.notes, "first\nsecond");
  ASSERT_EQ(first.extras.size(), 2u);
  EXPECT_EQ(first.extras[0].header, "PIN");
  EXPECT_EQ(first.extras[0].value, "1234");
  EXPECT_EQ(first.extras[1].header, "F");  // no heading: the column's letters
  EXPECT_EQ(first.extras[1].value, "x");

  // The ignored-only and spaces-only rows give nothing; a password alone is a login.
  const mapping::Credential& second = credentials[1];
  // The credential from stored row 4 gets id "s3r5". Having neither a title nor a website, it
  // falls back to "(no name)".
  EXPECT_EQ(second.id, "s3r5");
  EXPECT_EQ(second.password, "secret");
  EXPECT_EQ(second.display_title(), "(no name)");
}

// Heading row 0 lies above the stored area, which starts at row 2, so both stored rows are data.
// Their one-based row numbers are 3 and 4.
TEST(Apply, ReadsEveryStoredRowAsDataWhenTheHeadingRowLiesAboveTheStoredArea) {
  const sheet::Sheet sheet = make_sheet({{"a", "1"}, {"b", "2"}}, 2);
  const SheetMapping m{"Logins", 0, {{0, "", Field::title}, {1, "", Field::username}}};
  const auto credentials = mapping::apply(sheet, m, "s1");
  ASSERT_EQ(credentials.size(), 2u);
  EXPECT_EQ(credentials[0].id, "s1r3");
  EXPECT_EQ(credentials[0].row, 3u);
  EXPECT_EQ(credentials[1].row, 4u);
  EXPECT_EQ(credentials[1].username, "2");
}

// For two title columns and two website columns, only the later cell of each field is kept: the
// websites of the later column replace those of the earlier one rather than being added to them.
// An empty prefix is accepted.
TEST(Apply, LetsALaterColumnOfTheSameFieldReplaceAnEarlierOne) {
  const sheet::Sheet sheet = make_sheet({{"h"}, {"first", "second", "a.example", "b.example"}});
  const SheetMapping m{"Logins",
                       0,
                       {{0, "", Field::title},
                        {1, "", Field::title},
                        {2, "", Field::website},
                        {3, "", Field::website}}};
  const auto credentials = mapping::apply(sheet, m, "");
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].title, "second");
  ASSERT_EQ(credentials[0].websites.size(), 1u);
  EXPECT_EQ(credentials[0].websites[0], "b.example");
  // With no mapped columns, no cell is filled in any mapped column, so no credential is built.
  EXPECT_TRUE(mapping::apply(sheet, SheetMapping{"Logins", 0, {}}, "").empty());
}

TEST(Apply, GivesNoRowsForAHeadingRowBeyondTheSheet) {
  // A saved matching can name any row; the largest one must not wrap round to row 0.
  const sheet::Sheet sheet = make_sheet({{"a"}, {"b"}});
  // Row 1 is the last stored row and row 2 lies beyond the sheet. With UINT64_MAX, the row after
  // the heading would overflow to 0 if it were computed by adding one.
  for (std::uint64_t header_row : {std::uint64_t{1}, std::uint64_t{2}, UINT64_MAX}) {
    const SheetMapping m{"Logins", header_row, {{0, "", Field::title}}};
    EXPECT_TRUE(mapping::apply(sheet, m, "s1").empty()) << header_row;
  }
}

TEST(Apply, ReadsACsvExportFromHeadingDetectionToCredentials) {
  const std::string csv =
      "Exported logins,,\r\n"
      "Site name,Login e-mail,User,Password,Notes,PIN\r\n"
      "\"https://bank.example, bank.example\",me@bank.example,,\" s3cret \",\"two\nlines\",42\r\n"
      ",,,,,\r\n"
      "shop.example,,shopper,pw,,\r\n";
  const auto workbook = sheet::parse_csv_bytes(as_bytes(csv), "logins");
  ASSERT_TRUE(workbook.has_value()) << message(workbook.error());
  const sheet::Sheet& sheet = workbook->sheets.at(0);
  const std::uint64_t header_row = mapping::detect_header_row(sheet);
  EXPECT_EQ(header_row, 1u);
  const SheetMapping guessed = mapping::guess_mapping(sheet, header_row);
  EXPECT_EQ(fields_of(guessed), (std::vector<Field>{Field::website, Field::email, Field::username,
                                                    Field::password, Field::notes, Field::extra}));
  ASSERT_TRUE(mapping::validate_mapping(guessed).has_value());
  ASSERT_TRUE(mapping::check_still_fits(sheet, guessed).has_value());

  const auto credentials = mapping::apply(sheet, guessed, "s1");
  ASSERT_EQ(credentials.size(), 2u);
  EXPECT_EQ(credentials[0].id, "s1r3");
  EXPECT_EQ(credentials[0].websites.size(), 2u);
  EXPECT_EQ(credentials[0].login_name(), "me@bank.example");
  EXPECT_EQ(credentials[0].password, " s3cret ");
  EXPECT_EQ(credentials[0].notes, "two\nlines");
  ASSERT_EQ(credentials[0].extras.size(), 1u);
  EXPECT_EQ(credentials[0].extras[0].header, "PIN");
  EXPECT_EQ(credentials[1].id, "s1r5");
  EXPECT_EQ(credentials[1].display_title(), "shop.example");
}

TEST(ApplyFirst, BuildsTheFirstCredentialsOfApplyAndCountsTheRest) {
  // Blank rows, rows of white space and rows filled only in an ignored column are no
  // credentials, before the limit and after it.
  const sheet::Sheet sheet = make_sheet({{"Name", "Password", "Skip"},
                                         {"a", "1", ""},
                                         {"", "", "only ignored"},
                                         {" ", "\xC2\xA0", ""},
                                         {"b", "", ""},
                                         {"", "3", ""},
                                         {"", "", "x"},
                                         {"d", "4", ""},
                                         {" \t", "", "y"}});
  const SheetMapping m{
      "Logins",
      0,
      {{0, "Name", Field::title}, {1, "Password", Field::password}, {2, "Skip", Field::ignore}}};
  // Four credentials are built: "a"/"1", the title "b" alone, the password "3" alone, and "d"/"4".
  // The rows with only spaces or a no-break space, or filled only in "Skip", give none.
  const auto all = mapping::apply(sheet, m, "s1");
  ASSERT_EQ(all.size(), 4U);
  // Limit 0 builds nothing but still counts every credential. Limits above 4 build all four, in
  // the same order and with the same content as apply.
  for (const std::size_t limit : std::vector<std::size_t>{0, 1, 2, 4, 8}) {
    SCOPED_TRACE(limit);
    const auto first = mapping::apply_first(sheet, m, "s1", limit);
    EXPECT_EQ(first.total, all.size());
    ASSERT_EQ(first.credentials.size(), std::min(limit, all.size()));
    for (std::size_t i = 0; i < first.credentials.size(); ++i) {
      EXPECT_EQ(first.credentials[i].id, all[i].id);
      EXPECT_EQ(first.credentials[i].title, all[i].title);
      EXPECT_EQ(first.credentials[i].password, all[i].password);
    }
  }
  // A heading row at the end or beyond it: nothing to build or count.
  for (const std::uint64_t header_row : std::vector<std::uint64_t>{8, 9, 100}) {
    const auto first =
        mapping::apply_first(sheet, SheetMapping{"Logins", header_row, m.columns}, "s1", 8);
    EXPECT_EQ(first.total, 0U) << header_row;
    EXPECT_TRUE(first.credentials.empty());
  }
}

// The limit is 8 but only three credentials exist, so three rows come back. The title stays empty
// rather than taking a display title. The two websites are shown joined by a space. The username
// column shows the login name, so the email stands in when the username is empty.
TEST(Preview, ShowsTheFirstRowsWithTheLoginNameAndAHiddenPassword) {
  std::string long_notes;
  for (int i = 0; i < 100; ++i) long_notes += (i % 2 == 0 ? "\u00e9" : "n");
  const sheet::Sheet sheet = make_sheet({
      {"h"},
      {"", "a.example b.example", "", "me@example.com", "pw", long_notes},
      {"T", "", "user", "", "", "short"},
      {"T2", "", "", "", "p", ""},
  });
  const SheetMapping m{"Logins",
                       0,
                       {{0, "", Field::title},
                        {1, "", Field::website},
                        {2, "", Field::username},
                        {3, "", Field::email},
                        {4, "", Field::password},
                        {5, "", Field::notes}}};
  const auto credentials = mapping::apply(sheet, m, "s1");
  const auto rows = mapping::preview(credentials, 8);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].row, 2u);
  EXPECT_EQ(rows[0].title, "");
  EXPECT_EQ(rows[0].website, "a.example b.example");
  EXPECT_EQ(rows[0].username, "me@example.com");
  // The two-letter password shows as eight bullets, so the bullets do not reveal its length, while
  // an empty password stays empty.
  EXPECT_EQ(rows[0].password, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  // The notes alternate a two-byte and a one-byte character, so cutting by characters never splits
  // one in half.
  EXPECT_EQ(rows[0].notes, long_notes.substr(0, 40 * 3));  // 80 characters, 120 bytes
  EXPECT_EQ(rows[1].username, "user");
  EXPECT_EQ(rows[1].password, "");
  EXPECT_EQ(rows[1].notes, "short");
  EXPECT_EQ(mapping::preview(credentials, 1).size(), 1u);
  EXPECT_TRUE(mapping::preview(credentials, 0).empty());
}

// The members are written in a fixed order, sheet, header_row and columns, with column, header and
// field inside each column. The field is written as its lower-case name. A quote is escaped, while
// the accented letter is written as raw UTF-8. Each of the eight fields must survive a write and a
// read.
TEST(ColumnMappingJson, WritesTheMembersInOrderAndReadsThemBack) {
  const SheetMapping m{
      "Logins \"2024\"", 3, {{0, "Name", Field::title}, {4, "Pass\u00e9", Field::password}}};
  const std::string text = mapping::to_json(m);
  EXPECT_EQ(text,
            R"({"sheet":"Logins \"2024\"","header_row":3,"columns":[{"column":0,"header":"Name",)"
            R"("field":"title"},{"column":4,"header":"Pass)"
            "\u00e9"
            R"(","field":"password"}]})");
  const auto read = mapping::read_sheet_mapping(text);
  ASSERT_TRUE(read.has_value()) << read.error().detail;
  EXPECT_EQ(*read, m);
  for (Field field : {Field::title, Field::website, Field::username, Field::email, Field::password,
                      Field::notes, Field::extra, Field::ignore}) {
    const ColumnMapping column{7, "h", field};
    EXPECT_EQ(mapping::read_column_mapping(mapping::to_json(column)).value(), column);
  }
}

// The cases cover missing, unknown, repeated and mistyped members, at both levels. A mistyped
// member adds where it was found, for example "in `header_row` of struct SheetMapping".
// 18446744073709551616 is one more than the largest 64-bit unsigned value, so it is an invalid
// value rather than an invalid type, and an unfinished text is only "invalid JSON".
TEST(ColumnMappingJson, RefusesMissingUnknownRepeatedAndMistypedMembers) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"sheet":"S","header_row":0})", "missing field `columns` in struct SheetMapping"},
      {R"({"sheet":"S","header_row":0,"columns":[],"extra":1})",
       "unknown field `extra` in struct SheetMapping"},
      {R"({"sheet":"S","header_row":0,"sheet":"T","columns":[]})",
       "duplicate field `sheet` in struct SheetMapping"},
      {R"(["S",0,[]])", "invalid type: sequence, expected struct SheetMapping"},
      {R"({"sheet":"S","header_row":-1,"columns":[]})",
       "invalid type: integer `-1`, expected usize in `header_row` of struct SheetMapping"},
      {R"({"sheet":1,"header_row":0,"columns":[]})",
       "invalid type: integer `1`, expected a string in `sheet` of struct SheetMapping"},
      {R"({"sheet":"S","header_row":0,"columns":{}})",
       "invalid type: map, expected a sequence in `columns` of struct SheetMapping"},
      {R"({"sheet":"S","header_row":0,"columns":[{"column":0,"header":"h"}]})",
       "missing field `field` in struct ColumnMapping"},
      {R"({"sheet":"S","header_row":0,"columns":[{"column":0,"header":"h","field":"url"}]})",
       "unknown variant `url`, expected variant identifier"},
      {R"({"sheet":"S","header_row":0,"columns":[{"column":0,"header":"h","field":4}]})",
       "invalid type: integer `4`, expected variant identifier"},
      {R"({"sheet":"S","header_row":0,"columns":[{"column":0,"column":1,"header":"h","field":"notes"}]})",
       "duplicate field `column` in struct ColumnMapping"},
      {R"({"sheet":"S","header_row":0,"columns":["title"]})",
       R"(invalid type: string "title", expected struct ColumnMapping)"},
      {R"({"sheet":"S","header_row":0,"columns":[{"column":1.5,"header":"h","field":"notes"}]})",
       "invalid type: floating point `1.5`, expected usize in `column` of struct ColumnMapping"},
      {R"({"sheet":"S","header_row":18446744073709551616,"columns":[]})",
       "invalid value: integer `18446744073709551616`, expected usize in `header_row` of struct "
       "SheetMapping"},
      {R"({"sheet":"S")", "invalid JSON"},
  };
  for (const Case& c : cases) {
    const auto read = mapping::read_sheet_mapping(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(message(read.error()), c.message) << c.json;
  }
  // Here both "x" and "column" are wrong, and the unknown "x" is what gets reported, not the
  // missing "column".
  EXPECT_EQ(
      message(mapping::read_column_mapping(R"({"header":"h","field":"notes","x":0})").error()),
      "unknown field `x` in struct ColumnMapping");
  // A NUL ended the text for the JSON library, which then ignored what followed.
  const std::string column = R"({"column":0,"header":"h","field":"notes"})";
  EXPECT_EQ(message(mapping::read_column_mapping(column + std::string(1, '\0') + "}").error()),
            "invalid JSON");
  // Trailing white space after the object is accepted, unlike the NUL above.
  EXPECT_TRUE(mapping::read_column_mapping(column + "\n ").has_value());
}

}  // namespace
}  // namespace ashvelins
