// The outer vault file: its reader with the checks in their fixed order, its writer, the
// header bytes that both ciphertexts authenticate, and the module's error messages.
//
// The outer file carries no secret (costs, salt, nonces, ciphertexts), so the library's JSON
// reader is fine here; the decrypted payload has its own reader (vault_payload.cpp).

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/beside.hpp"
#include "core/json_reading.hpp"
#include "core/json_writer.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

namespace ashvelins::vault {

std::string message(const VaultError& error) {
  switch (error.kind) {
    case VaultError::Kind::WrongPassword:
      return "That master password is not correct.";
    case VaultError::Kind::Damaged:
      return "The vault file is damaged or has been modified, so it cannot be opened safely.";
    case VaultError::Kind::Invalid:
      return "The vault file is not a valid Ashvelins vault (" + std::string(error.detail) + ").";
    case VaultError::Kind::NewerVersion:
      return "This vault was made by a newer version of Ashvelins. Please update Ashvelins.";
    case VaultError::Kind::NotFound:
      return "No vault was found.";
    case VaultError::Kind::PasswordTooShort:
      return "The master password must be at least " + std::to_string(min_password_length) +
             " characters long.";
    case VaultError::Kind::Io:
      return "Could not read or write the vault file: " +
             (error.io ? message(*error.io) : std::string());
    case VaultError::Kind::TooLarge:
      return "The vault is too large to be saved: a vault file can hold at most 64 MiB. Nothing "
             "was written.";
    case VaultError::Kind::Internal:
      return "The vault could not be written because of an internal error (" +
             std::string(error.detail) + "). Nothing was written.";
  }
  return {};
}

namespace {

using nlohmann::json;

constexpr std::string_view format_name = "ashvelins-vault";
constexpr std::string_view kdf_name = "argon2id";
constexpr std::string_view cipher_name = "xchacha20poly1305";
constexpr std::uint32_t argon2_version = 19;
constexpr std::size_t min_salt = 16;
constexpr std::size_t max_salt = 64;

void append_u32be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Byte by byte: the header's few texts are short, and a range insert here makes an optimising
// GCC 12 warn of an overflow that cannot happen.
void append_text(Bytes& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

// Exactly the listed members, each of the listed JSON type; integers fit 32 bits unsigned.
enum class Type { String, U16, U32, Object };
struct Member {
  const char* name;
  Type type;
};

bool has_shape(const json& value, std::initializer_list<Member> members) {
  if (!value.is_object() || value.size() != members.size()) return false;
  for (const Member& member : members) {
    const auto found = value.find(member.name);
    if (found == value.end()) return false;
    switch (member.type) {
      case Type::String:
        if (!found->is_string()) return false;
        break;
      case Type::Object:
        if (!found->is_object()) return false;
        break;
      case Type::U16:
      case Type::U32: {
        const std::uint64_t max = member.type == Type::U16
                                      ? std::numeric_limits<std::uint16_t>::max()
                                      : std::numeric_limits<std::uint32_t>::max();
        if (const auto number = json_reading::non_negative_integer(*found)) {
          if (number->too_large || number->value > max) return false;
        } else if (!found->is_number_integer() || found->get<std::int64_t>() != 0) {
          return false;  // negative numbers and fractions; "-0" is zero
        }
        break;
      }
    }
  }
  return true;
}

bool has_file_shape(const json& file) {
  const auto aead = {Member{"alg", Type::String}, Member{"nonce", Type::String},
                     Member{"ciphertext", Type::String}};
  return has_shape(file, {{"format", Type::String},
                          {"version", Type::U16},
                          {"kdf", Type::Object},
                          {"key_wrap", Type::Object},
                          {"payload", Type::Object}}) &&
         has_shape(file["kdf"], {{"alg", Type::String},
                                 {"version", Type::U32},
                                 {"memory_kib", Type::U32},
                                 {"iterations", Type::U32},
                                 {"parallelism", Type::U32},
                                 {"salt", Type::String}}) &&
         has_shape(file["key_wrap"], aead) && has_shape(file["payload"], aead);
}

std::uint32_t u32(const json& value) {
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

const std::string& text(const json& value) { return value.get_ref<const std::string&>(); }

// Decodes a base64 member; `bad` when it does not decode, `bad_length` when the length is off.
std::expected<Bytes, VaultError> decode_member(std::string_view value, std::size_t min,
                                               std::size_t max, const char* bad,
                                               const char* bad_length) {
  auto bytes = base64::decode(value);
  if (!bytes) return std::unexpected(VaultError{VaultError::Kind::Invalid, bad});
  if (bytes->size() < min || bytes->size() > max) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, bad_length});
  }
  return std::move(*bytes);
}

// `payload_text`, when given, is the payload's ciphertext member as the file holds it, which
// the document then holds as an empty text: megabytes need not be copied into it. With
// `in_place` as well (the text's own first byte, writable), the ciphertext is decoded over its
// base64 and `in_place_size` set, and the ParsedFile's ciphertext is left empty; `alongside`, when
// given, runs with the header meanwhile.
std::expected<ParsedFile, VaultError> read_file(
    const json& file, std::optional<std::string_view> payload_text = std::nullopt,
    std::uint8_t* in_place = nullptr, std::size_t* in_place_size = nullptr,
    const detail::HeaderTask& alongside = {}) {
  // What the file claims to be.
  if (!file.is_object())
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "not an Ashvelins vault"});
  const auto format = file.find("format");
  if (format == file.end() || !format->is_string() || text(*format) != format_name) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "not an Ashvelins vault"});
  }
  // The version, before anything else, so a newer file is reported as newer: any integer
  // from 2 up, however many digits it is written with.
  const auto version_member = file.find("version");
  const auto version = version_member == file.end()
                           ? std::nullopt
                           : json_reading::non_negative_integer(*version_member);
  if (!version || version->value == 0)
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "bad version"});
  if (version->value >= 2) return std::unexpected(VaultError{VaultError::Kind::NewerVersion});
  // The whole structure, before any algorithm name is looked at.
  if (!has_file_shape(file))
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "unexpected structure"});
  const json& kdf = file["kdf"];
  const json& key_wrap = file["key_wrap"];
  const json& payload = file["payload"];
  // Algorithms, then costs.
  if (text(kdf["alg"]) != kdf_name || u32(kdf["version"]) != argon2_version) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "unsupported key derivation"});
  }
  if (text(key_wrap["alg"]) != cipher_name || text(payload["alg"]) != cipher_name) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "unsupported cipher"});
  }
  ParsedFile parsed;
  parsed.header.kdf = {u32(kdf["memory_kib"]), u32(kdf["iterations"]), u32(kdf["parallelism"])};
  if (!detail::in_accepted_range(parsed.header.kdf)) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid,
                                      "key-derivation settings are outside the allowed range"});
  }
  // The base64 members, each decoded and then measured.
  auto salt = decode_member(text(kdf["salt"]), min_salt, max_salt, "bad salt", "bad salt length");
  if (!salt) return std::unexpected(salt.error());
  parsed.header.salt = std::move(*salt);
  auto wrap_nonce = decode_member(text(key_wrap["nonce"]), nonce_size, nonce_size, "bad nonce",
                                  "bad nonce length");
  if (!wrap_nonce) return std::unexpected(wrap_nonce.error());
  std::copy(wrap_nonce->begin(), wrap_nonce->end(), parsed.header.key_wrap_nonce.begin());
  auto wrapped = decode_member(text(key_wrap["ciphertext"]), data_key_size + tag_size,
                               data_key_size + tag_size, "bad key wrap", "bad key wrap length");
  if (!wrapped) return std::unexpected(wrapped.error());
  parsed.header.wrapped_key = std::move(*wrapped);
  auto payload_nonce = decode_member(text(payload["nonce"]), nonce_size, nonce_size, "bad nonce",
                                     "bad nonce length");
  if (!payload_nonce) return std::unexpected(payload_nonce.error());
  std::copy(payload_nonce->begin(), payload_nonce->end(), parsed.payload_nonce.begin());
  if (in_place != nullptr) {
    std::optional<std::size_t> size;
    const auto decode = [&] { size = base64::decode_to(*payload_text, in_place); };
    if (alongside) {
      const std::jthread decoding = start_beside(decode);
      alongside(parsed.header);
    } else {
      decode();
    }
    if (!size) return std::unexpected(VaultError{VaultError::Kind::Invalid, "bad payload"});
    if (*size < tag_size)
      return std::unexpected(VaultError{VaultError::Kind::Invalid, "payload too short"});
    *in_place_size = *size;
    return parsed;
  }
  auto ciphertext = decode_member(payload_text.value_or(text(payload["ciphertext"])), tag_size,
                                  max_file_size, "bad payload", "payload too short");
  if (!ciphertext) return std::unexpected(ciphertext.error());
  parsed.payload_ciphertext = std::move(*ciphertext);
  return parsed;
}

