// Arbitrary bytes as a password for the strength estimator and the meter. Besides staying free
// of crashes and sanitizer reports: the UTF-16 text must be what the shared UTF-8 decoder
// reads, the score must lie in 0..4 with feedback only below 3, and the meter must agree with
// the estimate. The estimate is given what the meter rates, the first 256 characters (the
// algorithm's l33t and repeat searches grow steeply with length: the reference takes seconds
// for some 100-character passwords); the meter is given the whole input and cuts it itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "core/strength.hpp"
#include "core/strength_internal.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace {

using namespace ashvelins;

void check(bool condition, std::string_view what) {
  if (!condition) fatal(what);
}

std::u16string decode_valid(std::string_view text) {
  std::u16string out;
  for (std::size_t k = 0; k < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[k]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t m = 1; m < length; ++m)
      cp = cp << 6 | (static_cast<std::uint8_t>(text[k + m]) & 0x3Fu);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    k += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  const std::string_view input = utf8::first_scalars(whole, strength::rated_characters);
  const SecretString password(input);

  const strength::detail::Units units = strength::detail::to_utf16(input);
  check(strength::detail::view(units) == decode_valid(utf8::lossy(input)),
        "UTF-16 text differs from the shared decoder's reading");

  const strength::Estimate estimate =
      strength::estimate(password, strength::master_password_inputs, 2026);
  check(estimate.score >= 0 && estimate.score <= 4, "score out of range");
  check(!(estimate.guesses < 1), "fewer than one guess");
  if (estimate.score > 2) {
    check(estimate.feedback.warning.empty() && estimate.feedback.suggestions.empty(),
          "feedback for a good score");
  } else if (!input.empty()) {
    check(!estimate.feedback.suggestions.empty(), "no suggestion for a weak password");
  }

  const strength::StrengthView view =
      strength::strength_rating(SecretString(whole), strength::master_password_inputs);
  const std::size_t count = unicode::count_scalars(whole);
  check(view.score.has_value() == (count > 0), "score null for a non-empty password");
  check(!view.hint.empty(), "empty hint");
  check((count > 0 && count < strength::minimum_master_password_length) ==
            (view.label == "Too short"),
        "Too short for the wrong length");
  return 0;
}
