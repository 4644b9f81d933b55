#pragma once

// Opens an address with the desktop's default handler for it (a web address in the default
// browser). Callable from any thread; the launch runs on the main thread.

#include <expected>
#include <string>
#include <string_view>

namespace ashvelins::shell {

// The error is the desktop's own description of why nothing could be opened.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(std::string_view address);

}  // namespace ashvelins::shell