// Appends `"name": "value"` style lines of the pretty layout.
class PrettyWriter {
 public:
  explicit PrettyWriter(Bytes& out) : out_(out) {}

  void open(std::string_view name) {
    member(name);
    append_text(out_, "{\n");
    ++depth_;
    first_ = true;
  }
  void close() {
    --depth_;
    append_text(out_, "\n");
    indent();
    append_text(out_, "}");
    first_ = false;
  }
  void string(std::string_view name, std::string_view value) {
    member(name);
    append_text(out_, "\"");
    append_text(out_, value);
    append_text(out_, "\"");
  }
  // A base64 value, encoded a piece at a time into a small buffer and appended from there:
  // growing the output first would zero megabytes only to write them again.
  void base64(std::string_view name, ByteView bytes) {
    member(name);
    append_text(out_, "\"");
    constexpr std::size_t piece = 3 * 1024;
    std::array<char, base64::encoded_size(piece)> encoded{};
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const ByteView part = bytes.subspan(at, std::min(piece, bytes.size() - at));
      base64::encode_to(part, encoded.data());
      append_text(out_, std::string_view(encoded.data(), base64::encoded_size(part.size())));
    }
    append_text(out_, "\"");
  }
  void number(std::string_view name, std::uint32_t value) {
    member(name);
    append_text(out_, std::to_string(value));
  }

 private:
  void member(std::string_view name) {
    if (!first_) append_text(out_, ",\n");
    first_ = false;
    indent();
    append_text(out_, "\"");
    append_text(out_, name);
    append_text(out_, "\": ");
  }
  void indent() { out_.insert(out_.end(), 2 * depth_, ' '); }

  Bytes& out_;
  std::size_t depth_ = 1;
  bool first_ = true;
};

