#include "core/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace ashvelins {
namespace {

TEST(UnicodeTrim, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  plain  ", "plain"},
      {"\t\r\n inner  space \n", "inner  space"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},      // U+00A0 and U+3000
      {"\xE2\x80\xA8line\xE2\x80\xA9", "line"},  // U+2028, U+2029
      {"\xEF\xBB\xBFkeep", "\xEF\xBB\xBFkeep"},  // U+FEFF is not White_Space
      {"\xE2\x80\x8Bzero", "\xE2\x80\x8Bzero"},  // nor is U+200B
      {" \xFF ", "\xFF"},                        // ill-formed bytes are content
      {"caf\xC3\xA9 \t", "caf\xC3\xA9"},
      {"end \xE2\x80\xA8 \xC2\xA0\r\n", "end"},  // white that is not ASCII behind ASCII
      {"cut\xE2\x80 ", "cut\xE2\x80"},           // an ill-formed tail stays, a space after it goes
      {"\xC2\xA0", ""},
      {"voil\xC3\xA0 ", "voil\xC3\xA0"},  // A0 ends "à" here: no NBSP to trim
      {"\xC2\x85x\xC2\x85", "x"},         // U+0085 at both ends
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(unicode::trim(input), expected);
}

TEST(UnicodeLower, UsesTheFullLocaleIndependentMapping) {
  EXPECT_EQ(unicode::to_lower("Example.COM"), "example.com");
  EXPECT_EQ(unicode::to_lower("\xC4\xB0stanbul"), "i\xCC\x87stanbul");  // İ grows a dot
  EXPECT_EQ(unicode::to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final σ
  EXPECT_EQ(unicode::to_lower("STRASSE \xE1\xBA\x9E"), "strasse \xC3\x9F");
  EXPECT_EQ(unicode::to_lower("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(UnicodeAscii, ShortcutsAgreeWithTheFullUnicodeRules) {
  // ASCII skips ICU; every ASCII character must come out as ICU's own answer would.
  std::string ascii;
  for (char32_t c = 0; c < 0x80; ++c) {
    EXPECT_EQ(unicode::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
        << static_cast<int>(c);
    ascii.push_back(static_cast<char>(c));
  }
  EXPECT_TRUE(unicode::is_white_space(0x85));
  // The same text with one non-ASCII letter goes through ICU.
  const SecretString through_icu = unicode::to_lower(ascii + "\xC3\x89");
  EXPECT_EQ(unicode::to_lower(ascii).view(), through_icu.view().substr(0, 0x80));
  EXPECT_EQ(through_icu.view().substr(0x80), "\xC3\xA9");
}

TEST(UnicodeNfc, ComposesAndCountsScalars) {
  const SecretString composed = unicode::to_nfc("e\xCC\x81t\xC3\xA9");  // e + U+0301, é
  EXPECT_EQ(composed, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(unicode::count_scalars(composed.view()), 3u);
  EXPECT_EQ(unicode::count_scalars("\xF0\x9F\x94\x91"
                                   "ab"),
            3u);
  EXPECT_EQ(unicode::to_nfc(std::string(10000, 'a')).size(), 10000u);
}

}  // namespace
}  // namespace ashvelins
