#pragma once

// The building blocks of the offcrypto module: the compound-file reader, the descriptor, the
// key derivation and the cipher. The spreadsheet reader reads .xls streams through
// CompoundFile; tests reach each step. Not part of the library's interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "core/offcrypto.hpp"

namespace ashvelins::offcrypto {

// One set of cipher parameters as the XML descriptor gives them.
struct KeyParams {
  Bytes salt;                    // "saltValue", decoded
  std::uint32_t block_size = 0;  // "blockSize"
  std::uint32_t key_bits = 0;    // "keyBits"
  std::uint32_t hash_size = 0;   // "hashSize"
  std::string cipher_algorithm;  // "cipherAlgorithm"
  std::string cipher_chaining;   // "cipherChaining"
  std::string hash_algorithm;    // "hashAlgorithm"

  friend bool operator==(const KeyParams&, const KeyParams&) = default;
};

// The key encryptor that wraps the secret key under the password.
struct PasswordKeyEncryptor {
  KeyParams params;
  std::uint32_t spin_count = 0;
  Bytes encrypted_verifier_hash_input;
  Bytes encrypted_verifier_hash_value;
  Bytes encrypted_key_value;

  friend bool operator==(const PasswordKeyEncryptor&, const PasswordKeyEncryptor&) = default;
};

// The parsed XML descriptor of an agile-encrypted file.
struct AgileInfo {
  KeyParams key_data;
  Bytes encrypted_hmac_key;
  Bytes encrypted_hmac_value;
  std::optional<PasswordKeyEncryptor> password_encryptor;  // absent: certificates only

  friend bool operator==(const AgileInfo&, const AgileInfo&) = default;
};

enum class HashAlgorithm { Sha1, Sha256, Sha384, Sha512 };

// 20, 32, 48 or 64.
[[nodiscard]] std::size_t digest_size(HashAlgorithm algorithm) noexcept;

// Limits on the streams read while classifying and decrypting.
inline constexpr std::size_t encryption_info_limit = 1'048'576;
inline constexpr std::size_t encrypted_package_limit = 62'914'560;

// ---- Compound files -----------------------------------------------------------------------

// A compound file (OLE2) opened over bytes in memory. The bytes are not copied: they must
// outlive the CompoundFile. Copies share one libgsf reader: use them from one thread at a
// time. libgsf's and GLib's messages about damaged files are dropped, never printed.
class CompoundFile {
 public:
  // Nothing when the bytes are not a compound file that can be parsed.
  [[nodiscard]] static std::optional<CompoundFile> open(ByteView bytes);

  // Whether a stream exists at `path` ("/Workbook", "/EncryptionInfo"; names are
  // case-sensitive, "/" separates storages).
  [[nodiscard]] bool has_stream(std::string_view path) const;

 private:
  struct Handle;
  explicit CompoundFile(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
  friend std::expected<Bytes, OffcryptoError> read_stream(const CompoundFile&, std::string_view,
                                                          std::size_t);
  friend class StreamBytes;
};

// The stream's bytes, or Damaged "missing stream", "unreadable stream" or "stream too large"
// (longer than `limit`; exactly `limit` is accepted).
[[nodiscard]] std::expected<Bytes, OffcryptoError> read_stream(const CompoundFile& file,
                                                               std::string_view path,
                                                               std::size_t limit);

// A stream's bytes without a copy where the container allows it: in place in the compound
// file's bytes when the stream's sectors follow one another (as writers lay out large
// streams), else copied into wiping storage, with libgsf's own copy wiped at once.
class StreamBytes {
 public:
  // As read_stream, with the same refusals.
  [[nodiscard]] static std::expected<StreamBytes, OffcryptoError> read(const CompoundFile& file,
                                                                       std::string_view path,
                                                                       std::size_t limit);

  [[nodiscard]] ByteView view() const noexcept { return copied_.empty() ? in_place_ : copied_; }
  // Whether the bytes are the compound file's own rather than a copy.
  [[nodiscard]] bool in_place() const noexcept { return copied_.empty(); }

 private:
  ByteView in_place_;
  SecretBuffer copied_;
};

// ---- Building blocks of decryption --------------------------------------------------------

// The XML descriptor that follows the 8-byte version header of "EncryptionInfo".
[[nodiscard]] std::expected<AgileInfo, OffcryptoError> parse_encryption_info(
    std::string_view descriptor);

// Checks one parameter set and names its hash algorithm.
[[nodiscard]] std::expected<HashAlgorithm, OffcryptoError> check_params(const KeyParams& params);

// hash(h || block_key), cut to `length` bytes or padded to it with 0x36.
[[nodiscard]] SecretBytes agile_key(HashAlgorithm algorithm, ByteView h, ByteView block_key,
                                    std::size_t length);

// hash(salt || block_key), cut or padded with 0x36 to `block_size` bytes.
[[nodiscard]] Bytes agile_iv(HashAlgorithm algorithm, ByteView salt, ByteView block_key,
                             std::size_t block_size);

// AES-CBC without padding over the whole 16-byte blocks of `data` (a trailing partial block
// is dropped). The key length (16, 24 or 32 bytes) selects AES-128, -192 or -256.
[[nodiscard]] std::expected<SecretBytes, OffcryptoError> aes_cbc_decrypt(ByteView key, ByteView iv,
                                                                         ByteView data);

}  // namespace ashvelins::offcrypto

namespace ashvelins::offcrypto::detail {

[[nodiscard]] inline std::unexpected<OffcryptoError> damaged(std::string_view detail) {
  return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, std::string(detail)});
}
[[nodiscard]] inline std::unexpected<OffcryptoError> unsupported(std::string_view description) {
  return std::unexpected(
      OffcryptoError{OffcryptoError::Kind::UnsupportedEncryption, std::string(description)});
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
