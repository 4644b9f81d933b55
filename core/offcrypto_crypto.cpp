// The cryptographic steps of agile decryption, on OpenSSL's libcrypto.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/fatal.hpp"
#include "core/offcrypto_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::offcrypto {
namespace {

// Fetched once: a fetch per digest would dominate a spin of millions of hashes.
struct Algorithms {
  // digest() indexes this array by HashAlgorithm's numeric value, so digest_names must list the
  // digests in that enum's order.
  std::array<EVP_MD*, 4> digests{};
  std::array<EVP_CIPHER*, 3> ciphers{};  // AES-128, -192, -256 in CBC mode
  EVP_MAC* hmac = nullptr;

  // A missing algorithm ends the program through fatal. The fetched objects live for the rest of
  // the process and are never freed.
  Algorithms() {
    const std::array<const char*, 4> digest_names{"SHA1", "SHA256", "SHA384", "SHA512"};
    for (std::size_t i = 0; i < digests.size(); ++i) {
      digests[i] = EVP_MD_fetch(nullptr, digest_names[i], nullptr);
      if (digests[i] == nullptr) fatal("libcrypto lacks a SHA digest");
    }
    const std::array<const char*, 3> cipher_names{"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
      ciphers[i] = EVP_CIPHER_fetch(nullptr, cipher_names[i], nullptr);
      if (ciphers[i] == nullptr) fatal("libcrypto lacks AES-CBC");
    }
    hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac == nullptr) fatal("libcrypto lacks HMAC");
  }
};

const Algorithms& algorithms() {
  // A function-local static: the fetch runs once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const Algorithms fetched;
  return fetched;
}

const EVP_MD* digest(HashAlgorithm algorithm) {
  return algorithms().digests[static_cast<std::size_t>(algorithm)];
}

const char* digest_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha1:
      return "SHA1";
    case HashAlgorithm::Sha256:
      return "SHA256";
    case HashAlgorithm::Sha384:
      return "SHA384";
    case HashAlgorithm::Sha512:
      return "SHA512";
  }
  fatal("unknown hash algorithm");
}