// Whether all eight bytes of `word` are printable ASCII other than a quotation mark or a
// backslash. It may say no for a word that is (a borrow runs past the first byte that is not),
// never yes for one that is not.
constexpr bool is_plain_printable(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t deletes = word ^ (ones * 0x7F);
  return !json_writer::detail::may_need_escape(word) && (word & highs) == 0 &&
         ((deletes - ones) & ~deletes & highs) == 0;
}

// The file exactly as write_file lays it out, with texts of printable ASCII other than a
// quote or a backslash and numbers of at most nine digits: the document the library's reader
// would make of it, built without that reader. The reader takes a few bytes a microsecond, and
// the payload's base64 is megabytes long. Anything else, nullopt: the reader judges it.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : text_(text) {}

  // The document, but for the payload's ciphertext: an empty text there, and its text apart.
  struct Canonical {
    json file;
    std::string_view payload_text;
  };

  std::optional<Canonical> read() {
    json file = json::object();
    if (!literal("{\n") || !string_member(file, "format", true) ||
        !number_member(file, "version", false)) {
      return std::nullopt;
    }
    json& kdf = file["kdf"];
    kdf = json::object();
    if (!open("kdf") || !string_member(kdf, "alg", true) || !number_member(kdf, "version", false) ||
        !number_member(kdf, "memory_kib", false) || !number_member(kdf, "iterations", false) ||
        !number_member(kdf, "parallelism", false) || !string_member(kdf, "salt", false) ||
        !close()) {
      return std::nullopt;
    }
    for (const char* name : {"key_wrap", "payload"}) {
      json& aead = file[name];
      aead = json::object();
      const bool payload = std::string_view(name) == "payload";
      if (!open(name) || !string_member(aead, "alg", true) ||
          !string_member(aead, "nonce", false) ||
          !string_member(aead, "ciphertext", false, payload) || !close()) {
        return std::nullopt;
      }
    }
    if (!literal("\n}\n") || at_ != text_.size()) return std::nullopt;
    return Canonical{std::move(file), payload_text_};
  }

 private:
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  // The indentation and name of a member; `first` in its object or after a comma.
  bool name(std::string_view member, bool first) {
    if (!first && !literal(",\n")) return false;
    const std::string_view indent = depth_ == 1 ? "  " : "    ";
    return literal(indent) && literal("\"") && literal(member) && literal("\": ");
  }
  bool open(std::string_view member) {
    if (!name(member, false) || !literal("{\n")) return false;
    depth_ = 2;
    return true;
  }
  bool close() {
    depth_ = 1;
    return literal("\n  }");
  }
  bool string_member(json& object, std::string_view member, bool first, bool apart = false) {
    if (!name(member, first) || !literal("\"")) return false;
    const std::size_t start = at_;
    // Up to the quotation mark, printable ASCII but a backslash; the payload's base64 is
    // megabytes, so eight bytes at a time while none of them ends or spoils the text.
    std::size_t end = start;
    while (text_.size() - end >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text_.data() + end, sizeof word);
      if (!is_plain_printable(word)) break;
      end += 8;
    }
    for (; end < text_.size() && text_[end] != '"'; ++end) {
      const char c = text_[end];
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    if (end == text_.size()) return false;
    const std::string_view value = text_.substr(start, end - start);
    at_ = end + 1;
    object[std::string(member)] = apart ? std::string() : std::string(value);
    if (apart) payload_text_ = value;
    return true;
  }
  bool number_member(json& object, std::string_view member, bool first) {
    if (!name(member, first)) return false;
    std::size_t end = at_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const std::string_view digits = text_.substr(at_, end - at_);
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    std::uint64_t value = 0;
    for (const char digit : digits) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    at_ = end;
    object[std::string(member)] = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 1;
  std::string_view payload_text_;
};

}  // namespace

