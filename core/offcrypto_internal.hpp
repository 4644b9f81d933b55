#pragma once

// Pieces shared by the sources of the offcrypto module; not part of its interface.

#include <cstdint>
#include <string_view>

#include "core/offcrypto.hpp"

namespace ashvelins::offcrypto::detail {

[[nodiscard]] inline std::unexpected<OffcryptoError> damaged(std::string_view detail) {
  return std::unexpected(OffcryptoError{OffcryptoError::Damaged, std::string(detail)});
}
[[nodiscard]] inline std::unexpected<OffcryptoError> unsupported(std::string_view description) {
  return std::unexpected(OffcryptoError{OffcryptoError::Unsupported, std::string(description)});
}

// hash(first || second) into wiped storage.
[[nodiscard]] SecretBytes hash_of(HashAlgorithm algorithm, ByteView first, ByteView second);

// The iterated password hash: H0 = hash(salt || password), then H = hash(i || H) for each i
// below `spin_count`.
[[nodiscard]] SecretBytes password_hash(HashAlgorithm algorithm, ByteView salt,
                                        ByteView utf16_password, std::uint32_t spin_count);

// HMAC over `data` with `key`.
[[nodiscard]] SecretBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data);

// Equal in time independent of where the bytes differ; slices of different lengths are
// unequal.
[[nodiscard]] bool same_bytes(ByteView a, ByteView b) noexcept;

// The UTF-16 little-endian code units of a UTF-8 text, no terminator.
[[nodiscard]] SecretBytes utf16le(std::string_view text);

}  // namespace ashvelins::offcrypto::detail
