#include "core/utf8.hpp"

#include <cstdint>

namespace ashvelins::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `consumed` set to the length of the
// maximal ill-formed prefix to replace (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const std::uint8_t next = byte(i);
    const std::uint8_t min = i == 1 ? low : std::uint8_t{0x80};
    const std::uint8_t max = i == 1 ? high : std::uint8_t{0xBF};
    if (next < min || next > max) return 0;
    consumed = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid(std::string_view bytes) noexcept {
  for (std::size_t at = 0, consumed = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, consumed);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0, consumed = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, consumed);
    if (length == 0) {
      text.append(replacement);
      at += consumed;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace ashvelins::utf8