Bytes header_bytes(const VaultHeader& header) {
  Bytes out;
  out.reserve(44 + header.salt.size());
  append_text(out, "ASHVELINS-VAULT");
  out.push_back(0);
  out.push_back(0);
  out.push_back(1);
  append_text(out, kdf_name);
  out.push_back(0);
  append_u32be(out, argon2_version);
  append_u32be(out, header.kdf.memory_kib);
  append_u32be(out, header.kdf.iterations);
  append_u32be(out, header.kdf.parallelism);
  out.push_back(static_cast<std::uint8_t>(header.salt.size()));
  out.insert(out.end(), header.salt.begin(), header.salt.end());
  return out;
}

Bytes payload_aad(const VaultHeader& header) {
  Bytes out = header_bytes(header);
  append_text(out, "payload");
  out.insert(out.end(), header.key_wrap_nonce.begin(), header.key_wrap_nonce.end());
  return out;
}

std::expected<ParsedFile, VaultError> parse_file(ByteView file) {
  if (file.size() > max_file_size)
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "file is too large"});
  if (auto canonical = CanonicalReader(as_text(file)).read()) {
    return read_file(canonical->file, canonical->payload_text);
  }
  const auto document = json_reading::parse(as_text(file), json_reading::Repeats::keep_last);
  if (!document) return std::unexpected(VaultError{VaultError::Kind::Invalid, "not readable"});
  return read_file(*document);
}

bool looks_like_vault(ByteView file) { return parse_file(file).has_value(); }

namespace detail {

std::optional<std::expected<ParsedInPlace, VaultError>> parse_file_in_place(
    std::span<std::uint8_t> file, const HeaderTask& alongside) {
  if (file.size() > max_file_size) return std::nullopt;
  auto canonical = CanonicalReader(as_text(file)).read();
  if (!canonical) return std::nullopt;
  const std::string_view text = canonical->payload_text;
  auto* const start = file.data() + (text.data() - reinterpret_cast<const char*>(file.data()));
  std::size_t size = 0;
  auto parsed = read_file(canonical->file, text, start, &size, alongside);
  if (!parsed) return std::unexpected(parsed.error());
  return ParsedInPlace{std::move(*parsed),
                       file.subspan(static_cast<std::size_t>(start - file.data()), size)};
}

std::size_t reused_room(std::size_t capacity, std::size_t needed) noexcept {
  return capacity >= needed ? capacity : needed + needed / 8;
}

Bytes write_file(const VaultHeader& header, const Nonce& payload_nonce,
                 ByteView payload_ciphertext) {
  Bytes out;
  write_file_into(header, payload_nonce, payload_ciphertext, out);
  return out;
}

void write_file_into(const VaultHeader& header, const Nonce& payload_nonce,
                     ByteView payload_ciphertext, Bytes& out) {
  out.clear();
  const std::size_t needed =
      512 + header.salt.size() * 2 + base64::encoded_size(payload_ciphertext.size());
  if (out.capacity() < needed) {
    out = Bytes();  // a ciphertext, no secret: given back as it is, never copied
    out.reserve(reused_room(0, needed));
  }
  PrettyWriter writer(out);
  append_text(out, "{\n");
  writer.string("format", format_name);
  writer.number("version", 1);
  writer.open("kdf");
  writer.string("alg", kdf_name);
  writer.number("version", argon2_version);
  writer.number("memory_kib", header.kdf.memory_kib);
  writer.number("iterations", header.kdf.iterations);
  writer.number("parallelism", header.kdf.parallelism);
  writer.base64("salt", header.salt);
  writer.close();
  writer.open("key_wrap");
  writer.string("alg", cipher_name);
  writer.base64("nonce", header.key_wrap_nonce);
  writer.base64("ciphertext", header.wrapped_key);
  writer.close();
  writer.open("payload");
  writer.string("alg", cipher_name);
  writer.base64("nonce", payload_nonce);
  writer.base64("ciphertext", payload_ciphertext);
  writer.close();
  append_text(out, "\n}\n");
}

}  // namespace detail
}  // namespace ashvelins::vault
