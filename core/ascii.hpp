#pragma once

// ASCII case for the names that formats and protocols compare without regard to case (URL
// schemes and hosts, file extensions, package part and stream names, XML booleans). Bytes
// outside A-Z, UTF-8 sequences included, are left as they are. Text in the user's language is
// lower-cased by the full Unicode mapping instead (unicode.hpp).

#include <algorithm>
#include <string_view>

namespace ashvelins::ascii {

[[nodiscard]] constexpr char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

[[nodiscard]] constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace ashvelins::ascii
