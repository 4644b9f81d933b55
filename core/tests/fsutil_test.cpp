#include "core/fsutil.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/random.hpp"
#include "core/tests/support/temp_dir.hpp"

namespace ashvelins {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "settings.json", "old");
  ASSERT_TRUE(fsutil::atomic_write(dir / "settings.json", as_bytes("{\"new\": true}")));
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"new\": true}");
  EXPECT_EQ(dir.names(), std::set<std::string>{"settings.json"});
}

TEST(AtomicWrite, NamesItsTemporaryFileAfterTheTarget) {
  TempDir dir;
  std::uint8_t next = 0x10;
  auto source = random::ScopedSource([&next](std::span<std::uint8_t> out) {
    for (auto& byte : out) byte = next++;
  });
  // A directory squatting on the expected temporary name makes the write fail there, which
  // shows that the name was ".settings.json.tmp-" and the 64 random bits in 16 digits.
  const fs::path expected = dir / ".settings.json.tmp-1716151413121110";
  fs::create_directory(expected);
  const auto result = fsutil::atomic_write(dir / "settings.json", as_bytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), EISDIR);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST(AtomicWrite, CreatesMissingDirectoriesOnTheWay) {
  TempDir dir;
  const fs::path target = dir / "a" / "b" / "c" / "file.json";
  ASSERT_TRUE(fsutil::atomic_write(target, as_bytes("data")));
  EXPECT_EQ(read_file(target), "data");
}

TEST(AtomicWrite, AFailedRenameLeavesTheObstacleAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "keep");
  const auto result = fsutil::atomic_write(dir / "target", as_bytes("new"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().os_error(), 0);
  EXPECT_EQ(dir.names(), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(dir / "target" / "inside"), "keep");
}

TEST(AtomicWrite, ARelativeTargetWithoutDirectoryWritesInTheWorkingDirectory) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_TRUE(fsutil::atomic_write("plain.txt", as_bytes("here")));
  EXPECT_EQ(read_file(dir / "plain.txt"), "here");
  EXPECT_EQ(dir.names(), std::set<std::string>{"plain.txt"});
}

TEST(AtomicWrite, ATargetWithoutFileNameFailsAfterCreatingItsDirectory) {
  TempDir dir;
  const auto result = fsutil::atomic_write(dir / "a" / "..", as_bytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(message(result.error()), "no file name");
  EXPECT_TRUE(fs::is_directory(dir / "a"));
}

TEST(AtomicWrite, ReportsTheSystemErrorWithItsNumber) {
  TempDir dir;
  write_file(dir / "file", "");
  const auto result = fsutil::atomic_write(dir / "file" / "below", as_bytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error(), ENOTDIR);
  EXPECT_EQ(message(result.error()), "Not a directory (os error 20)");
}

TEST(WriteAndSync, CreatesWithTheUmaskAppliedAndTruncates) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(fsutil::write_and_sync(dir / "vault.ashvelins.new", as_bytes("long contents")));
  ASSERT_TRUE(fsutil::write_and_sync(dir / "vault.ashvelins.new", as_bytes("short")));
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir / "vault.ashvelins.new"), "short");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "vault.ashvelins.new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(CleanTempFiles, RemovesOnlyLeftOverTemporaryFiles) {
  TempDir dir;
  for (const char* name : {".settings.json.tmp-0123456789abcdef", ".tmp-x", ".tmp-",
                           "settings.json.tmp-0123456789abcdef", ".tmpfile", "vault.ashvelins"}) {
    write_file(dir / name, "x");
  }
  fs::create_directory(dir / ".dir.tmp-0123456789abcdef");
  fsutil::clean_temp_files(dir.path());
  EXPECT_EQ(dir.names(), (std::set<std::string>{"settings.json.tmp-0123456789abcdef", ".tmpfile",
                                                "vault.ashvelins", ".dir.tmp-0123456789abcdef"}));
}

}  // namespace
}  // namespace ashvelins
