/*
 * Checks and walks UTF-8 text two ways: the shift automaton, built here to take every ASCII byte
 * and allow U+FFFE and U+FFFF, drives is_valid and skip_beyond_ascii, while decode steps one code
 * point or ill-formed subpart at a time for lossy, count_scalars and first_scalars. Each decode
 * step takes at least one byte, so those loops always advance.
 */
#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace ashvelins::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

using automaton::accept;
using automaton::error;

constexpr automaton::Rows any_text = automaton::rows([](std::uint8_t) { return true; }, false);

}  // namespace

bool is_valid(std::string_view bytes) noexcept {
  // Runs of ASCII, most of most texts, are passed sixteen bytes at a time between characters.
  constexpr std::uint64_t high_bits = 0x8080'8080'8080'8080;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = at + bytes.size();
  std::uint64_t state = accept;
  while (at != end) {
    // The fast path starts only between characters; mid-character, an ASCII byte is an error the
    // automaton must see.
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
    // The state is masked before each shift because the row keeps other states' bits above it;
    // error stays 0, so checking only after the stretch loses nothing.
    for (; at != stop; ++at) state = any_text[*at] >> (state & 63);
    state &= 63;
    if (state == error) return false;
  }
  // Bytes that end inside a character are invalid: "a" then 0xC3 ends in one_more.
  return state == accept;
}

std::size_t skip_beyond_ascii(std::string_view bytes, std::size_t at, RunEnd& end) noexcept {
  std::uint64_t state = accept;
  for (; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    // An ASCII byte inside a character is not a stop: its row leads to error, reported as
    // IllFormed.
    if (state == accept && byte < 0x80) break;
    state = any_text[byte] >> state & 63;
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
    // An ill-formed subpart of any length becomes one replacement, and all its bytes are skipped.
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
