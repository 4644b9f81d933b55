#pragma once

// The vault: the encrypted file that holds every login of vault mode.
//
// A random 32-byte data key encrypts the logins (XChaCha20-Poly1305); the data key is stored
// wrapped under a key that Argon2id derives from the master password, so a new password only
// re-wraps the data key. The file is a small pretty-printed JSON document; everything it
// carries in clear is authenticated as associated data of both ciphertexts.
//
// Contents, in the order a caller meets them:
//   VaultError, message()          every failure, with its finished user message
//   KdfParams, VaultHeader         Argon2id costs and the values fixed until a password change
//   VaultEntry, VaultData          the decrypted logins
//   parse_file, looks_like_vault   the outer file (no password needed)
//   normalize_password ...         passwords and keys
//   UnlockedVault                  an opened vault: create, open, to_bytes, change_password
//   VaultStore                     the file on disk: save, unlock with recovery, backup,
//                                  restore, set aside

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "core/clock.hpp"
#include "core/io_error.hpp"
#include "core/paths.hpp"

namespace ashvelins::vault {

// ---- Errors ----

// Why a vault operation failed; message() is the finished user message.
struct VaultError {
  // Numbered 0 to 8 in this order.
  enum class Kind : std::uint8_t {
    WrongPassword,
    Damaged,
    Invalid,  // carries a fixed detail text
    NewerVersion,
    NotFound,
    PasswordTooShort,
    Io,        // carries the file system's error
    TooLarge,  // the vault would make a file that no unlock could read
    Internal,  // encryption or serialisation failed while writing; carries a fixed detail text
  };

  Kind kind;
  // What an Invalid or Internal error found wrong ("bad salt"); empty for the other kinds.
  // Always a string literal: errors are copied freely and never own their text.
  std::string_view detail = {};
  std::optional<IoError> io = {};  // Io: the file system's error

