#pragma once

// What differs between the operating systems the product runs on. Each difference is one
// small function here, so that a port changes this header's sources and nothing else.

#include <string_view>

namespace ashvelins::platform {

// The platform as the product names it to the user and in update requests: "linux" or
// "macos".
[[nodiscard]] std::string_view name();

}  // namespace ashvelins::platform
