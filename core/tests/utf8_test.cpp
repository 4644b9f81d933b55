#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ashvelins {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},  // four-byte sequence kept
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                         // byte never valid
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // cut off before an ASCII byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two replacements
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(utf8::lossy(input), expected);
    EXPECT_EQ(utf8::is_valid(input), input == expected);
  }
}

// Long runs of ASCII are checked a word at a time: a sequence anywhere around or across a
// word's edge is judged as it is on its own.
TEST(Utf8IsValid, JudgesASequenceWhereverItFallsInARunOfAscii) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true},          {"\xF0\x9F\x94\x91", true},
      {"\xE2\x82\xAC", true},      {"\xFF", false},
      {"\xE2\x82", false},         {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},     {"\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 17; after += 1) {
        const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
        EXPECT_EQ(utf8::is_valid(text), valid) << before << " " << after;
      }
    }
  }
  EXPECT_TRUE(utf8::is_valid(std::string(64, 'x')));
  EXPECT_TRUE(utf8::is_valid(""));
}

TEST(Utf8Decode, GivesEachCodePointOrOneReplacementPerIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x94\x91", U'\U0001F511', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xE2\x82", U'\uFFFD', 2, false},  // cut short: one sequence
      {"\xE2\x82"
       "A",
       U'\uFFFD', 2, false},  // the ASCII byte is the next one
      {"\x80", U'\uFFFD', 1, false},
      {"\xC0\xAF", U'\uFFFD', 1, false},      // overlong: the lead byte alone
      {"\xED\xA0\x80", U'\uFFFD', 1, false},  // a surrogate
      {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},
  };
  for (const Case& c : cases) {
    const utf8::Decoded decoded = utf8::decode(c.bytes, 0);
    EXPECT_EQ(decoded.code_point, c.code_point) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.well_formed, c.well_formed) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8CountScalars, CountsEachIllFormedSequenceOnceAndCutsBetweenCodePoints) {
  // "a", U+FFFD (E2 82), "é", U+FFFD (80), U+FFFD (80), "€"
  const std::string_view text = "a\xE2\x82\xC3\xA9\x80\x80\xE2\x82\xAC";
  EXPECT_EQ(utf8::count_scalars(text), 6u);
  EXPECT_EQ(utf8::count_scalars(""), 0u);
  EXPECT_EQ(utf8::first_scalars(text, 0), "");
  EXPECT_EQ(utf8::first_scalars(text, 2), "a\xE2\x82");
  EXPECT_EQ(utf8::first_scalars(text, 3), "a\xE2\x82\xC3\xA9");
  EXPECT_EQ(utf8::first_scalars(text, 5), "a\xE2\x82\xC3\xA9\x80\x80");
  EXPECT_EQ(utf8::first_scalars(text, 6), text);
  EXPECT_EQ(utf8::first_scalars(text, 100), text);
}

}  // namespace
}  // namespace ashvelins
