// The secret-safe JSON cursor: the one place where strict JSON, \u escapes and surrogates,
// repeated member names and nesting are decided for the vault payload, the page's arguments
// and the host's replies.

#include "core/json_cursor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ashvelins::json_cursor {
namespace {

using Names = Cursor::Names;

// The tokens as one line: punctuation for brackets, name=, "decoded text", the token text of
// numbers and literals; or the fault.
std::string read_all(std::string_view text, Names names = Names::unique,
                     std::size_t max_depth = Cursor::unlimited) {
  Cursor cursor(text, max_depth, names);
  std::string line;
  SecretString decoded;
  for (;;) {
    const auto token = cursor.next(&decoded);
    if (!token) return line + "!" + message(token.error());
    switch (*token) {
      case Token::begin_object:
        line += "{";
        break;
      case Token::end_object:
        line += "}";
        break;
      case Token::begin_array:
        line += "[";
        break;
      case Token::end_array:
        line += "]";
        break;
      case Token::name:
        line += cursor.name() + "=";
        break;
      case Token::string:
        line += "\"" + std::string(decoded.view()) + "\" ";
        decoded.clear();
        break;
      case Token::number:
      case Token::boolean:
      case Token::null:
        line += std::string(cursor.token()) + " ";
        break;
      case Token::end:
        return line;
    }
  }
}

const std::string syntax = "!" + message(Fault{Fault::Kind::syntax});
const std::string lone = "!" + message(Fault{Fault::Kind::lone_surrogate});
const std::string repeated = "!" + message(Fault{Fault::Kind::repeated_member});
const std::string too_deep = "!" + message(Fault{Fault::Kind::too_deep});

struct Case {
  std::string text;
  std::string tokens;
};

TEST(JsonCursor, ReadsStrictJsonAndRefusesEverythingElse) {
  const std::vector<Case> cases = {
      {R"( {"a" : [1, -0, 2.5e-3, 1E+2, true, false, null, "", {}, []]} )",
       "{a=[1 -0 2.5e-3 1E+2 true false null \"\" {}[]]}"},
      // JSON sets no range on numbers: they are passed on as written.
      {"[" + std::string(460, '9') + ",1e400]", "[" + std::string(460, '9') + " 1e400 ]"},
      {R"("\u0041\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")",
       "\"A\xC3\xA9\xF0\x9F\x98\x80\"\\/\b\f\n\r\t\" "},
      {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\" "},
      {R"("\ud800")", lone},
      {R"("\udc00")", lone},
      {R"("\ud800\u0041")", lone},
      {R"("\ud800x")", lone},
      {R"("\ud800\n")", lone},
      {R"("\u12")", syntax},
      {R"("\ud800\u12")", syntax},
      {R"("\x41")", syntax},
      {"\"\x01\"", syntax},
      {"\"\xC3\"", syntax},
      {"\"\xED\xA0\x80\"", syntax},  // a surrogate encoded in UTF-8
      {std::string("{}\0", 3), "{}" + syntax},
      {std::string("{\"a\":\"\0\"}", 9), "{a=" + syntax},
      {"\xEF\xBB\xBF{}", syntax},
      {"{} {}", "{}" + syntax},
      {"{},", "{}" + syntax},
      {"", syntax},
      {"   ", syntax},
      {"[1,]", "[1 " + syntax},
      {"[1 2]", "[1 " + syntax},
      {R"({"a" 1})", "{" + syntax},
      {R"({"a":1,})", "{a=1 " + syntax},
      {"{a:1}", "{" + syntax},
      {"[01]", "[0 " + syntax},
      {"[+1]", "[" + syntax},
      {"[1.]", "[" + syntax},
      {"[.5]", "[" + syntax},
      {"[1e]", "[" + syntax},
      {"[-]", "[" + syntax},
      {"[tru]", "[" + syntax},
      {"[True]", "[" + syntax},
      {"[NaN]", "[" + syntax},
      {"[1}", "[1 " + syntax},
      {R"({"a":1])", "{a=1 " + syntax},
      // A name given twice in one object, however it is spelled; the same name in two objects
      // is fine.
      {R"({"a":1,"a":2})", "{a=1 " + repeated},
      {R"({"a":1,"\u0061":2})", "{a=1 " + repeated},
      {R"({"a":{"a":1},"b":{"a":2}})", "{a={a=1 }b={a=2 }}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_all(c.text), c.tokens);
  }
}

// Texts are passed over eight bytes at a time while they hold no quotation mark, backslash,
// control character or byte beyond ASCII: a stray byte at any place of a long text, in the run
// before an escape or after one, is still found, and a character beyond ASCII still checked.
TEST(JsonCursor, FindsAStrayByteAtEveryPlaceOfALongText) {
  struct Stray {
    std::string bytes;
    bool accepted;
  };
  const Stray strays[] = {
      {"\x01", false},         {"\x1f", false}, {"\xff", false},        {"\xc3", false},
      {"\xed\xa0\x80", false}, {"\x7f", true},  {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
      {"\xc3\xa9", true},
  };
  for (const Stray& stray : strays) {
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text.replace(at, 1, stray.bytes);
        for (const auto& [written, decoded] :
             {std::pair{text, text}, std::pair{text + "\\nz", text + "\nz"},
              std::pair{"\\t" + text, "\t" + text}}) {
          const std::string expected = stray.accepted ? "[\"" + decoded + "\" ]" : "[" + syntax;
          EXPECT_EQ(read_all("[\"" + written + "\"]"), expected)
              << length << " bytes, stray at " << at << ": " << written;
        }
      }
    }
  }
}

// Few names are looked through one by one, many kept in a set: a repeat is found either way,
// in an object nested in another, and after a nested object that used the same names.
TEST(JsonCursor, FindsARepeatedNameAmongFewOrManyAndAtEveryDepth) {
  const auto object = [](int count, const std::string& repeat, const std::string& inner) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
      text += "\"m" + std::to_string(i) + "\":" + (i == 1 ? inner : "0") + ",";
    }
    return text + "\"" + repeat + "\":1}";
  };
  for (const int count : {2, 15, 16, 17, 40}) {
    SCOPED_TRACE(count);
    const std::string nested = object(count, "x", "0");  // its names are the outer's too
    for (const std::string& inner : {std::string("0"), nested}) {
      const std::string fresh = object(count, "fresh", inner);
      const std::string again = object(count, "m" + std::to_string(count - 1), inner);
      EXPECT_EQ(read_all(fresh).find('!'), std::string::npos) << read_all(fresh);
      EXPECT_TRUE(read_all(again).ends_with(repeated)) << read_all(again);
      // The same objects one level down.
      EXPECT_EQ(read_all("[" + fresh + "," + fresh + "]").find('!'), std::string::npos);
      EXPECT_TRUE(read_all("{\"o\":" + again + "}").ends_with(repeated));
      EXPECT_TRUE(read_all("{\"m0\":" + nested + ",\"m0\":1}").ends_with(repeated));
    }
  }
}

