/*
 * Parses semantic version strings strictly and orders them by precedence. parse_version strips
 * build metadata at the first "+", then the pre-release at the first "-" of what is left, and
 * reads the rest as exactly three canonical numbers, with the anonymous helpers checking
 * identifiers and splitting on dots. compare ranks the three numbers first, then the pre-release
 * identifiers one by one through compare_identifier, and never looks at build.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace ashvelins::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// Refuses leading zeros except a lone "0"; a value past the uint64 range makes from_chars fail, so
// "18446744073709551616" gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part and keeps empty ones: "a..b" gives "a", "", "b", and "" gives
// one empty part, which valid_identifiers then refuses.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool valid_identifiers(const std::vector<std::string_view>& identifiers, bool numbers_canonical) {
  return std::ranges::all_of(identifiers, [&](std::string_view identifier) {
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char)) return false;
    // With numbers_canonical, an all-digit identifier such as "01" fails while "0" and "0a" pass;
    // build identifiers skip this check.
    return !numbers_canonical || !all_digits(identifier) || identifier.size() == 1 ||
           identifier[0] != '0';
  });
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Canonical numbers without leading zeros: the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Same length and no leading zeros, so text order equals numeric order; "9" against "10" was
    // already settled above by length.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion version;
  // Build is cut off first, so "1.0.0-rc-1+x" keeps "x" as build and "rc-1" as the pre-release,
  // since only the first "-" of the rest splits.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(split(build, '.'), false)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto identifiers = split(text.substr(dash + 1), '.');
    if (!valid_identifiers(identifiers, true)) return std::nullopt;
    for (std::string_view identifier : identifiers) version.pre_release.emplace_back(identifier);
    text = text.substr(0, dash);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above any of its pre-releases.
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "rc" is below "rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace ashvelins::update
