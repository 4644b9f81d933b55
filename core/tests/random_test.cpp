/*
 * Tests the random helpers: uniform_index draws 32-bit words and rejects those at or above a zone
 * before taking the remainder, and uuid_v4 formats random bytes with the version and variant bits
 * set. A ScopedSource replaces the byte source while it lives, so the tests can feed exact words.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <regex>
#include <set>

namespace ashvelins {
namespace {

// Feeds the random source from a queue of 32-bit values, little-endian.
random::ScopedSource fixed_words(std::deque<std::uint32_t>& words) {
  // The lambda keeps a reference to words, so the deque must outlive the returned source; each
  // group of four bytes takes one word from the front, least significant byte first.
  return random::ScopedSource([&words](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); i += 4) {
      const std::uint32_t word = words.front();
      words.pop_front();
      // The b bound lets a request whose size is not a multiple of four take only the low bytes of
      // its last word.
      for (std::size_t b = 0; b < 4 && i + b < out.size(); ++b) {
        out[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
      }
    }
  });
}

TEST(UniformIndex, RejectsDrawsAtOrAboveTheZone) {
  // For n = 10 the zone is 4294967290: that value and above are drawn again.
  std::deque<std::uint32_t> words = {4294967295u, 4294967290u, 4294967289u};
  auto source = fixed_words(words);
  EXPECT_EQ(random::uniform_index(10), 4294967289u % 10);
  // An empty queue shows all three words were drawn: the first two rejected, the third accepted,
  // giving 4294967289 % 10 = 9.
  EXPECT_TRUE(words.empty());
}

TEST(UniformIndex, TakesTheRemainderOfAnAcceptedDraw) {
  std::deque<std::uint32_t> words = {0, 89, 90, 4294967199u};
  auto source = fixed_words(words);
  // The four words give 0, 89, 0 (90 % 90) and 69 (4294967199 % 90), each accepted as below the
  // zone for 90.
  EXPECT_EQ(random::uniform_index(90), 0u);
  EXPECT_EQ(random::uniform_index(90), 89u);
  EXPECT_EQ(random::uniform_index(90), 0u);
  EXPECT_EQ(random::uniform_index(90), 4294967199u % 90);
  EXPECT_EQ(random::uniform_index(1), 0u);  // n = 1 accepts any draw below 2^32 - 1
}

TEST(UniformIndexDeathTest, ZeroIsAnInternalFault) {
  // EXPECT_DEATH runs the call in a child process and matches this text against what it writes to
  // stderr before dying.
  EXPECT_DEATH((void)random::uniform_index(0), "assertion failed: n > 0");
}

TEST(Uuid, IsLowerCaseVersion4WithTheVariantBits) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set detects any id repeated among the 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, SetsOnlyTheVersionAndVariantBitsOfTheRandomBytes) {
  auto source = random::ScopedSource([](std::span<std::uint8_t> out) {
    for (auto& byte : out) byte = 0xFF;
  });
  // With every byte 0xFF, only the version nibble becomes 4 and the variant byte drops to 0xbf;
  // every other digit stays f.
  EXPECT_EQ(random::uuid_v4(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace ashvelins
