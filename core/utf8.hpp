#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ashvelins::utf8 {

[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, each maximal ill-formed subsequence replaced by one U+FFFD, as the
// Unicode Standard recommends (and as the WHATWG decoder does).
[[nodiscard]] std::string lossy(std::string_view bytes);

// The UTF-8 bytes of a code point (at most 4) and their number.
inline std::size_t encode(std::uint32_t cp, char (&out)[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace ashvelins::utf8