  friend bool operator==(const VaultError&, const VaultError&) = default;
};

// The finished user message, e.g. "That master password is not correct." or
// "The vault file is not a valid Ashvelins vault (bad salt)."
[[nodiscard]] std::string message(const VaultError& error);

// Shortest master password accepted for a new vault or a password change, in Unicode scalar
// values of its NFC form.
inline constexpr std::size_t min_password_length = 10;

// ---- Key derivation settings and the header ----

// Argon2id costs. Opening accepts memory_kib 19456..=1048576, iterations 2..=20 and
// parallelism 1..=16; a vault keeps the costs of its file until its password changes.
struct KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The costs the application gives new vaults and changed passwords.
inline constexpr KdfParams default_kdf_params{65536, 3, 4};
// The cheapest costs a file may carry (tests and fuzzing use them).
inline constexpr KdfParams cheapest_kdf_params{19456, 2, 1};

inline constexpr std::size_t data_key_size = 32;
inline constexpr std::size_t nonce_size = 24;
inline constexpr std::size_t tag_size = 16;
using Nonce = std::array<std::uint8_t, nonce_size>;

// The values the header bytes cover; fixed until the master password changes.
struct VaultHeader {
  Bytes salt;         // 16 to 64 bytes; new vaults use 16
  Bytes wrapped_key;  // the data key encrypted under the password's key: 48 bytes
  Nonce key_wrap_nonce{};
  KdfParams kdf;
  friend bool operator==(const VaultHeader&, const VaultHeader&) = default;
};

// ---- The decrypted contents ----

// One saved login. Every text is wiped when the entry (or a copy of it) is dropped.
struct VaultEntry {
  SecretString id;
  SecretString title;
  SecretList websites;
  SecretString username;
  SecretString password;
  SecretString notes;
  SecretString created;   // RFC 3339 UTC, whole seconds, "Z"
  SecretString modified;  // same form
};

// The decrypted payload.
struct VaultData {
  std::vector<VaultEntry, WipingAllocator<VaultEntry>> entries;
  SecretString saved;  // set when the vault is written
};

using clock::now_rfc3339;

// ---- The outer file ----

inline constexpr std::size_t max_file_size = 64 * 1024 * 1024;

// A vault file as read, before any decryption.
struct ParsedFile {
  VaultHeader header;
  Nonce payload_nonce{};
  Bytes payload_ciphertext;  // ciphertext and tag, at least 16 bytes
};

// Reads the outer file with every check in its fixed order. Errors: Invalid (with the
// failing check as detail) or NewerVersion. Pure: no password, no decryption.
[[nodiscard]] std::expected<ParsedFile, VaultError> parse_file(ByteView file);
// True exactly when parse_file accepts the bytes, whether or not any password opens them.
[[nodiscard]] bool looks_like_vault(ByteView file);

// The bytes both ciphertexts authenticate: tag, version, KDF identifier and costs, salt.
[[nodiscard]] Bytes header_bytes(const VaultHeader& header);
// Associated data of the payload: header bytes + "payload" + key-wrap nonce.
[[nodiscard]] Bytes payload_aad(const VaultHeader& header);

// ---- Passwords and keys ----

// The NFC form, so that a password typed composed or decomposed opens the same vault.
[[nodiscard]] SecretString normalize_password(std::string_view password);
// PasswordTooShort when the NFC form has fewer than min_password_length scalar values.
[[nodiscard]] std::expected<void, VaultError> check_new_password(std::string_view password);
// Argon2id (version 19) of the normalised password: the 32-byte key-encryption key.
[[nodiscard]] std::expected<SecretBytes, VaultError> derive_key(std::string_view password,
                                                                ByteView salt,
                                                                const KdfParams& kdf);
// A fresh salt and key-wrap nonce, and `data_key` wrapped under the password's key.
[[nodiscard]] std::expected<VaultHeader, VaultError> wrap_data_key(std::string_view password,
                                                                   const KdfParams& kdf,
                                                                   ByteView data_key);

// ---- An opened vault ----

class UnlockedVault;
namespace detail {
// The part of UnlockedVault::open after key derivation (a seam for the fuzz target).
[[nodiscard]] std::expected<UnlockedVault, VaultError> open_with_key(const ParsedFile& file,
                                                                     ByteView key_encryption_key);
struct ParsedInPlace;
[[nodiscard]] std::expected<UnlockedVault, VaultError> open_in_place_with_key(
    const ParsedInPlace& file, ByteView key_encryption_key);
}  // namespace detail

// The data key never leaves this object and is wiped, with every entry text, when it is
// dropped. Move-only, so that no stray copy of the key exists.
class UnlockedVault {
 public:
  // A new, empty vault (nothing is written; the caller saves).
  [[nodiscard]] static std::expected<UnlockedVault, VaultError> create(std::string_view password,
                                                                       const KdfParams& kdf);
  // Errors: those of parse_file and derive_key, WrongPassword, Damaged.
  [[nodiscard]] static std::expected<UnlockedVault, VaultError> open(ByteView file,
                                                                     std::string_view password);

  UnlockedVault(UnlockedVault&&) noexcept = default;
  UnlockedVault& operator=(UnlockedVault&&) noexcept = default;
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
  ~UnlockedVault() = default;

  // The file's bytes with a fresh payload nonce; sets data.saved to now. No key derivation.
  // TooLarge when the file would exceed max_file_size, which no unlock would read back.
  [[nodiscard]] std::expected<Bytes, VaultError> to_bytes();
  // The same bytes in room the vault keeps for its next save, valid until then: a file of tens
  // of megabytes then needs no new buffer per save. The room holds the payload only while it
  // is encrypted, and wipes with the vault.
  [[nodiscard]] std::expected<ByteView, VaultError> file_bytes();
  // Re-wraps the data key under the new password and costs; the vault is unchanged on failure.
  // The file on disk keeps the old password until the next save.
  [[nodiscard]] std::expected<void, VaultError> change_password(std::string_view new_password,
                                                                const KdfParams& kdf);

