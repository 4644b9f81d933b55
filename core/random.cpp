/*
 * Every random byte comes from the system's secure source, or from the test function of the
 * ScopedSource that is alive on this thread; next_u32, next_u64, uniform_index and uuid_v4 all
 * build on fill. A ScopedSource saves the source that was active before it and restores that
 * source when it is destroyed. Nested ScopedSource objects therefore have to end in the reverse
 * order of their creation.
 */
#include "core/random.hpp"

#include <array>
#include <cstdio>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "core/hex.hpp"

namespace ashvelins::random {
namespace {

thread_local const ScopedSource::Source* test_source = nullptr;

void fill_from_system(std::span<std::uint8_t> out) {
  if (!platform::secure_random(out)) fatal("the system's secure random source failed");
}

}  // namespace

void fill(std::span<std::uint8_t> out) {
  if (test_source != nullptr) {
    (*test_source)(out);
  } else {
    fill_from_system(out);
  }
}

std::uint32_t next_u32() {
  std::array<std::uint8_t, 4> bytes{};
  fill(bytes);
  // The bytes are put together little-endian by shifting, so a fixed test source gives the same
  // number on every platform.
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::uint64_t next_u64() { return std::uint64_t{next_u32()} | std::uint64_t{next_u32()} << 32; }

std::uint32_t uniform_index(std::uint32_t n) {
  if (n == 0) fatal("assertion failed: n > 0");
  constexpr std::uint32_t max = UINT32_MAX;
  // zone is the largest multiple of n that is not above UINT32_MAX. For n = 10 it is 4294967290,
  // so the six draws from 4294967290 to 4294967295 are drawn again and each of the ten remainders
  // stays equally likely.
  const std::uint32_t zone = max - max % n;
  for (;;) {
    const std::uint32_t value = next_u32();
    if (value < zone) return value % n;
  }
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill(bytes);
  // These two lines set the version nibble to 4 and the top two bits of byte 8 to binary 10, which
  // is the version-4, variant-1 layout of a UUID.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    hex::append(bytes[i], text);
  }
  return text;
}

ScopedSource::ScopedSource(Source source) : source_(std::move(source)), previous_(test_source) {
  test_source = &source_;
}

ScopedSource::~ScopedSource() { test_source = previous_; }

}  // namespace ashvelins::random
