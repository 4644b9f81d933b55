#pragma once

// Work on a thread beside the caller's, for the few places that overlap two independent steps
// (a file's fingerprint with its parse, the payload's decoding with the key's derivation, the
// payload's parts).

#include <functional>
#include <thread>

namespace ashvelins {

// Starts `task` on a thread of its own, which takes the caller's wipe-test hooks; where no
// thread can be had, runs it here before returning. The thread, if any, joins as it goes.
[[nodiscard]] std::jthread start_beside(std::move_only_function<void()> task);

}  // namespace ashvelins
