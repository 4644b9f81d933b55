#pragma once

// What differs between the operating systems the product runs on. Each difference is one
// small function here, so that a port changes this header's sources and nothing else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ashvelins::platform {

// The platform as the product names it to the user and in update requests: "linux" or
// "macos".
[[nodiscard]] std::string_view name();

// The running program's own executable file with every symbolic link resolved (the target of
// /proc/self/exe on Linux), or nothing when the system cannot tell (a file replaced or removed
// since the start).
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

}  // namespace ashvelins::platform
