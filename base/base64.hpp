#pragma once

// Standard-alphabet base64 (RFC 4648) with "=" padding. Decoding is strict: canonical
// padding only, no characters outside the alphabet (whitespace included), and no non-zero
// bits after the last whole byte, so every byte string has exactly one accepted text.
// The encoder and the decoder look up tables by the data's bits: they are meant for public
// data (salts, nonces, ciphertexts, keys and signatures that are public), not for secrets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace ashvelins::base64 {

[[nodiscard]] constexpr std::size_t encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}
// Writes exactly encoded_size(bytes.size()) characters to `out`.
void encode_to(ByteView bytes, char* out);
[[nodiscard]] std::string encode(ByteView bytes);
[[nodiscard]] std::optional<Bytes> decode(std::string_view text);
// Decodes into `out`, which has room for text.size() / 4 * 3 bytes and may be the text's own
// first byte (decoding in place); the number of bytes, or nullopt when decode would refuse the
// text (`out` then holds part of it).
[[nodiscard]] std::optional<std::size_t> decode_to(std::string_view text, std::uint8_t* out);

}  // namespace ashvelins::base64
