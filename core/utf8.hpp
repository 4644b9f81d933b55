#pragma once

#include <array>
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

// Validation as a table-driven automaton: each byte's row holds, for every state (a multiple
// of 6), the next state in the six bits at that offset, so one shift per byte with no branch
// on the kind of byte: text in several scripts mixes one- to four-byte characters too often
// to guess. A state of 0 is the error, which the table never leaves. A scanner that checks
// more than UTF-8 gives its own rule for ASCII bytes, and may refuse U+FFFE and U+FFFF, in
// the same step.
namespace automaton {

enum State : std::uint64_t {
  error = 0,
  accept = 6,
  one_more = 12,  // one continuation byte to come
  two_more = 18,
  three_more = 24,
  after_e0 = 30,    // A0..BF next: no overlong three-byte form
  after_ed = 36,    // 80..9F next: no surrogate
  after_f0 = 42,    // 90..BF next: no overlong four-byte form
  after_f4 = 48,    // 80..8F next: nothing beyond U+10FFFF
  after_ef = 54,    // when U+FFFE and U+FFFF are refused: BF next is watched
  after_ef_bf = 60  // 80..BD next; its row has four bits, enough for the accept it leads to
};

using Rows = std::array<std::uint64_t, 256>;

// `ascii(byte)` says which ASCII bytes stand for themselves.
template <class AsciiRule>
constexpr Rows rows(AsciiRule ascii, bool refuse_ffff) {
  const auto go = [](State from, State to) { return static_cast<std::uint64_t>(to) << from; };
  Rows table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) {
    std::uint64_t& next = table[byte];
    if (byte < 0x80 && ascii(static_cast<std::uint8_t>(byte))) next |= go(accept, accept);
    if (byte >= 0xC2 && byte <= 0xDF) next |= go(accept, one_more);
    if (byte == 0xE0) next |= go(accept, after_e0);
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE) next |= go(accept, two_more);
    if (byte == 0xEF) next |= go(accept, refuse_ffff ? after_ef : two_more);
    if (byte == 0xED) next |= go(accept, after_ed);
    if (byte == 0xF0) next |= go(accept, after_f0);
    if (byte >= 0xF1 && byte <= 0xF3) next |= go(accept, three_more);
    if (byte == 0xF4) next |= go(accept, after_f4);
    if (byte >= 0x80 && byte <= 0xBF) {
      next |= go(one_more, accept) | go(two_more, one_more) | go(three_more, two_more);
      if (byte >= 0xA0) next |= go(after_e0, one_more);
      if (byte <= 0x9F) next |= go(after_ed, one_more);
      if (byte >= 0x90) next |= go(after_f0, two_more);
      if (byte <= 0x8F) next |= go(after_f4, two_more);
      if (refuse_ffff) next |= go(after_ef, byte == 0xBF ? after_ef_bf : one_more);
      if (refuse_ffff && byte <= 0xBD) next |= go(after_ef_bf, accept);
    }
  }
  return table;
}

}  // namespace automaton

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
