/*
 * Reads minisign public keys and .minisig signatures from their base64 form and verifies them with
 * libsodium's detached Ed25519 check. decode_text turns the outer base64 into text, lines_of
 * splits it, and each inner line is base64-decoded into fixed-size arrays of PublicKey or
 * Signature. verify_signature checks the key id, the signature over the given message, and the
 * global signature over the signature bytes and trusted comment. check_signed_version then scans
 * the trusted comment's tokens for the signed version; it reads the comment without verifying it,
 * so callers verify first.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/base64.hpp"

namespace ashvelins::update {
namespace {

using Kind = UpdateError::Kind;

// The file's lines: "\n" or "\r\n" endings, an optional final line ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For "a\r\nb\n" this gives "a" and "b". A final line ending adds no empty line, but an empty
  // line in the middle is kept, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_no_control_characters(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The decoded bytes must read as text: NUL and control bytes other than newline, carriage return
// and tab are refused. DEL and bytes above 0x7f pass.
std::optional<std::string> decode_text(std::string_view encoded) {
  const auto bytes = base64::decode(encoded);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || (byte < 0x20 && c != '\n' && c != '\r' && c != '\t')) return std::nullopt;
  }
  return text;
}

// The trusted prefix includes its space, so the stored comment begins just after it.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool is_white_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Every failure gives the same InvalidPublicKey, without a detail.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view configured) {
  const UpdateError refused(Kind::InvalidPublicKey);
  const auto text = decode_text(configured);
  if (!text) return std::unexpected(refused);
  const auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(refused);
  }
  // The key line is 42 bytes: the algorithm "Ed", the 8-byte key id at offset 2 and the 32-byte
  // key at offset 10.
  const auto key_line = base64::decode(lines[1]);
  if (!key_line || key_line->size() != 2 + 8 + 32 || (*key_line)[0] != 'E' ||
      (*key_line)[1] != 'd') {
    return std::unexpected(refused);
  }
  PublicKey key;
  std::copy_n(key_line->begin() + 2, 8, key.key_id.begin());
  std::copy_n(key_line->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, UpdateError> parse_signature(std::string_view encoded) {
  const auto refused = [](const char* why) {
    return std::unexpected(UpdateError{Kind::SignatureUndecodable, why});
  };
  const auto text = decode_text(encoded);
  if (!text) return refused("not base64 text");
  const auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return refused("not the four lines of a .minisig file");
  }
  const auto signature_line = base64::decode(lines[1]);
  // 74 bytes: two algorithm bytes, the 8-byte key id at offset 2 and the 64-byte signature at
  // offset 10. Only the first byte is checked here; the second chooses `prehashed` below.
  if (!signature_line || signature_line->size() != 2 + 8 + 64 || (*signature_line)[0] != 'E') {
    return refused("not a minisign signature line");
  }
  Signature signature;
  if ((*signature_line)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*signature_line)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return refused("unknown signature algorithm");
  }
  std::copy_n(signature_line->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(signature_line->begin() + 10, 64, signature.signature.begin());

  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // Tab counts as a control character here, though decode_text let it through.
  if (!has_no_control_characters(comment)) return refused("control character in trusted comment");
  signature.trusted_comment = std::string(comment);

  const auto global_line = base64::decode(lines[3]);
  if (!global_line || global_line->size() != 64) return refused("no global signature");
  std::copy_n(global_line->begin(), 64, signature.global_signature.begin());
  return signature;
}

// `message` is used as given; `prehashed` is not read here, so the caller picks the bytes. The
// global message is the 64 signature bytes followed by the comment, for example 94 bytes for a
// 30-character comment.
std::expected<void, UpdateError> verify_signature(const PublicKey& key, const Signature& signature,
                                                  std::span<const std::uint8_t> message) {
  if (signature.key_id != key.key_id) {
    return std::unexpected(UpdateError{Kind::SignatureKeyMismatch});
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(UpdateError{Kind::SignatureInvalid, "the package"});
  }
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return std::unexpected(UpdateError{Kind::SignatureInvalid, "its trusted comment"});
  }
  return {};
}

std::expected<void, UpdateError> check_signed_version(const Signature& signature,
                                                      std::string_view announced_version,
                                                      bool require_signed_version) {
  // Every space- or tab-separated token starting "version:" must equal the announced version byte
  // for byte. With "0.2.0" announced, "file:x version:0.2.0" passes, while "version:0.2.0
  // version:0.3.0" fails at the second token.
  constexpr std::string_view token_prefix = "version:";
  std::string_view rest = signature.trusted_comment;
  bool named = false;
  while (!rest.empty()) {
    // Skips leading blanks, then takes the token up to the next blank. Trailing blanks leave an
    // empty token, which matches nothing and ends the loop.
    const auto start = std::ranges::find_if_not(rest, is_white_space) - rest.begin();
    rest.remove_prefix(static_cast<std::size_t>(start));
    const auto length = std::ranges::find_if(rest, is_white_space) - rest.begin();
    const std::string_view token = rest.substr(0, static_cast<std::size_t>(length));
    rest.remove_prefix(token.size());
    if (!token.starts_with(token_prefix)) continue;
    const std::string_view signed_version = token.substr(token_prefix.size());
    if (signed_version != announced_version) {
      return std::unexpected(UpdateError{Kind::SignedVersionMismatch,
                                         "signed for " + std::string(signed_version) +
                                             ", announced " + std::string(announced_version)});
    }
    named = true;
  }
  // A comment with no version token passes unless one is required.
  if (!named && require_signed_version) {
    return std::unexpected(UpdateError{Kind::SignedVersionMissing});
  }
  return {};
}

}  // namespace ashvelins::update
