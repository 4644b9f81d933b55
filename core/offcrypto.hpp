#pragma once

// Password-encrypted workbooks. Excel's "Encrypt with Password" stores a workbook as a
// compound file holding an encryption description ("EncryptionInfo") and the encrypted
// package ("EncryptedPackage"). This module tells such files apart from plain .xls
// workbooks and decrypts the agile scheme (Excel 2010 and later, password key encryptor).
// Everything happens in memory: the decrypted package is handed back in wiped storage and
// is never written anywhere.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.hpp"
#include "core/secret.hpp"

namespace ashvelins::offcrypto {

// ---- Types --------------------------------------------------------------------------------

// What a compound file holds.
struct Classification {
  enum Kind {
    Agile,        // encrypted with agile encryption: decrypt_agile can open it
    Unsupported,  // encrypted with another scheme; `description` names it for the user
    Xls,          // an Excel 97-2003 workbook
    Other,        // anything else, including a compound file that cannot be parsed
  };
  Kind kind = Other;
  std::string description;

  friend bool operator==(const Classification&, const Classification&) = default;
};

// Why a decryption failed. `detail` carries the scheme description (Unsupported) or what is
// damaged (Damaged); it is empty for WrongPassword.
struct OffcryptoError {
  enum Kind {
    WrongPassword,
    Unsupported,
    Damaged,
  };
  Kind kind = Damaged;
  std::string detail;

  friend bool operator==(const OffcryptoError&, const OffcryptoError&) = default;
};

// The finished user message, worded as the spreadsheet reader shows it.
[[nodiscard]] std::string message(const OffcryptoError& error);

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

// ---- Classification and decryption --------------------------------------------------------

// Never fails: an unreadable compound file is Other.
[[nodiscard]] Classification classify(ByteView bytes);

// The plain .xlsx package of an agile-encrypted compound file. The caller wipes it after use
// (SecretBytes does so when released).
[[nodiscard]] std::expected<SecretBytes, OffcryptoError> decrypt_agile(ByteView bytes,
                                                                       std::string_view password);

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
