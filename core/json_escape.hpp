#pragma once

// JSON string escaping for the writers that must keep secrets out of plain strings (the vault
// payload, replies that carry a password, preview and review lists). The output matches the
// JSON library's: the short escapes where JSON has them, \u00xx (lower-case) for the other
// control characters, every other byte as it is.

#include <array>
#include <string_view>

#include "core/hex.hpp"

namespace ashvelins::json_escape {

// Calls `put(std::string_view)` with the quoted, escaped text, piece by piece.
template <class Put>
void quoted(std::string_view text, Put&& put) {
  put(std::string_view("\""));
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    put(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        put(std::string_view("\\\""));
        break;
      case '\\':
        put(std::string_view("\\\\"));
        break;
      case '\b':
        put(std::string_view("\\b"));
        break;
      case '\f':
        put(std::string_view("\\f"));
        break;
      case '\n':
        put(std::string_view("\\n"));
        break;
      case '\r':
        put(std::string_view("\\r"));
        break;
      case '\t':
        put(std::string_view("\\t"));
        break;
      default: {
        const std::array<char, 6> escape{
            '\\', 'u', '0', '0', hex::digit(byte >> 4), hex::digit(byte)};
        put(std::string_view(escape.data(), escape.size()));
      }
    }
  }
  put(text.substr(plain));
  put(std::string_view("\""));
}

}  // namespace ashvelins::json_escape
