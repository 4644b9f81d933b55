#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace ashvelins::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

// Validation as a table-driven automaton: each byte's row holds, for every state (a multiple
// of 6), the next state in the six bits at that offset, so one shift per byte with no branch
// on the kind of byte: text in several scripts mixes one- to four-byte characters too often
// to guess. A state of 0 is the error, which the table never leaves.
namespace {

enum State : std::uint64_t {
  error = 0,
  accept = 6,
  one_more = 12,  // one continuation byte to come
  two_more = 18,
  three_more = 24,
  after_e0 = 30,  // A0..BF next: no overlong three-byte form
  after_ed = 36,  // 80..9F next: no surrogate
  after_f0 = 42,  // 90..BF next: no overlong four-byte form
  after_f4 = 48,  // 80..8F next: nothing beyond U+10FFFF
};

constexpr std::uint64_t row(std::uint8_t byte) {
  const auto go = [](State from, State to) { return static_cast<std::uint64_t>(to) << from; };
  std::uint64_t next = 0;
  if (byte < 0x80) next |= go(accept, accept);
  if (byte >= 0xC2 && byte <= 0xDF) next |= go(accept, one_more);
  if (byte == 0xE0) next |= go(accept, after_e0);
  if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) next |= go(accept, two_more);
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
  }
  return next;
}

constexpr auto rows = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    table[byte] = row(static_cast<std::uint8_t>(byte));
  }
  return table;
}();

}  // namespace

bool is_valid(std::string_view bytes) noexcept {
  // Runs of ASCII, most of most texts, are passed sixteen bytes at a time between characters.
  constexpr std::uint64_t high_bits = 0x8080'8080'8080'8080;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = at + bytes.size();
  std::uint64_t state = accept;
  while (at != end) {
    if (state == accept && end - at >= 16) {
      std::uint64_t words[2];
      std::memcpy(words, at, sizeof words);
      if (((words[0] | words[1]) & high_bits) == 0) {
        at += sizeof words;
        continue;
      }
    }
    // A stretch of bytes through the automaton; only its last state is looked at.
    const auto* const stop = end - at > 64 ? at + 64 : end;
    for (; at != stop; ++at) state = rows[*at] >> (state & 63);
    state &= 63;
    if (state == error) return false;
  }
  return state == accept;
}

std::size_t skip_beyond_ascii(std::string_view bytes, std::size_t at, RunEnd& end) noexcept {
  std::uint64_t state = accept;
  for (; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (state == accept && byte < 0x80) break;
    state = rows[byte] >> state & 63;
    if (state == error) {
      end = RunEnd::IllFormed;
      return at;
    }
  }
  end = state == accept ? RunEnd::Ascii : RunEnd::Cut;
  return at;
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
