#pragma once

// Doubles of the application state's outside world for what serves browser requests: a
// clipboard function that records, and a clock that lets every request through the rate
// window. Without GoogleTest, so that the bridge test application, the benchmarks and the
// fuzz targets use them too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app/extension_requests.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::testing {

// The copies a Core's requests put on the clipboard (text and seconds until it is cleared),
// from any thread; with `fail` set, a copy fails instead.
struct ClipboardCopies {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint32_t>> copies;
  bool fail = false;

  desktop::ClipboardFunction function() {
    return [this](SecretString text, std::uint32_t seconds) -> desktop::Result<void> {
      std::lock_guard lock(mutex);
      if (fail) return desktop::fail(desktop::AppError::Kind::ClipboardUnavailable);
      copies.emplace_back(std::string(text.view()), seconds);
      return {};
    };
  }
  std::vector<std::pair<std::string, std::uint32_t>> taken() {
    std::lock_guard lock(mutex);
    return copies;
  }
};

// The system's clocks, but the monotonic one moves on 3 seconds at every reading: the rate
// window, which refuses fills after 30 a minute, never refuses one.
inline desktop::TimeSource time_without_rate_limit() {
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  desktop::TimeSource time = desktop::TimeSource::system();
  time.monotonic_now = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(*ticks += 3));
  };
  return time;
}

}  // namespace ashvelins::testing