struct DigestContextRelease {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextRelease>;

DigestContext new_digest_context() {
  DigestContext context(EVP_MD_CTX_new());
  if (!context) fatal("out of memory");
  return context;
}

// Hashes first followed by second into out. The context is re-initialised on every call, so one
// context serves a whole spin loop. Any libcrypto failure is fatal rather than returned.
void digest_step(EVP_MD_CTX* context, const EVP_MD* md, ByteView first, ByteView second,
                 std::uint8_t* out) {
  if (EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
      EVP_DigestUpdate(context, first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(context, second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(context, out, nullptr) != 1) {
    fatal("digest failed");
  }
}

// Cuts `bytes` to `length` or pads it with 0x36 up to `length`.
template <class Buffer>
void fit_with_0x36(Buffer& bytes, std::size_t length) {
  // The surplus is wiped before truncation because the buffer may hold key material. For example,
  // a 64-byte SHA-512 digest cut to a 32-byte key wipes its last 32 bytes first.
  if (bytes.size() > length) {
    secure_zero(bytes.data() + length, bytes.size() - length);
    bytes.resize(length);
  } else {
    bytes.resize(length, 0x36);
  }
}

}  // namespace

// Output lengths in bytes. It returns 0 only for a value outside the enum.
std::size_t digest_size(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::Sha1:
      return 20;
    case HashAlgorithm::Sha256:
      return 32;
    case HashAlgorithm::Sha384:
      return 48;
    case HashAlgorithm::Sha512:
      return 64;
  }
  return 0;
}

namespace detail {

SecretBytes hash_of(HashAlgorithm algorithm, ByteView first, ByteView second) {
  SecretBytes out(digest_size(algorithm));
  const auto context = new_digest_context();
  digest_step(context.get(), digest(algorithm), first, second, out.data());
  return out;
}

// H0 is the hash of salt plus password. Then, for i from 0 to spin_count - 1, H becomes the hash
// of i as 4 little-endian bytes plus H. A spin_count of 100000 costs 100001 digests.
SecretBytes password_hash(HashAlgorithm algorithm, ByteView salt, ByteView utf16_password,
                          std::uint32_t spin_count) {
  const EVP_MD* md = digest(algorithm);
  const auto context = new_digest_context();
  SecretBytes h(digest_size(algorithm));
  digest_step(context.get(), md, salt, utf16_password, h.data());
  for (std::uint32_t i = 0; i < spin_count; ++i) {
    const std::array<std::uint8_t, 4> counter{
        static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
        static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
    // The digest is read from `h` before the final step writes it back.
    digest_step(context.get(), md, counter, h, h.data());
  }
  return h;
}

// One shared HMAC algorithm object, with the digest chosen per call by name. The output length
// must equal digest_size, or the program stops.
SecretBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(
      EVP_MAC_CTX_new(algorithms().hmac), &EVP_MAC_CTX_free);
  if (!context) fatal("out of memory");
  const std::array<OSSL_PARAM, 2> params{
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                       const_cast<char*>(digest_name(algorithm)), 0),
      OSSL_PARAM_construct_end()};
  SecretBytes out(digest_size(algorithm));
  std::size_t written = 0;
  // An empty key is still a key; libcrypto wants a non-null pointer for it.
  static const std::uint8_t no_key = 0;
  const std::uint8_t* key_data = key.empty() ? &no_key : key.data();
  if (EVP_MAC_init(context.get(), key_data, key.size(), params.data()) != 1 ||
      EVP_MAC_update(context.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 ||
      written != out.size()) {
    fatal("HMAC failed");
  }
  return out;
}

// Buffers of different lengths are unequal at once. Equal-length buffers are compared in time that
// does not depend on where they differ.
bool same_bytes(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A scalar at or above U+10000 becomes a surrogate pair. U+1F600 gives 0xD83D then 0xDE00, each
// written low byte first.
SecretBytes utf16le(std::string_view text) {
  SecretBytes out;
  out.reserve(text.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  // Passwords arrive as UTF-8; an ill-formed sequence stands for U+FFFD rather than being
  // lost, as everywhere else the library reads UTF-8.
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, at);
    at += decoded.length;
    const std::uint32_t scalar = decoded.code_point;
    if (scalar >= 0x10000) {
      put(0xD800 + ((scalar - 0x10000) >> 10));
      put(0xDC00 + ((scalar - 0x10000) & 0x3FFu));
    } else {
      put(scalar);
    }
  }
  return out;
}

}  // namespace detail

// The key is the hash of the password hash followed by a block key, fitted to length. A 20-byte
// SHA-1 hash for a 256-bit key gets twelve 0x36 bytes appended.
SecretBytes agile_key(HashAlgorithm algorithm, ByteView h, ByteView block_key, std::size_t length) {
  SecretBytes key = detail::hash_of(algorithm, h, block_key);
  fit_with_0x36(key, length);
  return key;
}

// The same derivation over the salt instead of the password hash, fitted to block_size. It returns
// plain Bytes because an IV is not secret.
Bytes agile_iv(HashAlgorithm algorithm, ByteView salt, ByteView block_key, std::size_t block_size) {
  const SecretBytes hashed = detail::hash_of(algorithm, salt, block_key);
  Bytes iv(hashed.begin(), hashed.end());
  fit_with_0x36(iv, block_size);
  return iv;
}

std::expected<SecretBytes, OffcryptoError> aes_cbc_decrypt(ByteView key, ByteView iv,
                                                           ByteView data) {
  const EVP_CIPHER* cipher = nullptr;
  // The cipher is chosen by key length alone. Any other length is reported as an unsupported key
  // size, not as damage.
  switch (key.size()) {
    case 16:
      cipher = algorithms().ciphers[0];
      break;
    case 24:
      cipher = algorithms().ciphers[1];
      break;
    case 32:
      cipher = algorithms().ciphers[2];
      break;
    default:
      return detail::unsupported("key size");
  }
  if (iv.size() != 16) return detail::damaged("cipher parameters");
  // Trailing bytes past the last whole 16-byte block are ignored, so 40 bytes of input decrypt to
  // 32. Padding is off, so the output is exactly the length of the whole blocks.
  const std::size_t whole = data.size() / 16 * 16;
  SecretBytes plain(whole);
  if (whole == 0) return plain;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  if (!context) fatal("out of memory");
  if (EVP_DecryptInit_ex2(context.get(), cipher, key.data(), iv.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    fatal("AES-CBC set-up failed");
  }
  // libcrypto counts in int: long inputs go through in pieces (CBC carries on between them).
  constexpr std::size_t piece = std::size_t{1} << 30;
  for (std::size_t done = 0; done < whole;) {
    const std::size_t count = std::min(piece, whole - done);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), plain.data() + done, &written, data.data() + done,
                          static_cast<int>(count)) != 1 ||
        static_cast<std::size_t>(written) != count) {
      fatal("AES-CBC decryption failed");
    }
    done += count;
  }
  int tail = 0;
  // With padding disabled and only whole blocks fed, Final should emit nothing. Any output there,
  // or any failure, is fatal.
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + whole, &tail) != 1 || tail != 0) {
    fatal("AES-CBC decryption failed");
  }
  return plain;
}

}  // namespace ashvelins::offcrypto
