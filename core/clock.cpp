/*
 * Reads the wall clock as whole Unix seconds and renders given seconds as UTC text through
 * gmtime_r and strftime. Each ScopedTime stores its function in a thread-local pointer that
 * now_unix consults first, and puts the previous pointer back when destroyed, so scopes nest and
 * must end in reverse order of creation.
 */
#include "core/clock.hpp"

#include <chrono>
#include <ctime>

#include "base/fatal.hpp"

namespace ashvelins::clock {
namespace {

// Null unless a ScopedTime is alive on this thread.
thread_local const ScopedTime::Now* test_now = nullptr;

std::string format_utc(std::int64_t unix_seconds, const char* pattern) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) fatal("time outside the calendar");
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return {text, length};
}

}  // namespace

std::int64_t now_unix() {
  if (test_now != nullptr) return (*test_now)();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return now.time_since_epoch().count();
}

std::string now_rfc3339() { return format_rfc3339(now_unix()); }

std::string format_rfc3339(std::int64_t unix_seconds) {
  return format_utc(unix_seconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string format_stamp(std::int64_t unix_seconds) {
  return format_utc(unix_seconds, "%Y%m%d-%H%M%S");
}

ScopedTime::ScopedTime(Now now) : now_(std::move(now)), previous_(test_now) { test_now = &now_; }

ScopedTime::~ScopedTime() { test_now = previous_; }

}  // namespace ashvelins::clock
