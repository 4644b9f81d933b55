#include "base/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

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
           "Zm9\x80",   // a byte beyond ASCII, which libsodium's decoder took for a letter
           "Zm\xff=",
       }) {
    EXPECT_EQ(base64::decode(text), std::nullopt) << text;
  }
}

// Every text of four ASCII characters from the alphabet's edges, padding and a few strangers,
// alone and after a whole group, is read as libsodium's strict decoder reads it.
TEST(Base64, DecodesAsLibsodiumsStrictDecoder) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view characters = "ABZagz09+/=-_ .\x7f";
  const auto sodium = [](std::string_view text) -> std::optional<Bytes> {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes bytes(text.size() / 4 * 3 + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
      return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
  };
  std::size_t accepted = 0;
  std::string text(4, ' ');
  for (const char a : characters) {
    for (const char b : characters) {
      for (const char c : characters) {
        for (const char d : characters) {
          text = {a, b, c, d};
          for (const std::string& whole : {text, "Zm9v" + text}) {
            const auto expected = sodium(whole);
            EXPECT_EQ(base64::decode(whole), expected) << whole;
            if (expected) ++accepted;
          }
        }
      }
    }
  }
  EXPECT_GT(accepted, 1000u);  // the table holds accepted texts as well as refused ones
}

}  // namespace
}  // namespace ashvelins
