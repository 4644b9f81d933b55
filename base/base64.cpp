/*
 * Encodes bytes as padded base64 and decodes it back, refusing any text other than the one
 * canonical encoding. encode sizes a string with encoded_size and fills it through encode_to.
 * decode checks the length, works out the exact byte count from the padding and hands its buffer
 * to decode_to, which does all the checking. Both directions use the same alphabet; the decoder
 * holds it as a 256-entry table built at compile time.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace ashvelins::base64 {

void encode_to(ByteView bytes, char* out) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // Each whole three-byte group becomes four characters, six bits at a time from the top: bytes
  // 0x4D 0x61 0x6E form the group 0x4D616E, whose sixes are 19, 22, 5 and 46, that is "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                std::uint32_t{bytes[i + 2]};
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 63];
    *out++ = alphabet[(group >> 6) & 63];
    *out++ = alphabet[group & 63];
  }
  // One or two bytes are left over. The missing bytes count as zero, so one byte gives two
  // characters and "==", and two bytes give three characters and "=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | (left == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 63];
    *out++ = left == 2 ? alphabet[(group >> 6) & 63] : '=';
    *out++ = '=';
  }
}

std::string encode(ByteView bytes) {
  std::string text(encoded_size(bytes.size()), '\0');
  encode_to(bytes, text.data());
  return text;
}

std::optional<std::size_t> decode_to(std::string_view text, std::uint8_t* out) {
  // Each character's six bits, or 0xFF outside the alphabet ("=" included): a table, as the
  // encoder has, a vault's payload being megabytes of it.
  static constexpr auto values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
  }();
  // Empty text returns before the padding is read, so ends_with below always sees at least four
  // characters.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const auto value = [&](std::size_t at) {
    return std::uint32_t{values[static_cast<unsigned char>(text[at])]};
  };
  std::size_t in = 0;
  std::size_t out_at = 0;
  const std::size_t whole = text.size() - (padding > 0 ? 4 : 0);  // the groups without "="
  // Each group is read whole before its three bytes are written, behind it when in place.
  for (; in < whole; in += 4, out_at += 3) {
    const std::uint32_t a = value(in), b = value(in + 1), c = value(in + 2), d = value(in + 3);
    // Every character outside the alphabet, "=" inside a whole group included, maps to 0xFF. No
    // six-bit value has bit 0x80, so one OR tests all four characters.
    if (((a | b | c | d) & 0x80) != 0) return std::nullopt;
    const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
    out[out_at] = static_cast<std::uint8_t>(group >> 16);
    out[out_at + 1] = static_cast<std::uint8_t>(group >> 8);
    out[out_at + 2] = static_cast<std::uint8_t>(group);
  }
  if (padding == 0) return out_at;
  // The last group: two or three characters, whose bits after the last whole byte are zero.
  const std::uint32_t a = value(in), b = value(in + 1);
  const std::uint32_t c = padding == 1 ? value(in + 2) : 0;
  if (((a | b | c) & 0x80) != 0) return std::nullopt;
  // With "==" only the top two bits of b belong to the byte, so its low four must be zero; with
  // "=", the low two bits of c. For "TQ==", T is 19 and Q is 16 (low bits zero), which gives the
  // single byte 0x4D.
  if (padding == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
  const std::uint32_t group = a << 18 | b << 12 | c << 6;
  out[out_at] = static_cast<std::uint8_t>(group >> 16);
  if (padding == 1) out[out_at + 1] = static_cast<std::uint8_t>(group >> 8);
  // Eight characters ending in one "=" give 3 whole bytes plus 3 - 1, that is 5.
  return out_at + 3 - padding;
}

std::optional<Bytes> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // Sized exactly, so decode_to never writes past it: "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  Bytes bytes(text.empty() ? 0 : text.size() / 4 * 3 - padding);
  if (!decode_to(text, bytes.data())) return std::nullopt;
  return bytes;
}

}  // namespace ashvelins::base64