  [[nodiscard]] const VaultHeader& header() const noexcept { return header_; }

  // The logins, read and changed directly by the application.
  VaultData data;

 private:
  friend std::expected<UnlockedVault, VaultError> detail::open_with_key(const ParsedFile&,
                                                                        ByteView);
  friend std::expected<UnlockedVault, VaultError> detail::open_in_place_with_key(
      const detail::ParsedInPlace&, ByteView);
  UnlockedVault(VaultHeader header, VaultData contents, SecretBytes data_key);

  VaultHeader header_;
  SecretBytes data_key_;
  // The room file_bytes reuses: the padded payload, encrypted in place, and the file's text.
  SecretBuffer payload_room_;
  Bytes file_room_;
};

// ---- The vault on disk ----

// Which sibling file an unlocked vault was recovered from.
enum class RecoveredFrom : std::uint8_t { New, Previous };

// `path` + `suffix` in the same directory: vault.ashvelins -> vault.ashvelins.new.
[[nodiscard]] std::filesystem::path sibling_path(const std::filesystem::path& path,
                                                 std::string_view suffix);

// The whole file, or nullopt when it does not exist. A file over 64 MiB is refused unread.
[[nodiscard]] std::expected<std::optional<Bytes>, VaultError> read_vault_file(
    const std::filesystem::path& path);

struct Unlocked {
  UnlockedVault vault;
  std::optional<RecoveredFrom> recovered;  // set when a sibling replaced the vault file
};

struct Restored {
  UnlockedVault vault;
  std::optional<std::filesystem::path> before_restore;  // the copy of the replaced vault
};

// The vault file's place on disk, with its ".new" and ".previous" siblings. Saving writes and
// flushes ".new", keeps the current file as ".previous" and renames ".new" over the vault
// file, so a crash at any moment leaves a vault file (or sibling) that opens to the old or the
// new contents; unlock recovers from the siblings when the vault file is damaged or missing.
// No state besides the path: every call reads the disk again. Callers serialise the calls.
class VaultStore {
 public:
  // The vault file in the data directory.
  VaultStore() : VaultStore(paths::vault_path()) {}
  explicit VaultStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // True when the vault file exists, or a sibling that holds a vault (or cannot be read).
  [[nodiscard]] bool exists() const;
  // True when a write to `path` would replace the vault file, one of its siblings, a copy the
  // store keeps beside it (set aside or before a restore) or a temporary file of these. Links
  // and ".." are resolved as the write would meet them; nothing is created.
  [[nodiscard]] bool is_own_file(const std::filesystem::path& path) const;

  // Writes the vault's current state (and sets its saved time). On failure the vault file is
  // as it was.
  [[nodiscard]] std::expected<void, VaultError> save(UnlockedVault& vault) const;
  // Opens the vault file, or recovers from ".new" and then ".previous" when it is damaged or
  // missing. WrongPassword and NewerVersion are returned without trying the siblings.
  [[nodiscard]] std::expected<Unlocked, VaultError> unlock(std::string_view password) const;
  // Writes the vault to `target` (creating directories) and reads it back to check it.
  [[nodiscard]] static std::expected<void, VaultError> write_backup(
      UnlockedVault& vault, const std::filesystem::path& target);
  // Replaces the vault file with a backup that opens with `password`, first copying the
  // replaced vault to "vault.before-restore-<stamp>[-n].ashvelins" (never over another copy).
  [[nodiscard]] std::expected<Restored, VaultError> restore_backup(
      const std::filesystem::path& backup, std::string_view password) const;
  // Renames the vault file and its siblings to "vault.set-aside-<stamp>[-n]..." and returns the
  // new path of the first file moved, or nullopt when there was none.
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, VaultError> set_aside() const;

 private:
  std::filesystem::path path_;
};

}  // namespace ashvelins::vault
