// Passwords, keys and the opened vault: Argon2id derives the key-encryption key from the
// normalised master password; XChaCha20-Poly1305 wraps the data key and encrypts the payload.
// Every key and plaintext lives in a wiping buffer, so each failure path wipes it as well.

#include <argon2.h>
#include <sodium.h>

#include <cstdlib>

#include "base/base64.hpp"
#include "base/fatal.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

namespace ashvelins::vault {
namespace {

constexpr std::size_t salt_size = 16;

// Argon2's memory (64 MiB at the default costs) in huge pages where the system gives them: in
// 4 KiB pages its first pass takes a page fault every 4 KiB. libargon2 wipes the memory before
// it hands it back, which the wipe tests' hooks check.
int allocate_in_huge_pages(std::uint8_t** memory, std::size_t size) {
  constexpr std::size_t huge_page = 2 * 1024 * 1024;
  void* block = std::aligned_alloc(huge_page, (size + huge_page - 1) / huge_page * huge_page);
  if (block != nullptr) {
    ::ashvelins::detail::advise_huge_pages(block, size);
    if (::ashvelins::detail::allocation_observer != nullptr)
      ::ashvelins::detail::allocation_observer(block, size);
  }
  *memory = static_cast<std::uint8_t*>(block);
  return block != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void free_huge_pages(std::uint8_t* memory, std::size_t size) {
  if (::ashvelins::detail::release_observer != nullptr)
    ::ashvelins::detail::release_observer(memory, size, size);
  std::free(memory);
}

void start_sodium() {
  if (sodium_init() < 0) fatal("libsodium could not start");
}

Bytes key_wrap_aad(const VaultHeader& header) {
  Bytes aad = header_bytes(header);
  constexpr std::string_view label = "key-wrap";
  aad.insert(aad.end(), label.begin(), label.end());
  return aad;
}

// Encrypts `size` bytes at the start of `buffer` in place; the buffer grows by the tag.
template <class Buffer>
bool encrypt_in_place(Buffer& buffer, std::size_t size, ByteView aad, const Nonce& nonce,
                      ByteView key) {
  buffer.resize(size + tag_size);
  unsigned long long written = 0;
  return crypto_aead_xchacha20poly1305_ietf_encrypt(buffer.data(), &written, buffer.data(), size,
                                                    aad.data(), aad.size(), nullptr, nonce.data(),
                                                    key.data()) == 0 &&
         written == buffer.size();
}

// The plaintext, or nullopt when the tag does not authenticate. A SecretBuffer is not zeroed
// before the decryption writes it: a payload is megabytes.
template <class Buffer = SecretBytes>
std::optional<Buffer> decrypt(ByteView ciphertext, ByteView aad, const Nonce& nonce, ByteView key) {
  if (ciphertext.size() < tag_size) return std::nullopt;
  Buffer plain;
  plain.resize(ciphertext.size() - tag_size);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, ciphertext.data(),
                                                 ciphertext.size(), aad.data(), aad.size(),
                                                 nonce.data(), key.data()) != 0 ||
      written != plain.size()) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

SecretString normalize_password(std::string_view password) { return unicode::to_nfc(password); }

std::expected<void, VaultError> check_new_password(std::string_view password) {
  const SecretString normalized = normalize_password(password);
  if (unicode::count_scalars(normalized.view()) < min_password_length) {
    return std::unexpected(VaultError{VaultError::Kind::PasswordTooShort});
  }
  return {};
}

std::expected<SecretBytes, VaultError> derive_key(std::string_view password, ByteView salt,
                                                  const KdfParams& kdf) {
  if (!detail::in_accepted_range(kdf)) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid,
                                      "key-derivation settings are outside the allowed range"});
  }
  SecretBytes key(data_key_size, 0);
  const SecretString normalized = normalize_password(password);
  if (normalized.size() > ARGON2_MAX_PWD_LENGTH || salt.size() > ARGON2_MAX_SALT_LENGTH) {
    return std::unexpected(
        VaultError{VaultError::Kind::Invalid, "invalid key-derivation settings"});
  }
  argon2_context context{};
  context.out = key.data();
  context.outlen = static_cast<std::uint32_t>(key.size());
  // libargon2 takes non-const pointers but only writes through them when asked to clear.
  context.pwd = const_cast<std::uint8_t*>(normalized.bytes().data());
  context.pwdlen = static_cast<std::uint32_t>(normalized.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = kdf.iterations;
  context.m_cost = kdf.memory_kib;
  // One thread per lane: a single-threaded derivation of four lanes takes about twice as long.
  context.lanes = kdf.parallelism;
  context.threads = kdf.parallelism;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  context.allocate_cbk = allocate_in_huge_pages;
  context.free_cbk = free_huge_pages;
  if (argon2id_ctx(&context) != ARGON2_OK) {
    secure_zero(key.data(), key.size());
    return std::unexpected(
        VaultError{VaultError::Kind::Invalid, "invalid key-derivation settings"});
  }
  return key;
}

