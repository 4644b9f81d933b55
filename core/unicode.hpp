#pragma once

// Unicode text services shared by the core modules: trimming by the White_Space property,
// the full lower-case mapping and NFC. Results that may hold secrets come back in wiping
// buffers, and the conversions go through wiping scratch buffers only.

#include <string_view>

#include "base/secret.hpp"

namespace ashvelins::unicode {

[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// The text without White_Space characters at either end: a view into the argument.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// The full Unicode lower-case mapping (locale independent), e.g. "İ" becomes "i̇".
// Ill-formed UTF-8 is read as U+FFFD.
[[nodiscard]] SecretString to_lower(std::string_view text);

// Normalization Form C. Ill-formed UTF-8 is read as U+FFFD.
[[nodiscard]] SecretString to_nfc(std::string_view text);

// Number of Unicode scalar values (each ill-formed sequence counts once, as its U+FFFD would).
[[nodiscard]] std::size_t count_scalars(std::string_view text) noexcept;

}  // namespace ashvelins::unicode
