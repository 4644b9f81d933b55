// Classification of compound files and agile decryption, step by step.

#include "core/offcrypto.hpp"

#include <array>

#include "core/byte_reader.hpp"
#include "core/offcrypto_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::offcrypto {
namespace {

using detail::damaged;
using detail::unsupported;

// The block keys that the agile scheme assigns to each derived key and IV.
constexpr std::array<std::uint8_t, 8> verifier_input_block{0xfe, 0xa7, 0xd2, 0x76,
                                                           0x3b, 0x4b, 0x9e, 0x79};
constexpr std::array<std::uint8_t, 8> verifier_value_block{0xd7, 0xaa, 0x0f, 0x6d,
                                                           0x30, 0x61, 0x34, 0x4e};
constexpr std::array<std::uint8_t, 8> key_value_block{0x14, 0x6e, 0x0b, 0xe7,
                                                      0xab, 0xac, 0xd0, 0xd6};
constexpr std::array<std::uint8_t, 8> hmac_key_block{0x5f, 0xb2, 0xad, 0x01,
                                                     0x0c, 0xb9, 0xe1, 0xf6};
constexpr std::array<std::uint8_t, 8> hmac_value_block{0xa0, 0x67, 0x7f, 0x02,
                                                       0xb2, 0x2c, 0x84, 0x33};

// Upper bound on spinCount that decrypt_agile accepts. Each spin is one digest in password_hash,
// so this caps the work one file can demand at ten million hashes on top of the first.
constexpr std::uint32_t max_spin_count = 10'000'000;
// Ciphertext of EncryptedPackage is decrypted in pieces of this many bytes. Each piece gets its
// own IV, so CBC restarts at every piece boundary.
constexpr std::size_t segment_size = 4096;

// Little-endian bytes of value, low byte first: u32le(258) is {0x02, 0x01, 0x00, 0x00}.
// decrypt_package uses it as the block key for a segment's IV.
std::array<std::uint8_t, 4> u32le(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The descriptor text after the 8-byte version header (version 4.4 only, valid UTF-8).
std::expected<std::string_view, OffcryptoError> descriptor_text(ByteView info) {
  ByteReader reader(info);
  const auto major = reader.u16le();
  const auto minor = reader.u16le();
  // A stream shorter than 8 bytes fails one of the reads and is reported like any version other
  // than 4.4: as an unsupported encryption version, not as damage.
  if (!major || !minor || !reader.skip(4) || *major != 4 || *minor != 4) {
    return unsupported("encryption version");
  }
  // The UTF-8 check covers everything after the 8-byte header, byte order marks included, before
  // any of them is removed.
  std::string_view text = as_text(reader.rest());
  if (!utf8::is_valid(text)) return damaged("encryption header");
  // The loop strips every leading byte order mark, repeated ones too, so the XML parser sees the
  // text from its first real character.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text;
}

// The secret key unwrapped with the password's key, checked against the verifier hash, or
// WrongPassword / the damage found on the way.
std::expected<SecretBytes, OffcryptoError> unwrap_secret_key(const PasswordKeyEncryptor& encryptor,
                                                             HashAlgorithm password_hash,
                                                             std::size_t secret_key_length,
                                                             std::string_view password) {
  const KeyParams& params = encryptor.params;
  // The spun password hash over the salt and the UTF-16LE password. decrypt_agile has already
  // bounded spin_count to 1..max_spin_count before this runs.
  const SecretBytes h = detail::password_hash(password_hash, params.salt, detail::utf16le(password),
                                              encryptor.spin_count);
  // The IV is the salt itself, cut or padded with 0x36 to the block size. With an 8-byte salt and
  // block size 16, it is the salt followed by eight 0x36 bytes.
  Bytes iv = params.salt;
  iv.resize(params.block_size, 0x36);
  const std::size_t key_length = params.key_bits / 8;

  // Each wrapped value gets its own key, hashed from the password hash and that value's block key
  // and sized to key_bits / 8. All three share the one salt-based IV.
  auto decrypt_with = [&](ByteView block_key, ByteView encrypted) {
    const SecretBytes key = agile_key(password_hash, h, block_key, key_length);
    return aes_cbc_decrypt(key, iv, encrypted);
  };
  const auto verifier_input =
      decrypt_with(verifier_input_block, encryptor.encrypted_verifier_hash_input);
  if (!verifier_input) return std::unexpected(verifier_input.error());
  const auto verifier_value =
      decrypt_with(verifier_value_block, encryptor.encrypted_verifier_hash_value);
  if (!verifier_value) return std::unexpected(verifier_value.error());

  const std::size_t digest_length = digest_size(password_hash);
  // Decrypted buffers are whole AES blocks and may run past the real data. Only the first
  // salt-length bytes of the input and the first digest-length bytes of the value are compared.
  if (verifier_input->size() < params.salt.size() || verifier_value->size() < digest_length) {
    return damaged("verifier");
  }
  // The password is correct when hashing the decrypted verifier input reproduces the decrypted
  // verifier hash. A mismatch is WrongPassword rather than damage, and same_bytes compares in
  // constant time.
  const SecretBytes expected = detail::hash_of(
      password_hash, ByteView(*verifier_input).first(params.salt.size()), ByteView{});
  if (!detail::same_bytes(expected, ByteView(*verifier_value).first(digest_length))) {
    return std::unexpected(OffcryptoError{OffcryptoError::Kind::WrongPassword, {}});
  }

  // The secret key is unwrapped only after the verifier passes, then cut to the keyData key
  // length. For example, a 48-byte decrypted value keeps its first 32 bytes when keyData says 256
  // bits.
  auto key_value = decrypt_with(key_value_block, encryptor.encrypted_key_value);
  if (!key_value) return std::unexpected(key_value.error());
  if (key_value->size() < secret_key_length) return damaged("key");
  key_value->resize(secret_key_length);
  return key_value;
}

// The integrity check: the package stream must carry the HMAC that the secret key vouches for.
std::expected<void, OffcryptoError> check_integrity(const AgileInfo& info, HashAlgorithm data_hash,
                                                    ByteView secret_key, ByteView package) {
  const KeyParams& key_data = info.key_data;
  // The HMAC key and value are unwrapped with the secret key itself. Each uses an IV hashed with
  // the data hash from the keyData salt and its own block key.
  const auto hmac_key = aes_cbc_decrypt(
      secret_key, agile_iv(data_hash, key_data.salt, hmac_key_block, key_data.block_size),
      info.encrypted_hmac_key);
  if (!hmac_key) return std::unexpected(hmac_key.error());
  const auto hmac_value = aes_cbc_decrypt(
      secret_key, agile_iv(data_hash, key_data.salt, hmac_value_block, key_data.block_size),
      info.encrypted_hmac_value);
  if (!hmac_value) return std::unexpected(hmac_value.error());
  const std::size_t digest_length = digest_size(data_hash);
  if (hmac_key->size() < digest_length || hmac_value->size() < digest_length) {
    return damaged("integrity data");
  }
  // The HMAC covers the whole EncryptedPackage stream as stored, 8-byte size prefix included. A
  // mismatch is reported as damage, since the password was already verified.
  const SecretBytes computed =
      detail::hmac(data_hash, ByteView(*hmac_key).first(digest_length), package);
  if (!detail::same_bytes(computed, ByteView(*hmac_value).first(digest_length))) {
    return damaged("integrity check failed");
  }
  return {};
}

// The package, decrypted segment by segment.
std::expected<SecretBytes, OffcryptoError> decrypt_package(const KeyParams& key_data,
                                                           HashAlgorithm data_hash,
                                                           ByteView secret_key, ByteView stream) {
  ByteReader reader(stream);
  // The stream opens with the plaintext size as a 64-bit little-endian number. It may not exceed
  // the ciphertext after it or encrypted_package_limit, so the later static_cast to size_t cannot
  // truncate.
  const auto declared = reader.u64le();
  if (!declared) return damaged("package");
  if (*declared > reader.remaining() || *declared > encrypted_package_limit) {
    return damaged("package size");
  }
  const auto size = static_cast<std::size_t>(*declared);
  SecretBytes package;
  package.reserve(reader.remaining());
  // index counts segments from 0 in stream order and becomes the block key for that segment's IV.
  // The last segment may be shorter than segment_size.
  for (std::uint32_t index = 0; !reader.empty(); ++index) {
    const ByteView segment = *reader.take(std::min(segment_size, reader.remaining()));
    const auto plain = aes_cbc_decrypt(
        secret_key, agile_iv(data_hash, key_data.salt, u32le(index), key_data.block_size), segment);
    if (!plain) return std::unexpected(plain.error());
    package.insert(package.end(), plain->begin(), plain->end());
  }
  // Decryption yields whole blocks, which can exceed the declared size. For example, 5008 bytes of
  // ciphertext declared as 5000 decrypt to 4096 + 912 bytes; the final 8 are wiped and then cut.
  if (package.size() < size) return damaged("package size");
  secure_zero(package.data() + size, package.size() - size);
  package.resize(size);
  return package;
}

}  // namespace

// Builds the text shown to the user. detail is spliced into the unsupported and damaged wordings;
// WrongPassword ignores it.
std::string message(const OffcryptoError& error) {
  switch (error.kind) {
    case OffcryptoError::Kind::WrongPassword:
      return "That spreadsheet password isn't correct.";
    case OffcryptoError::Kind::UnsupportedEncryption:
      return "This spreadsheet is encrypted with " + error.detail +
             ", which Ashvelins can't open. Ashvelins supports password-encrypted .xlsx files "
             "made by Excel 2010 or later.";
    case OffcryptoError::Kind::Damaged:
      return "The spreadsheet looks damaged and can't be read (" + error.detail +
             "). Try opening it in Excel and saving it again.";
  }
  // Reached only for a kind value outside the enum.
  return {};
}

Classification classify(ByteView bytes) {
  // Encryption is recognised by both streams being present. Only the first four header bytes
  // decide the scheme, and the 8-byte minimum keeps the two unchecked reads in range.
  const auto file = CompoundFile::open(bytes);
  if (!file) return {Classification::Other, {}};
  if (file->has_stream("/EncryptionInfo") && file->has_stream("/EncryptedPackage")) {
    const auto info = read_stream(*file, "/EncryptionInfo", encryption_info_limit);
    if (!info || info->size() < 8) {
      return {Classification::Unsupported, "unreadable encryption header"};
    }
    ByteReader reader(*info);
    const std::uint16_t major = *reader.u16le();
    const std::uint16_t minor = *reader.u16le();
    if (major == 4 && minor == 4) return {Classification::Agile, {}};
    // Minor 2 with major 2 to 4 is named the standard scheme, and minor 3 with major 3 or 4 the
    // extensible one. So 3.2 is standard, 4.3 extensible and 4.1 unknown.
    if (minor == 2 && major >= 2 && major <= 4) {
      return {Classification::Unsupported, "Excel 2007 \"Standard\" encryption"};
    }
    if (minor == 3 && (major == 3 || major == 4)) {
      return {Classification::Unsupported, "third-party \"Extensible\" encryption"};
    }
    return {Classification::Unsupported, "an unknown encryption version"};
  }
  // An unencrypted container counts as Xls when either workbook stream exists. has_stream matches
  // names without regard to ASCII case.
  if (file->has_stream("/Workbook") || file->has_stream("/Book")) {
    return {Classification::Xls, {}};
  }
  return {Classification::Other, {}};
}

// The steps run in a fixed order: read both streams within their limits, parse and check the
// descriptor, unwrap the secret key, verify the HMAC over the encrypted stream, then decrypt. A
// wrong password is found before any integrity or package work.
std::expected<SecretBytes, OffcryptoError> decrypt_agile(ByteView bytes,
                                                         std::string_view password) {
  const auto file = CompoundFile::open(bytes);
  if (!file) return damaged("container");
  const auto info_stream = read_stream(*file, "/EncryptionInfo", encryption_info_limit);
  if (!info_stream) return std::unexpected(info_stream.error());
  const auto package_stream = read_stream(*file, "/EncryptedPackage", encrypted_package_limit);
  if (!package_stream) return std::unexpected(package_stream.error());

  const auto text = descriptor_text(*info_stream);
  if (!text) return std::unexpected(text.error());
  const auto info = parse_encryption_info(*text);
  if (!info) return std::unexpected(info.error());
  const auto data_hash = check_params(info->key_data);
  if (!data_hash) return std::unexpected(data_hash.error());
  // A descriptor with no keyEncryptor carrying the password uri leaves password_encryptor empty,
  // and that is reported as certificate-only encryption.
  if (!info->password_encryptor) return unsupported("certificate-only encryption");
  const PasswordKeyEncryptor& encryptor = *info->password_encryptor;
  const auto password_hash = check_params(encryptor.params);
  if (!password_hash) return std::unexpected(password_hash.error());
  // Zero is refused as damage. number_attribute also returns zero for a missing or malformed
  // spinCount, so those are refused too.
  if (encryptor.spin_count < 1 || encryptor.spin_count > max_spin_count) {
    return damaged("spin count");
  }

  const auto secret_key =
      unwrap_secret_key(encryptor, *password_hash, info->key_data.key_bits / 8, password);
  if (!secret_key) return std::unexpected(secret_key.error());
  if (auto checked = check_integrity(*info, *data_hash, *secret_key, *package_stream); !checked) {
    return std::unexpected(checked.error());
  }
  return decrypt_package(info->key_data, *data_hash, *secret_key, *package_stream);
}

}  // namespace ashvelins::offcrypto
