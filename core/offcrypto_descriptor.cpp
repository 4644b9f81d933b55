// The XML descriptor of agile encryption and the checks on its parameters.

#include <libxml/xmlreader.h>

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "base/base64.hpp"
#include "core/library_messages_internal.hpp"
#include "core/offcrypto_internal.hpp"

namespace ashvelins::offcrypto {
namespace {

using detail::damaged;
using detail::unsupported;

// Only a keyEncryptor whose uri equals this string exactly opens the password scope. Other
// encryptors are skipped.
constexpr std::string_view password_encryptor_uri =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

using Attributes = std::map<std::string, std::string, std::less<>>;

// Drops a namespace prefix, so p:encryptedKey becomes encryptedKey. Namespace URIs are never
// checked, so elements and attributes match by local name alone.
std::string_view local_part(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view text_of(const xmlChar* text) {
  return text == nullptr ? std::string_view{}
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// An optional "+" and decimal digits that fit in 32 bits; anything else reads as 0.
std::uint32_t number_attribute(const Attributes& attributes, std::string_view name) {
  // Overflow is checked after every digit, and value stays within 64 bits meanwhile. For example,
  // "4294967296" returns 0.
  const auto found = attributes.find(name);
  if (found == attributes.end()) return 0;
  std::string_view digits = found->second;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A lone "+" or an empty value reads as 0. So does a leading minus sign or a space, through the
  // digit check.
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::string text_attribute(const Attributes& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::string{} : found->second;
}

std::expected<Bytes, OffcryptoError> bytes_attribute(const Attributes& attributes,
                                                     std::string_view name) {
  const auto found = attributes.find(name);
  // A missing attribute yields empty bytes rather than an error, and later size checks decide
  // whether that is acceptable. Only a present but undecodable value is damage.
  if (found == attributes.end()) return Bytes{};
  auto decoded = base64::decode(found->second);
  if (!decoded) return damaged("encryption header value");
  return std::move(*decoded);
}

// Missing numbers become 0 and missing texts become empty. check_params turns those into
// unsupported or damaged results later.
std::expected<KeyParams, OffcryptoError> key_params(const Attributes& attributes) {
  KeyParams params;
  auto salt = bytes_attribute(attributes, "saltValue");
  if (!salt) return std::unexpected(salt.error());
  params.salt = std::move(*salt);
  params.block_size = number_attribute(attributes, "blockSize");
  params.key_bits = number_attribute(attributes, "keyBits");
  params.hash_size = number_attribute(attributes, "hashSize");
  params.cipher_algorithm = text_attribute(attributes, "cipherAlgorithm");
  params.cipher_chaining = text_attribute(attributes, "cipherChaining");
  params.hash_algorithm = text_attribute(attributes, "hashAlgorithm");
  return params;
}

std::expected<PasswordKeyEncryptor, OffcryptoError> password_encryptor(
    const Attributes& attributes) {
  PasswordKeyEncryptor encryptor;
  auto params = key_params(attributes);
  if (!params) return std::unexpected(params.error());
  encryptor.params = std::move(*params);
  encryptor.spin_count = number_attribute(attributes, "spinCount");
  // Pairs each attribute name with a pointer to its field, so one loop decodes and stores all
  // three wrapped values.
  for (auto [name, field] :
       {std::pair{"encryptedVerifierHashInput", &encryptor.encrypted_verifier_hash_input},
        std::pair{"encryptedVerifierHashValue", &encryptor.encrypted_verifier_hash_value},
        std::pair{"encryptedKeyValue", &encryptor.encrypted_key_value}}) {
    auto bytes = bytes_attribute(attributes, name);
    if (!bytes) return std::unexpected(bytes.error());
    *field = std::move(*bytes);
  }
  return encryptor;
}

struct ReaderRelease {
  void operator()(xmlTextReaderPtr reader) const noexcept { xmlFreeTextReader(reader); }
};

// Parse problems become a result, never a line on standard error.
void drop_reader_error(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// The attributes of the element under the reader, by local name.
std::expected<Attributes, OffcryptoError> read_attributes(xmlTextReaderPtr reader) {
  // Attributes are keyed by local name with insert_or_assign. If two prefixed attributes share a
  // local name, the later one wins.
  Attributes attributes;
  for (int moved = xmlTextReaderMoveToFirstAttribute(reader); moved == 1;
       moved = xmlTextReaderMoveToNextAttribute(reader)) {
    const xmlChar* name = xmlTextReaderConstName(reader);
    const xmlChar* value = xmlTextReaderConstValue(reader);
    if (name == nullptr || value == nullptr) return damaged("encryption header XML");
    attributes.insert_or_assign(std::string(local_part(text_of(name))),
                                std::string(text_of(value)));
  }
  // Moves the reader back from its last attribute to the element, so the next read continues from
  // the element itself.
  if (xmlTextReaderMoveToElement(reader) == -1) return damaged("encryption header XML");
  return attributes;
}

}  // namespace

std::expected<AgileInfo, OffcryptoError> parse_encryption_info(std::string_view descriptor) {
  // The guard is needed because libxml2 takes the buffer length as int.
  if (descriptor.size() > static_cast<std::size_t>(INT_MAX))
    return damaged("encryption header XML");
  library_messages::silence();
  // No entity substitution, no DTD loading, no network: the descriptor comes from the file.
  std::unique_ptr<xmlTextReader, ReaderRelease> reader(
      xmlReaderForMemory(descriptor.data(), static_cast<int>(descriptor.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!reader) return damaged("encryption header XML");
  xmlTextReaderSetErrorHandler(reader.get(), drop_reader_error, nullptr);

  AgileInfo info;
  // True between the start and end tags of a keyEncryptor with the password uri. encryptedKey
  // elements outside that scope are ignored.
  bool in_password_encryptor = false;
  for (;;) {
    const int step = xmlTextReaderRead(reader.get());
    // A read returns 1 for a node, 0 at end of input and -1 on a parse error, which becomes
    // damage.
    if (step == 0) break;
    if (step != 1) return damaged("encryption header XML");
    const int type = xmlTextReaderNodeType(reader.get());
    const std::string_view name = local_part(text_of(xmlTextReaderConstName(reader.get())));
    if (type == XML_READER_TYPE_END_ELEMENT) {
      // Any keyEncryptor end tag closes the scope; nesting is not tracked.
      if (name == "keyEncryptor") in_password_encryptor = false;
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
    const auto attributes = read_attributes(reader.get());
    if (!attributes) return std::unexpected(attributes.error());

    // Repeated elements overwrite earlier ones, so the last keyData, dataIntegrity or in-scope
    // encryptedKey in document order is the one kept.
    if (name == "keyData") {
      auto params = key_params(*attributes);
      if (!params) return std::unexpected(params.error());
      info.key_data = std::move(*params);
    } else if (name == "dataIntegrity") {
      auto key = bytes_attribute(*attributes, "encryptedHmacKey");
      if (!key) return std::unexpected(key.error());
      auto value = bytes_attribute(*attributes, "encryptedHmacValue");
      if (!value) return std::unexpected(value.error());
      info.encrypted_hmac_key = std::move(*key);
      info.encrypted_hmac_value = std::move(*value);
    } else if (name == "keyEncryptor") {
      // An empty element is its own end tag.
      in_password_encryptor =
          !empty && text_attribute(*attributes, "uri") == password_encryptor_uri;
    } else if (name == "encryptedKey" && in_password_encryptor) {
      auto encryptor = password_encryptor(*attributes);
      if (!encryptor) return std::unexpected(encryptor.error());
      info.password_encryptor = std::move(*encryptor);
    }
  }
  return info;
}

// Serves both keyData and the password encryptor's parameters and returns the hash they name. The
// spellings "SHA1" and "SHA-1" both map to Sha1.
std::expected<HashAlgorithm, OffcryptoError> check_params(const KeyParams& params) {
  if (params.cipher_algorithm != "AES") return unsupported("cipher other than AES");
  if (params.cipher_chaining != "ChainingModeCBC") return unsupported("cipher mode other than CBC");
  if ((params.key_bits != 128 && params.key_bits != 192 && params.key_bits != 256) ||
      params.block_size != 16) {
    return unsupported("key size");
  }
  HashAlgorithm algorithm{};
  if (params.hash_algorithm == "SHA1" || params.hash_algorithm == "SHA-1") {
    algorithm = HashAlgorithm::Sha1;
  } else if (params.hash_algorithm == "SHA256") {
    algorithm = HashAlgorithm::Sha256;
  } else if (params.hash_algorithm == "SHA384") {
    algorithm = HashAlgorithm::Sha384;
  } else if (params.hash_algorithm == "SHA512") {
    algorithm = HashAlgorithm::Sha512;
  } else {
    return unsupported("hash algorithm");
  }
  // hashSize must equal the named digest's length, for example 64 for SHA512, and the salt must be
  // 8 to 64 bytes. A mismatch counts as damage, not as an unsupported scheme.
  if (params.hash_size != digest_size(algorithm) || params.salt.size() < 8 ||
      params.salt.size() > 64) {
    return damaged("inconsistent parameters");
  }
  return algorithm;
}

}  // namespace ashvelins::offcrypto
