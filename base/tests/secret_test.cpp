#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "core/tests/support/release_recorder.hpp"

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

}  // namespace
}  // namespace ashvelins
