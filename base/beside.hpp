#pragma once

// Work on a thread beside the caller's, for the few places that overlap two independent steps
// (a file's fingerprint with its parse, the payload's decoding with the key's derivation, the
// payload's parts, a package part's expansion with its parse).

#include <functional>
#include <thread>

namespace ashvelins {

// Starts `task` on a thread of its own, which takes the caller's wipe-test hooks; where no
// thread can be had, runs it here before returning. The thread, if any, joins as it goes.
[[nodiscard]] std::jthread start_beside(std::move_only_function<void()> task);

// As start_beside, for a task that cannot run in place (it waits on the caller): where no
// thread can be had, the task is dropped and the thread returned is not joinable.
[[nodiscard]] std::jthread try_start_beside(std::move_only_function<void(std::stop_token)> task);

}  // namespace ashvelins
