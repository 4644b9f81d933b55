#pragma once

// The secure random source. Every random choice of the system (salts, nonces, keys, ids,
// temporary names, generated passwords) comes from here. A failure of the operating system's
// source is an internal fault: the process ends rather than continue with weak randomness.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ashvelins::random {

void fill(std::span<std::uint8_t> out);
[[nodiscard]] std::uint32_t next_u32();
[[nodiscard]] std::uint64_t next_u64();

// An unbiased index below n (n >= 1): 32-bit draws are rejected at and above the largest
// multiple of n that fits, so that every index is equally likely.
[[nodiscard]] std::uint32_t uniform_index(std::uint32_t n);

// A random version-4 UUID, 36 lower-case characters in the 8-4-4-4-12 form.
[[nodiscard]] std::string uuid_v4();

// Test seam: while alive, this thread's random bytes come from `source` instead of the
// operating system (for fixed test vectors). Not for use outside tests.
class ScopedSource {
 public:
  using Source = std::function<void(std::span<std::uint8_t>)>;
  explicit ScopedSource(Source source);
  ~ScopedSource();
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

 private:
  Source source_;
  const Source* previous_;
};

}  // namespace ashvelins::random
