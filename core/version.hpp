#pragma once

// The product version that both programs carry: reported in status replies and in update
// requests, and compared with the versions that the update server announces.

#include <string_view>

namespace ashvelins {

// "0.1.5" unless the build sets ASHVELINS_VERSION (a test builds a newer package that way).
[[nodiscard]] std::string_view product_version() noexcept;

}  // namespace ashvelins
