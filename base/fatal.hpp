#pragma once

#include <string_view>

namespace ashvelins {

// Ends the process after a broken invariant: the message goes to standard error and the
// process aborts without unwinding, so no destructor runs on state that is known to be wrong.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace ashvelins
