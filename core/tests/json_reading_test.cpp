// The one JSON reader's numbers: JSON sets no range, so a number that a double cannot hold is
// read as a number in its place, and the secret-safe cursor accepts exactly the same texts.

#include "core/json_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_cursor.hpp"

namespace ashvelins::json_reading {
namespace {

using nlohmann::json;

// Whether the cursor reads `text` to its end, names given twice allowed or not.
bool cursor_accepts(std::string_view text, json_cursor::Cursor::Names names) {
  json_cursor::Cursor cursor(text, json_cursor::Cursor::unlimited, names);
  for (;;) {
    const auto token = cursor.next();
    if (!token) return false;
    if (*token == json_cursor::Token::end) return true;
  }
}

// What a reader of a usize says of the value.
std::string seen_as(const json& value) { return invalid_type(value, "usize"); }

TEST(JsonReading, ReadsANumberBeyondADoubleAsANumberThatNoReaderTakes) {
  const std::string nines(400, '9');
  const struct {
    std::string number;
    std::string seen;  // invalid_type's words for it
  } cases[] = {
      {"1e400", "floating point `1e400`"},
      {"-1e400", "floating point `-1e400`"},
      {"1.5E+999", "floating point `1.5E+999`"},
      {"-0.5e99999999999999999999", "floating point `-0.5e99999999999999999999`"},
      {"-" + nines, "floating point `-" + nines + "`"},
      {nines + ".5", "floating point `" + nines + ".5`"},
      {"0.0000000001e409", "floating point `0.0000000001e409`"},
      // An integer without a sign stays an integer, of any length.
      {nines, "integer `" + nines + "`"},
      // A number too small for a double is zero, as the library has always read it.
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = R"({"n":)" + c.number + R"(,"id":"a"})";
    const auto document = parse(text);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ((*document)["id"], "a");
    EXPECT_EQ(seen_as((*document)["n"]), "invalid type: " + c.seen + ", expected usize");
    const auto integer = non_negative_integer((*document)["n"]);
    EXPECT_EQ(integer.has_value(), c.number == nines);
    EXPECT_TRUE(cursor_accepts(text, json_cursor::Cursor::Names::unique));
  }
}

TEST(JsonReading, PutsEachNumberBeyondADoubleInItsOwnPlace) {
  // Numbers inside texts are texts; an integer of 300 digits that begins one of 400 is still
  // itself.
  const std::string digits300(300, '7');
  const std::string digits400 = digits300 + std::string(100, '5');
  const auto integers = parse("[" + digits300 + "," + digits400 + "]");
  ASSERT_TRUE(integers.has_value());
  EXPECT_EQ(seen_as((*integers)[0]), "invalid type: integer `" + digits300 + "`, expected usize");
  EXPECT_EQ(seen_as((*integers)[1]), "invalid type: integer `" + digits400 + "`, expected usize");

  const std::string text = R"({"a":[1,-1e400,2.5,"1e400",1e401,-0],"b":{"c":-2e400},"d":[)" +
                           digits300 + "," + digits400 + ",1e-400]}";
  const auto document = parse(text, Repeats::refuse);
  ASSERT_TRUE(document.has_value());
  const json& a = (*document)["a"];
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(seen_as(a[1]), "invalid type: floating point `-1e400`, expected usize");
  EXPECT_EQ(a[2], 2.5);
  EXPECT_EQ(a[3], "1e400");
  EXPECT_EQ(seen_as(a[4]), "invalid type: floating point `1e401`, expected usize");
  EXPECT_TRUE(a[5].is_number_integer());
  EXPECT_EQ(seen_as((*document)["b"]["c"]),
            "invalid type: floating point `-2e400`, expected usize");
  const json& d = (*document)["d"];
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(seen_as(d[0]), "invalid type: integer `" + digits300 + "`, expected usize");
  EXPECT_EQ(seen_as(d[1]), "invalid type: integer `" + digits400 + "`, expected usize");
  EXPECT_EQ(d[2], 0.0);
}

TEST(JsonReading, RefusesWhatTheCursorRefusesWhereverANumberBeyondADoubleStands) {
  const std::vector<std::string> texts = {
      "[1e400,01]", "[1e400-1]",       "[1e400,]",
      "[-1e400",    "[1e400.5]",       "[1e400e1]",
      "[1e400 1]",  "[1e400,1.]",      "[1e400,-]",
      "[1e400,+1]", "\"1e400\" 1e400", R"({"a":1e400,"a":1})",
      "[1e400]\n ", "-1e400",          R"({"a":"\"",1e400:1})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const bool accepted = cursor_accepts(text, json_cursor::Cursor::Names::unique);
    EXPECT_EQ(parse(text).has_value(), accepted);
    EXPECT_EQ(parse(text, Repeats::keep_last).has_value(),
              cursor_accepts(text, json_cursor::Cursor::Names::may_repeat));
  }
  EXPECT_TRUE(parse("[1e400]\n ").has_value());
  EXPECT_TRUE(parse(R"({"a":1e400,"a":1})", Repeats::keep_last).has_value());
  EXPECT_FALSE(parse(R"({"a":1e400,"a":1})").has_value());
}

}  // namespace
}  // namespace ashvelins::json_reading
