/*
 * Builds the production TimeSource: wall time in whole seconds from the core clock, the steady
 * clock for monotonic readings, and a blocking thread sleep for the background tasks.
 */
#include "desktop/app/time_source.hpp"

#include <thread>

#include "core/clock.hpp"

namespace ashvelins::desktop {

std::int64_t now_unix() { return clock::now_unix(); }

TimeSource TimeSource::system() {
  return TimeSource{
      .now_unix = [] { return desktop::now_unix(); },
      .monotonic_now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
  };
}

}  // namespace ashvelins::desktop
