#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ashvelins::utf8 {

// One step of decoding: the code point at a position and the bytes it takes. An ill-formed
// sequence reads as U+FFFD over its maximal ill-formed subpart (at least one byte), as the
// Unicode Standard recommends and the WHATWG decoder does, so that each bad sequence counts
// once.
struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool well_formed;
};

[[nodiscard]] constexpr Decoded decode(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  std::uint8_t low = 0x80;  // the range of the second byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {U'\uFFFD', 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {U'\uFFFD', i, false};
    const std::uint8_t next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return {U'\uFFFD', i, false};
    }
    code_point = code_point << 6 | (next & 0x3Fu);
  }
  return {static_cast<char32_t>(code_point), length, true};
}

[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// How a run of characters beyond ASCII ended (see skip_beyond_ascii).
enum class RunEnd : std::uint8_t {
  Ascii,      // at an ASCII byte, or at the end of the bytes after a whole character
  Cut,        // the bytes end inside a character
  IllFormed,  // at an ill-formed sequence
};
// Skips the well-formed characters beyond ASCII from `at` on, with the automaton of
// is_valid: the place where they stop, and why.
[[nodiscard]] std::size_t skip_beyond_ascii(std::string_view bytes, std::size_t at,
                                            RunEnd& end) noexcept;

// Number of code points, each ill-formed sequence counting once (as its U+FFFD would).
[[nodiscard]] std::size_t count_scalars(std::string_view bytes) noexcept;

// The longest start of `bytes` that holds at most `count` code points (counted as
// count_scalars does).
[[nodiscard]] std::string_view first_scalars(std::string_view bytes, std::size_t count) noexcept;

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