std::expected<VaultHeader, VaultError> wrap_data_key(std::string_view password,
                                                     const KdfParams& kdf, ByteView data_key) {
  if (data_key.size() != data_key_size) fatal("assertion failed: the data key has 32 bytes");
  start_sodium();
  VaultHeader header;
  header.salt.resize(salt_size);
  random::fill(header.salt);
  random::fill(header.key_wrap_nonce);
  header.kdf = kdf;
  const auto key_encryption_key = derive_key(password, header.salt, kdf);
  if (!key_encryption_key) return std::unexpected(key_encryption_key.error());

  SecretBytes wrapped(data_key.begin(), data_key.end());
  if (!encrypt_in_place(wrapped, wrapped.size(), key_wrap_aad(header), header.key_wrap_nonce,
                        *key_encryption_key)) {
    return std::unexpected(VaultError{VaultError::Kind::Internal, "encryption failed"});
  }
  header.wrapped_key.assign(wrapped.begin(), wrapped.end());  // ciphertext: no longer secret
  return header;
}

UnlockedVault::UnlockedVault(VaultHeader header, VaultData contents, SecretBytes data_key)
    : data(std::move(contents)), header_(std::move(header)), data_key_(std::move(data_key)) {}

std::expected<UnlockedVault, VaultError> UnlockedVault::create(std::string_view password,
                                                               const KdfParams& kdf) {
  if (auto checked = check_new_password(password); !checked) {
    return std::unexpected(checked.error());
  }
  SecretBytes data_key(data_key_size);
  random::fill(data_key);
  auto header = wrap_data_key(password, kdf, data_key);
  if (!header) return std::unexpected(header.error());
  VaultData contents;
  contents.saved = SecretString(now_rfc3339());
  return UnlockedVault(std::move(*header), std::move(contents), std::move(data_key));
}

std::expected<UnlockedVault, VaultError> UnlockedVault::open(ByteView file,
                                                             std::string_view password) {
  const auto parsed = parse_file(file);
  if (!parsed) return std::unexpected(parsed.error());
  const auto key_encryption_key = derive_key(password, parsed->header.salt, parsed->header.kdf);
  if (!key_encryption_key) return std::unexpected(key_encryption_key.error());
  return detail::open_with_key(*parsed, *key_encryption_key);
}

std::expected<Bytes, VaultError> UnlockedVault::to_bytes() {
  const auto file = file_bytes();
  if (!file) return std::unexpected(file.error());
  return Bytes(file->begin(), file->end());
}

