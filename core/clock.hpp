#pragma once

// Wall-clock time in the forms the system stores and shows. Everything is UTC.

#include <cstdint>
#include <functional>
#include <string>

namespace ashvelins::clock {

// Whole seconds since 1970-01-01T00:00:00Z; the fraction is dropped.
[[nodiscard]] std::int64_t now_unix();
// The current time as RFC 3339 with whole seconds and "Z": YYYY-MM-DDTHH:MM:SSZ.
[[nodiscard]] std::string now_rfc3339();

[[nodiscard]] std::string format_rfc3339(std::int64_t unix_seconds);
// The "%Y%m%d-%H%M%S" stamp of before-restore and set-aside copies.
[[nodiscard]] std::string format_stamp(std::int64_t unix_seconds);

// Test seam: while alive, this thread's clock reads `now` instead of the system clock.
class ScopedTime {
 public:
  using Now = std::function<std::int64_t()>;
  explicit ScopedTime(Now now);
  ~ScopedTime();
  ScopedTime(const ScopedTime&) = delete;
  ScopedTime& operator=(const ScopedTime&) = delete;

 private:
  Now now_;
  const Now* previous_;
};

}  // namespace ashvelins::clock
