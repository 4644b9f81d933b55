#pragma once

// minisign signatures, checked with libsodium's Ed25519.
//
// The configured public key is the base64 text of a minisign public-key file (its comment
// line and its key line: "Ed", an 8-byte key id and the 32-byte key). A signature, as the
// manifest carries it, is the base64 text of a .minisig file:
//   untrusted comment: <ignored>
//   <base64: algorithm "ED" (Ed25519 over the BLAKE2b-512 hash of the file) or "Ed" (legacy,
//    Ed25519 over the file itself), the 8-byte key id, the 64-byte signature>
//   trusted comment: <text>
//   <base64: Ed25519 over the 64 signature bytes followed by the trusted comment's text>
//
// The signed version: the trusted comment names the version it was signed for as one
// white-space separated token "version:<semantic version>", for example
//   trusted comment: timestamp:1765897200 file:app-0.2.0-linux-x86_64.tar.gz version:0.2.0
// A comment that names a version other than the announced one is always refused; one that
// names none is refused when the configuration requires a signed version.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace ashvelins::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured form: base64 of the public-key file. Fails with InvalidPublicKey.
[[nodiscard]] std::expected<PublicKey, UpdateError> parse_public_key(std::string_view configured);

// The manifest's form: base64 of the .minisig file. Fails with SignatureUndecodable.
[[nodiscard]] std::expected<Signature, UpdateError> parse_signature(std::string_view encoded);

// Checks the key id, the signature over `message` (the file's BLAKE2b-512 hash for "ED",
// the file itself for "Ed") and the signature over the trusted comment.
// Fails with SignatureKeyMismatch or SignatureInvalid.
[[nodiscard]] std::expected<void, UpdateError> verify_signature(
    const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// The version that the trusted comment names, if any. Several tokens must agree; otherwise
// the comment names no single version and the result is a mismatch.
// Fails with SignedVersionMismatch or SignedVersionMissing.
[[nodiscard]] std::expected<void, UpdateError> check_signed_version(
    const Signature& signature, std::string_view announced_version, bool require_signed_version);

}  // namespace ashvelins::update
