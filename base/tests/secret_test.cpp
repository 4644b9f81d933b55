#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "test_support/release_recorder.hpp"

namespace ashvelins {
namespace {

using testing::ReleaseRecorder;

TEST(SecretString, WipesEveryBufferItReleasesIncludingReallocations) {
  ReleaseRecorder recorder;
  {
    SecretString secret("correct horse");  // shorter than any short-string buffer
    for (int i = 0; i < 100; ++i) secret.append("battery staple");  // several reallocations
  }
  ASSERT_GE(recorder.releases().size(), 2u);
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST(SecretString, ShortTextLivesOnTheWipedHeap) {
  ReleaseRecorder recorder;
  { SecretString secret("pw"); }
  ASSERT_EQ(recorder.releases().size(), 1u);
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST(SecretString, MoveLeavesNothingInTheSource) {
  SecretString source("hunter2 hunter2");
  const char* buffer = source.data();
  SecretString target(std::move(source));
  EXPECT_TRUE(source.empty());       // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(target.data(), buffer);  // the buffer moved, it was not copied
  EXPECT_EQ(target.view(), "hunter2 hunter2");

  SecretString assigned("old secret");
  assigned = std::move(target);
  EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.view(), "hunter2 hunter2");
}

TEST(SecretString, ClearZeroesTheBufferAtOnce) {
  SecretString secret("a secret that stays in capacity");
  const char* buffer = secret.data();
  const std::size_t length = secret.size();
  secret.clear();
  // The buffer is still ours (clear keeps capacity), so reading it is well defined.
  EXPECT_TRUE(std::all_of(buffer, buffer + length, [](char c) { return c == 0; }));
  EXPECT_TRUE(secret.empty());
}

TEST(SecretString, TruncateKeepsTheStartAndZeroesTheRestAtOnce) {
  SecretString secret("kept|a secret cut off");
  const char* buffer = secret.data();
  const std::size_t length = secret.size();
  secret.truncate(99);  // longer than the text: nothing changes
  EXPECT_EQ(secret.view(), "kept|a secret cut off");
  secret.truncate(5);
  EXPECT_EQ(secret.data(), buffer);
  EXPECT_EQ(secret.view(), "kept|");
  EXPECT_TRUE(std::all_of(buffer + 5, buffer + length, [](char c) { return c == 0; }));
  secret.append("x");
  EXPECT_EQ(secret.view(), "kept|x");
}

TEST(SecretString, AssignReusesTheRoomAndZeroesWhatItDoesNotOverwrite) {
  ReleaseRecorder recorder;
  SecretString secret("a long old secret");
  const char* buffer = secret.data();
  secret.assign("new");
  EXPECT_EQ(secret.data(), buffer);  // no new block
  EXPECT_EQ(secret.view(), "new");
  EXPECT_TRUE(std::all_of(buffer + 3, buffer + 17, [](char c) { return c == 0; }));
  EXPECT_TRUE(recorder.releases().empty());

  // A part of itself, which overlaps what it replaces.
  secret.assign("0123456789");
  secret.assign(secret.view().substr(2, 5));
  EXPECT_EQ(secret.view(), "23456");

  // Longer than the room: a new block, and the old one wiped.
  secret.assign("longer than any room this string had before");
  EXPECT_EQ(secret.view(), "longer than any room this string had before");
  ASSERT_EQ(recorder.releases().size(), 1u);
  EXPECT_TRUE(recorder.all_zeroed());
}

// Whatever a text went through, each buffer it gives back is zero over every byte it ever
// wrote, and room it reserved but never wrote was left alone (the recorder fills each new
// buffer and checks both).
TEST(SecretString, EveryWrittenByteIsWipedWhateverTheTextWentThrough) {
  struct Case {
    const char* name;
    void (*run)(SecretString&);
  };
  const Case cases[] = {
      {"grown by appending",
       [](SecretString& s) {
         for (int i = 0; i < 40; ++i) s.append("battery staple ");
       }},
      {"grown by push_back",
       [](SecretString& s) {
         for (char c : std::string(300, 'k')) s.push_back(c);
       }},
      {"reserved, then filled part way",
       [](SecretString& s) {
         s.reserve(4096);
         s.append("correct horse");
       }},
      {"assigned a shorter text",
       [](SecretString& s) {
         s.append("a long old secret, longer");
         s.assign("new");
       }},
      {"assigned a part of itself",
       [](SecretString& s) {
         s.append("0123456789abcdef");
         s.assign(s.view().substr(3, 4));
       }},
      {"assigned past its room",
       [](SecretString& s) {
         s.append("old");
         s.assign(std::string(500, 'n'));
       }},
      {"cleared, then given less",
       [](SecretString& s) {
         s.append("a secret of some length");
         s.clear();
         s.append("pw");
       }},
      {"truncated, then given less",
       [](SecretString& s) {
         s.append("a secret of some length");
         s.truncate(4);
         s.append("pw");
       }},
      {"cleared, then given more",
       [](SecretString& s) {
         s.append("short");
         s.clear();
         s.append(std::string(64, 'm'));
       }},
      {"reserved again while holding text",
       [](SecretString& s) {
         s.append("kept");
         s.reserve(70);
         s.append(std::string(60, 'q'));
         s.reserve(9000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseRecorder recorder;
    {
      SecretString secret("seed text");
      c.run(secret);
    }
    recorder.stop();
    ASSERT_FALSE(recorder.releases().empty());
    for (const auto& release : recorder.releases()) {
      EXPECT_TRUE(release.filled);
      EXPECT_TRUE(release.zeroed) << release.wiped << " of " << release.size << " bytes wiped";
    }
  }
}

// Room reserved and never written is neither wiped nor touched: a text reserved once to a
// large size and given back pays only for what it held.
TEST(SecretString, WipesWhatItWroteNotTheRoomItReserved) {
  ReleaseRecorder recorder;
  {
    SecretString secret;
    secret.reserve(std::size_t{1} << 20);
    secret.append("hunter2");
    secret.assign("pw");  // the mark stays where the wiped tail begins
  }
  recorder.stop();
  ASSERT_EQ(recorder.releases().size(), 1u);
  EXPECT_EQ(recorder.releases()[0].size, std::size_t{1} << 20);
  EXPECT_EQ(recorder.releases()[0].wiped, 2u);
  EXPECT_TRUE(recorder.releases()[0].zeroed);
}

TEST(SecretString, DoesNotConvertToAPlainString) {
  static_assert(!std::is_convertible_v<SecretString, std::string>);
  static_assert(!std::is_convertible_v<SecretString, std::string_view>);
  static_assert(!std::is_convertible_v<std::string, SecretString>);
  EXPECT_EQ(SecretString("x"), SecretString("x"));
  EXPECT_FALSE(SecretString("x") == SecretString("y"));
}

TEST(SecretBytes, WipesSpareCapacityOnRelease) {
  ReleaseRecorder recorder;
  {
    SecretBytes key(64, 0xAB);
    key.resize(8);  // the 56 dropped bytes remain in the spare capacity until release
  }
  ASSERT_EQ(recorder.releases().size(), 1u);
  EXPECT_TRUE(recorder.all_zeroed());
}

// From 16 MiB on, a freed buffer's storage is kept for the next buffer of its size, so that
// a file read again lands in pages already faulted in: that buffer holds nothing of what the
// last one held, and one of another size leaves the kept storage alone.
TEST(SecretBuffer, ALargeBufferFreedIsTakenAgainEmptyByTheNextOfItsSize) {
  constexpr std::size_t size = std::size_t{17} << 20;
  const auto holds_nothing = [](const SecretBuffer& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t byte) { return byte == 0; });
  };
  const std::uint8_t* first = nullptr;
  {
    SecretBuffer buffer;
    buffer.resize(size);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
    first = buffer.data();
  }
  SecretBuffer other;
  other.resize(size + (std::size_t{4} << 20));
  EXPECT_NE(other.data(), first);
  SecretBuffer again;
  again.resize(size);  // left as the storage holds it
  EXPECT_EQ(again.data(), first);
  EXPECT_TRUE(holds_nothing(again));
}

}  // namespace
}  // namespace ashvelins
