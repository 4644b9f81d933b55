#include <gtest/gtest.h>

#include "core/sheet.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::Grid;
using testing::grid;
using testing::TempDir;
using testing::write_file;

Grid rows_of(std::string_view bytes) {
  const auto workbook = parse_csv_bytes(as_bytes(bytes), "Sheet");
  if (!workbook) {
    ADD_FAILURE() << message(workbook.error());
    return {};
  }
  return grid(workbook->sheets.at(0));
}

TEST(ReadCsv, ChoosesTheDelimiterFromTheFirstLine) {
  struct Case {
    std::string_view bytes;
    Grid expected;
  };
  const Case cases[] = {
      // A byte-order mark never reaches the first cell.
      {"\xEF\xBB\xBFname;user;pass\nGmail;me;a,b\n",
       {{"name", "user", "pass"}, {"Gmail", "me", "a,b"}}},
      {"a,b;c\n1,2;3\n", {{"a,b", "c"}, {"1,2", "3"}}},  // one of each: the later one wins
      {"a,b\n1;2,3\n", {{"a", "b"}, {"1;2", "3"}}},
      {"single\nx,y\n", {{"single"}, {"x,y"}}},  // none: tab
      {"a\tb\r\n1\t2\r\n", {{"a", "b"}, {"1", "2"}}},
      // Quotes are not taken into account when counting: ";" is chosen, yet the quoted
      // semicolons stay inside their field.
      {"\"x;y;z\",b\n", {{"x;y;z,b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.bytes), c.expected) << c.bytes;
}

TEST(ReadCsv, SplitsQuotedFieldsAsRfc4180Says) {
  struct Case {
    std::string_view bytes;
    Grid expected;
  };
  const Case cases[] = {
      {"a,\"b,\nc\",d\n", {{"a", "b,\nc", "d"}}},
      {"\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"a,b\n1,2,3,4,5\n", {{"a", "b"}, {"1", "2", "3", "4", "5"}}},
      {" a , b \n", {{" a ", " b "}}},
      {"a,,\n,b\n", {{"a", "", ""}, {"", "b"}}},
      {"a\n\n\nb", {{"a"}, {"b"}}},
      {"a\rb\r\nc\n", {{"a"}, {"b"}, {"c"}}},
      {"x,\"\"\n", {{"x", ""}}},
      // Lenient where the format is broken: the text stays data.
      {"a\"b,c\n", {{"a\"b", "c"}}},
      {"\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"\"open,end\n", {{"open,end\n"}}},
      {"", {}},
      // Quoted fields are rewritten over their own bytes: several in a row, each shorter than
      // it was, and fields longer than a machine word around them.
      {"\"a\"\"b\"\"c\",\"d\"\"\"\"e\"x,\"\"\"\",0123456789abcdefgh\r\n",
       {{"a\"b\"c", "d\"\"ex", "\"", "0123456789abcdefgh"}}},
      {"0123456789abcdef,\"0123456789\"\"abcdef\"tail0123456789\n\"\"\"open\"\"\n end",
       {{"0123456789abcdef", "0123456789\"abcdeftail0123456789"}, {"\"open\"\n end"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.bytes), c.expected) << c.bytes;
}

TEST(ReadCsv, DecodesUtf16AndWindows1252) {
  const std::string_view utf16le(
      "\xFF\xFE"
      "a\0,\0\xE9\0\n\0",
      10);
  EXPECT_EQ(rows_of(utf16le), (Grid{{"a", "é"}}));
  const std::string_view utf16be("\xFE\xFF\0a\0,\xD8\x3D\xDE\x00", 10);
  EXPECT_EQ(rows_of(utf16be), (Grid{{"a", "😀"}}));
  // Every byte maps, 0x81 included, as the WHATWG encoding standard says.
  EXPECT_EQ(rows_of("caf\xE9,\x80,\x81,\x9F"), (Grid{{"café", "€", "\u0081", "Ÿ"}}));
  // A byte-order mark followed by invalid UTF-8: replacement characters.
  EXPECT_EQ(rows_of("\xEF\xBB\xBFok,\xFF"), (Grid{{"ok", "\uFFFD"}}));
  // A lone surrogate in UTF-16 becomes a replacement character.
  const std::string_view lone(
      "\xFF\xFE"
      "\x00\xD8"
      "b\0",
      6);
  EXPECT_EQ(rows_of(lone), (Grid{{"\uFFFDb"}}));
}

TEST(ReadCsv, EnforcesTheColumnAndRowLimitsAndCutsLongFields) {
  std::string fields(199, ',');
  EXPECT_EQ(rows_of(fields).at(0).size(), 200u);
  fields += ',';
  EXPECT_EQ(parse_csv_bytes(as_bytes(fields), "S").error(),
            (SheetError{SheetError::Kind::TooBig, "more than 200 columns"}));

  std::string records;
  for (int i = 0; i < 50'000; ++i) records += "x\n";
  EXPECT_EQ(rows_of(records).size(), 50'000u);
  records += "x\n";
  EXPECT_EQ(parse_csv_bytes(as_bytes(records), "S").error(),
            (SheetError{SheetError::Kind::TooBig, "more than 50000 rows"}));

  std::string long_field;
  for (int i = 0; i < 10'001; ++i) long_field += "é";
  const Grid cut = rows_of(" " + long_field);
  EXPECT_EQ(cut.at(0).at(0), " " + long_field.substr(0, 2 * 9'999));
}

TEST(ReadCsv, NamesTheSheetAfterTheFileStem) {
  TempDir dir;
  write_file(dir / "Passwords.export.csv", "a,b\n");
  const auto workbook = read_csv(dir / "Passwords.export.csv");
  ASSERT_TRUE(workbook);
  ASSERT_EQ(workbook->sheets.size(), 1u);
  EXPECT_EQ(workbook->sheets[0].name, "Passwords.export");
  EXPECT_EQ(workbook->sheets[0].first_row, 0u);
  EXPECT_EQ(workbook->protection, ProtectionSummary{});
  EXPECT_FALSE(workbook->encrypted);

  write_file(dir / "empty.csv", "");
  const auto empty = read_csv(dir / "empty.csv");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sheets.at(0).stored_rows(), 0u);

  EXPECT_EQ(read_csv(dir.path()).error(), (SheetError{SheetError::Kind::NotExcel, {}}));
}

}  // namespace
}  // namespace ashvelins::sheet
