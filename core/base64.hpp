#pragma once

// Standard-alphabet base64 (RFC 4648) with "=" padding. Decoding is strict: canonical
// padding only, no characters outside the alphabet (whitespace included), and no non-zero
// bits after the last whole byte, so every byte string has exactly one accepted text.

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace ashvelins::base64 {

[[nodiscard]] std::string encode(ByteView bytes);
[[nodiscard]] std::optional<Bytes> decode(std::string_view text);

}  // namespace ashvelins::base64
