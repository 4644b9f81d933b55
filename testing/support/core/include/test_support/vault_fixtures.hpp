#pragma once

// What the vault tests share beside the entry builders (test_support/entries.hpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "core/vault.hpp"
#include "test_support/entries.hpp"

namespace ashvelins::testing {

// Master password used wherever the password itself does not matter.
inline constexpr std::string_view vault_password = "correct horse battery staple";

// The titles of the entries in stored order, joined by "|": a compact way to compare contents.
inline std::string titles(const vault::VaultData& data) {
  std::string joined;
  for (const auto& entry : data.entries) {
    if (!joined.empty()) joined += "|";
    joined += entry.title.view();
  }
  return joined;
}

// A random source that hands out `stream` in order and then counts up from its last byte.
class ByteStream {
 public:
  explicit ByteStream(Bytes stream) : stream_(std::move(stream)) {}
  void operator()(std::span<std::uint8_t> out) {
    for (auto& byte : out) byte = at_ < stream_.size() ? stream_[at_++] : next_++;
  }

 private:
  Bytes stream_;
  std::size_t at_ = 0;
  std::uint8_t next_ = 0;
};

// `length` bytes start, start + 1, ... (wrapping), as vault_tool.py's counting().
inline Bytes counting(std::uint8_t start, std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

}  // namespace ashvelins::testing
