#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ashvelins {
namespace {

TEST(Base64, EncodesWithPaddingAsRfc4648) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64::encode(as_bytes(plain)), encoded);
    const auto decoded = base64::decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  for (const char* text : {
           "Zg",        // missing padding
           "Zg=",       // short padding
           "Zh==",      // non-zero trailing bits
           "Zm9=",      // non-zero trailing bits before one "="
           "Zm 9v",     // whitespace inside
           "Zm9v\n",    // line break after
           " Zm9v",     // whitespace before
           "Zm9v====",  // padding beyond the last group
           "Z===",      // a lone character
           "Zm-v",      // URL-safe alphabet
           "Zm9v!A==",  // character outside the alphabet
           "=Zm9",      // padding first
       }) {
    EXPECT_EQ(base64::decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace ashvelins
