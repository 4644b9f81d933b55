#include "core/utf8.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ashvelins