TEST(JsonCursor, LetsANameRepeatOnlyWhenTold) {
  EXPECT_EQ(read_all(R"({"a":1,"a":2})", Names::may_repeat), "{a=1 a=2 }");
}

TEST(JsonCursor, RefusesValuesDeeperThanAllowedWithoutRecursing) {
  EXPECT_EQ(read_all("[[[]]]", Names::unique, 2), "[[[]]]");
  EXPECT_EQ(read_all("[[[1]]]", Names::unique, 2), "[[[" + too_deep);
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(read_all(deep), deep);
}

TEST(JsonCursor, AFaultStaysAndSkippingReadsAContainerToItsEnd) {
  Cursor cursor(R"({"a":[1,{"b":"x"}],"c":2,"c":3})");
  ASSERT_EQ(cursor.next(), Token::begin_object);
  ASSERT_EQ(cursor.next(), Token::name);
  ASSERT_EQ(cursor.next(), Token::begin_array);
  const std::size_t start = cursor.token_start();
  ASSERT_TRUE(cursor.skip_container().has_value());
  EXPECT_EQ(std::string_view(R"({"a":[1,{"b":"x"}],"c":2,"c":3})")
                .substr(start, cursor.token_end() - start),
            R"([1,{"b":"x"}])");
  EXPECT_EQ(cursor.next(), Token::name);
  EXPECT_EQ(cursor.name(), "c");
  EXPECT_EQ(cursor.token(), R"("c")");
  EXPECT_EQ(cursor.next(), Token::number);
  const auto fault = cursor.next();
  ASSERT_FALSE(fault.has_value());
  EXPECT_EQ(fault.error().kind, Fault::Kind::repeated_member);
  EXPECT_EQ(cursor.next(), fault);
}

}  // namespace
}  // namespace ashvelins::json_cursor
