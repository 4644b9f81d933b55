#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace ashvelins::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid(std::string_view bytes) noexcept {
  // Runs of ASCII, most of most texts, are passed eight bytes at a time.
  constexpr std::uint64_t high_bits = 0x8080'8080'8080'8080;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint64_t word = 0;
    if (bytes.size() - at >= sizeof word) {
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & high_bits) == 0) {
        at += sizeof word;
        continue;
      }
    }
    const Decoded decoded = decode(bytes, at);
    if (!decoded.well_formed) return false;
    at += decoded.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decode(bytes, at);
    text.append(decoded.well_formed ? bytes.substr(at, decoded.length) : replacement);
    at += decoded.length;
  }
  return text;
}

std::size_t count_scalars(std::string_view bytes) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count) at += decode(bytes, at).length;
  return count;
}

std::string_view first_scalars(std::string_view bytes, std::size_t count) noexcept {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < bytes.size() && seen < count; ++seen) {
    at += decode(bytes, at).length;
  }
  return bytes.substr(0, at);
}

}  // namespace ashvelins::utf8
