#pragma once

// Lower-case hexadecimal digits: fingerprints, identifiers, file-name suffixes, escapes.

#include <concepts>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace ashvelins::hex {

// The digit of a value's low four bits.
template <std::integral Value>
[[nodiscard]] constexpr char digit(Value value) noexcept {
  return "0123456789abcdef"[static_cast<unsigned>(value & 0xF)];
}

// Two digits per byte, most significant first, appended to `out` (a std::string or a
// SecretString).
template <class Text>
void append(std::uint8_t byte, Text& out) {
  out.push_back(digit(byte >> 4));
  out.push_back(digit(byte));
}

// Two digits per byte in byte order; empty input gives empty text.
[[nodiscard]] inline std::string encode(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) append(byte, text);
  return text;
}

}  // namespace ashvelins::hex
