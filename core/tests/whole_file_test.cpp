/*
 * Tests whole_file::read on files in a temporary folder: a byte limit that a file of exactly that
 * size meets and one byte more breaks, and errors that report a kind and the OS error number.
 */
#include "core/whole_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "test_support/temp_dir.hpp"

namespace ashvelins {
namespace {

using testing::TempDir;
using whole_file::ReadError;

// The stream is a temporary, so it is flushed and closed at the end of this statement, before any
// read.
void write(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(WholeFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  write(dir / "seven", "1234567");
  write(dir / "empty", "");
  const auto seven = whole_file::read(dir / "seven", 7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(std::string(seven->bytes.begin(), seven->bytes.end()), "1234567");
  EXPECT_TRUE(seven->modified.has_value());
  // Seven bytes against a limit of 6 gives TooLarge, so the limit is inclusive.
  EXPECT_EQ(whole_file::read(dir / "seven", 6).error().kind, ReadError::Kind::TooLarge);
  // An empty file read with a limit of 0 succeeds with no bytes.
  const auto empty = whole_file::read(dir / "empty", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(WholeFile, NamesWhyAFileCannotBeRead) {
  TempDir dir;
  const auto missing = whole_file::read(dir / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadError::Kind::Io);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  // The folder exists but is not a regular file.
  const auto folder = whole_file::read(dir.path(), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ReadError::Kind::NotRegularFile);
  EXPECT_EQ(folder.error().os_error, EISDIR);
}

}  // namespace
}  // namespace ashvelins
