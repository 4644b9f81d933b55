#pragma once

// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional pre-release after
// "-" and optional build metadata after "+". Comparison follows the standard's precedence:
// numbers numerically, a pre-release below its release, pre-release identifiers one by one
// (numeric below alphanumeric), build metadata ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ashvelins::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers
  std::string build;                     // kept as written; never compared
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers, no white space.
[[nodiscard]] std::optional<SemanticVersion> parse_version(std::string_view text);

[[nodiscard]] std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace ashvelins::update