std::expected<ByteView, VaultError> UnlockedVault::file_bytes() {
  start_sodium();
  data.saved = SecretString(now_rfc3339());
  if (!detail::write_payload_into(data, payload_room_)) {
    return std::unexpected(VaultError{VaultError::Kind::Internal, "could not serialize"});
  }
  // Whatever goes wrong from here, the room keeps no plaintext until the next save.
  const auto wipe_room = [&] {
    secure_zero(payload_room_.data(), payload_room_.size());
    payload_room_.clear();
  };
  // The ciphertext's base64 alone would pass the limit: no need to encrypt to know.
  if (base64::encoded_size(payload_room_.size() + tag_size) > max_file_size) {
    wipe_room();
    return std::unexpected(VaultError{VaultError::Kind::TooLarge});
  }
  Nonce nonce;
  random::fill(nonce);
  if (!encrypt_in_place(payload_room_, payload_room_.size(), payload_aad(header_), nonce,
                        data_key_)) {
    wipe_room();
    return std::unexpected(VaultError{VaultError::Kind::Internal, "encryption failed"});
  }
  detail::write_file_into(header_, nonce, payload_room_, file_room_);
  if (file_room_.size() > max_file_size) {
    return std::unexpected(VaultError{VaultError::Kind::TooLarge});
  }
  return ByteView(file_room_);
}

std::expected<void, VaultError> UnlockedVault::change_password(std::string_view new_password,
                                                               const KdfParams& kdf) {
  if (auto checked = check_new_password(new_password); !checked) {
    return std::unexpected(checked.error());
  }
  auto header = wrap_data_key(new_password, kdf, data_key_);
  if (!header) return std::unexpected(header.error());
  header_ = std::move(*header);
  return {};
}

namespace {

// The data key the password's key unwraps: WrongPassword when it does not.
std::expected<SecretBytes, VaultError> unwrap_data_key(const VaultHeader& header,
                                                       ByteView key_encryption_key) {
  start_sodium();
  auto data_key =
      decrypt(header.wrapped_key, key_wrap_aad(header), header.key_wrap_nonce, key_encryption_key);
  if (!data_key) return std::unexpected(VaultError{VaultError::Kind::WrongPassword});
  if (data_key->size() != data_key_size)
    return std::unexpected(VaultError{VaultError::Kind::Damaged});
  return std::move(*data_key);
}

}  // namespace

namespace detail {

std::expected<UnlockedVault, VaultError> open_with_key(const ParsedFile& file,
                                                       ByteView key_encryption_key) {
  const VaultHeader& header = file.header;
  auto data_key = unwrap_data_key(header, key_encryption_key);
  if (!data_key) return std::unexpected(data_key.error());
  const auto plain = decrypt<SecretBuffer>(file.payload_ciphertext, payload_aad(header),
                                           file.payload_nonce, *data_key);
  if (!plain) return std::unexpected(VaultError{VaultError::Kind::Damaged});
  auto contents = read_payload(as_text(*plain));
  if (!contents) return std::unexpected(VaultError{VaultError::Kind::Damaged});
  return UnlockedVault(header, std::move(*contents), std::move(*data_key));
}

std::expected<UnlockedVault, VaultError> open_in_place_with_key(const ParsedInPlace& parsed,
                                                                ByteView key_encryption_key) {
  const VaultHeader& header = parsed.file.header;
  auto data_key = unwrap_data_key(header, key_encryption_key);
  if (!data_key) return std::unexpected(data_key.error());
  // libsodium decrypts in place when the plaintext and the ciphertext begin at the same byte.
  const std::span<std::uint8_t> payload = parsed.payload;
  const Bytes aad = payload_aad(header);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          payload.data(), &written, nullptr, payload.data(), payload.size(), aad.data(), aad.size(),
          parsed.file.payload_nonce.data(), data_key->data()) != 0 ||
      written != payload.size() - tag_size) {
    return std::unexpected(VaultError{VaultError::Kind::Damaged});
  }
  auto contents = read_payload(as_text(payload.first(payload.size() - tag_size)));
  if (!contents) return std::unexpected(VaultError{VaultError::Kind::Damaged});
  return UnlockedVault(header, std::move(*contents), std::move(*data_key));
}

}  // namespace detail
}  // namespace ashvelins::vault
