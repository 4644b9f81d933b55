#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>

#include "base/fatal.hpp"
#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace ashvelins::unicode {
namespace {

using Utf16 = std::vector<UChar, WipingAllocator<UChar>>;

int32_t checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    fatal("text too long for Unicode conversion");
  }
  return static_cast<int32_t>(size);
}

Utf16 to_utf16(std::string_view text) {
  Utf16 units(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), checked_length(units.size()), &length, text.data(),
                       checked_length(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fatal("UTF-8 to UTF-16 conversion failed");
  units.resize(static_cast<std::size_t>(length));
  return units;
}

SecretString to_utf8(const Utf16& units) {
  // Each UTF-16 unit becomes at most three UTF-8 bytes.
  std::vector<char, WipingAllocator<char>> bytes(units.size() * 3 + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(bytes.data(), checked_length(bytes.size()), &length, units.data(),
                     checked_length(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fatal("UTF-16 to UTF-8 conversion failed");
  return SecretString(std::string_view(bytes.data(), static_cast<std::size_t>(length)));
}

// Runs an ICU transformation that may need a larger output buffer than first guessed.
template <class Transform>
Utf16 transform(const Utf16& input, std::size_t first_guess, Transform&& run) {
  Utf16 output(first_guess);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run(input, output, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    output.assign(static_cast<std::size_t>(length), 0);
    status = U_ZERO_ERROR;
    length = run(input, output, status);
  }
  if (U_FAILURE(status)) fatal("Unicode transformation failed");
  output.resize(static_cast<std::size_t>(length));
  return output;
}

}  // namespace

bool is_white_space(char32_t code_point) noexcept {
  // In ASCII, White_Space is exactly tab to carriage return and the space; other code
  // points ask ICU.
  if (code_point < 0x80) return code_point == U' ' || (code_point >= U'\t' && code_point <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim(std::string_view text) noexcept {
  // The first code point that is not White_Space; ill-formed bytes are not White_Space.
  std::size_t start = 0;
  while (start < text.size()) {
    const utf8::Decoded decoded = utf8::decode(text, start);
    if (!decoded.well_formed || !is_white_space(decoded.code_point)) break;
    start += decoded.length;
  }
  // The end of the last one. An ASCII byte is always a code point of its own (no sequence,
  // well formed or not, takes one in), so white ASCII at the end goes byte by byte from the
  // back; only an end that is not ASCII needs the walk over the code points. Cell texts are
  // trimmed by the hundred thousand, and most end in ASCII.
  std::size_t end = text.size();
  const auto last_byte = [&] { return static_cast<unsigned char>(text[end - 1]); };
  while (end > start && last_byte() < 0x80 && is_white_space(last_byte())) --end;
  if (end > start && last_byte() >= 0x80) {
    std::size_t last = start;
    for (std::size_t at = start; at < end;) {
      const utf8::Decoded decoded = utf8::decode(text, at);
      if (!decoded.well_formed || !is_white_space(decoded.code_point)) last = at + decoded.length;
      at += decoded.length;
    }
    end = last;
  }
  return text.substr(start, end - start);
}

SecretString to_lower(std::string_view text) {
  // ASCII (most logins and hosts) lower-cases byte by byte, the same as the full mapping
  // gives, without three conversions through ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    SecretString lowered;
    lowered.reserve(text.size());
    for (char c : text) lowered.push_back(ascii::lower(c));
    return lowered;
  }
  const Utf16 input = to_utf16(text);
  const Utf16 lowered =
      transform(input, input.size() + 8, [](const Utf16& in, Utf16& out, UErrorCode& status) {
        return u_strToLower(out.data(), checked_length(out.size()), in.data(),
                            checked_length(in.size()), "", &status);
      });
  return to_utf8(lowered);
}

SecretString to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) fatal("ICU has no NFC data");
  const Utf16 input = to_utf16(text);
  const Utf16 normalized =
      transform(input, input.size() + 8, [nfc](const Utf16& in, Utf16& out, UErrorCode& error) {
        return unorm2_normalize(nfc, in.data(), checked_length(in.size()), out.data(),
                                checked_length(out.size()), &error);
      });
  return to_utf8(normalized);
}

std::size_t count_scalars(std::string_view text) noexcept { return utf8::count_scalars(text); }

}  // namespace ashvelins::unicode
