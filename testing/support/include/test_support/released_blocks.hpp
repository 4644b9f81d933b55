#pragma once

// Finds secrets left in memory that goes back to the heap. A program linked with the
// released_blocks object replaces the global operator new and delete; while a check runs,
// every block it releases is searched for the watched secrets.

#include <string_view>

namespace ashvelins::testing::released_blocks {

// Watches for `secret` (at most 64 bytes, at most 8 secrets): a copy is kept. Watching a secret
// again changes nothing.
void watch(std::string_view secret);
// Starts a check.
void start();
// Ends the check: how many released blocks held a watched secret.
[[nodiscard]] int stop();

}  // namespace ashvelins::testing::released_blocks
