#pragma once

#include <string>
#include <string_view>

namespace ashvelins::utf8 {

[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, each maximal ill-formed subsequence replaced by one U+FFFD, as the
// Unicode Standard recommends (and as the WHATWG decoder does).
[[nodiscard]] std::string lossy(std::string_view bytes);

}  // namespace ashvelins::utf8
