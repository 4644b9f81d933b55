#pragma once

// The release manifest, "latest.json" on the update server: one JSON object that announces
// the newest release.
//
//   {
//     "version": "0.2.0",                        required, a semantic version
//     "notes": "What changed.",                  optional, text or null, kept byte for byte
//     "pub_date": "2026-12-16T15:00:00Z",        optional, RFC 3339 date and time, or null
//     "platforms": {                             required, at least one entry
//       "linux-x86_64": {
//         "url": "https://example.com/app-0.2.0-linux-x86_64.tar.gz",   an https:// address
//         "signature": "dW50cnVzdGVkIGNvbW1lbnQ6..."   base64 of the package's .minisig file
//       }
//     }
//   }
//
// Members not named here are ignored, so later manifests may add some. Only this client's own
// platform entry is read; another platform's entry need only be an object, so that a fault in
// it cannot stop this client's checks. The document must be UTF-8 without a byte-order mark,
// and no object may name a member twice.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace ashvelins::update {

struct PlatformPackage {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformPackage> package;  // the entry for the target, when it has one
};

// The largest manifest accepted; a longer answer is refused before it is parsed.
inline constexpr std::size_t max_manifest_size = 1 << 20;

// Reads the manifest for the platform `target` (e.g. "linux-x86_64"). Fails with
// ManifestInvalid and a detail naming the first fault found.
[[nodiscard]] std::expected<Manifest, UpdateError> parse_manifest(std::string_view text,
                                                                  std::string_view target);

}  // namespace ashvelins::update
