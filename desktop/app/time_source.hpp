#pragma once

// The application's one seam for time: the wall clock (activity, idle lock, entry times), the
// monotonic clock (the extension's request-rate window) and the waits of the background
// tasks. Tests give a Core a source of their own and step through hours without sleeping.

#include <chrono>
#include <cstdint>
#include <functional>

namespace ashvelins::desktop {

struct TimeSource {
  // Whole seconds since 1970-01-01T00:00:00Z; the fraction is dropped.
  std::function<std::int64_t()> now_unix;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  // Blocks the calling background task for the given time.
  std::function<void(std::chrono::seconds)> sleep;

  // The system's clocks and a real sleep.
  [[nodiscard]] static TimeSource system();
};

// The current UTC time as whole seconds since 1970, from the system clock.
[[nodiscard]] std::int64_t now_unix();

}  // namespace ashvelins::desktop
