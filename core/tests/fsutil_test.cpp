/*
 * Tests the file helpers. atomic_write replaces a target through a randomly named hidden temporary
 * file, creates missing directories, and reports failures with their system error. Files come out
 * 0600 and new directories 0700 regardless of umask. write_and_sync replaces links rather than
 * following them. clean_temp_files removes only leftover temporary files. Randomness, the working
 * directory, the umask and a write observer are swapped in for a test's duration.
 */
#include "core/fsutil.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/random.hpp"
#include "test_support/ordinary_user.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  // The old directory is saved in the initializer before the change, so the destructor can restore
  // it.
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

// Records the names of the temporary files an atomic write creates.
std::vector<std::string> written_names;
// Set as fsutil's event observer, this records the file name of every write event in the global
// list, which each test must clear first.
void record_writes(fsutil::detail::Event event, const fs::path& path) {
  if (event == fsutil::detail::Event::write) written_names.push_back(path.filename());
}

TEST(AtomicWrite, NamesItsTemporaryFileAfterTheTargetAndTakesAFreshNameOnAClash) {
  TempDir dir;
  std::uint8_t next = 0x10;
  // The source yields the bytes 0x10, 0x11 and so on. Read as a little-endian 64-bit number, the
  // first eight give the first candidate name and the next eight give the fallback.
  auto source = random::ScopedSource([&next](std::span<std::uint8_t> out) {
    for (auto& byte : out) byte = next++;
  });
  // Something already at the first name (the 64 random bits in 16 digits) is left alone and
  // never written through; the next 64 bits name the file instead.
  const fs::path squatter = dir / ".settings.json.tmp-1716151413121110";
  write_file(squatter, "someone else's");
  written_names.clear();
  fsutil::detail::event_observer = record_writes;
  const auto result = fsutil::atomic_write(dir / "settings.json", as_bytes("x"));
  // The observer is cleared before any assertion, so a failing check cannot leave it set for other
  // tests.
  fsutil::detail::event_observer = nullptr;
  ASSERT_TRUE(result);
  EXPECT_EQ(written_names, std::vector<std::string>{".settings.json.tmp-1f1e1d1c1b1a1918"});
  EXPECT_EQ(read_file(squatter), "someone else's");
  EXPECT_EQ(read_file(dir / "settings.json"), "x");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"settings.json", squatter.filename()}));
}

TEST(AtomicWrite, CreatesMissingDirectoriesOnTheWay) {
  TempDir dir;
  const fs::path target = dir / "a" / "b" / "c" / "file.json";
  ASSERT_TRUE(fsutil::atomic_write(target, as_bytes("data")));
  EXPECT_EQ(read_file(target), "data");
}

TEST(AtomicWrite, AFailedRenameLeavesTheObstacleAndNoTemporaryFile) {
  TempDir dir;
  // A non-empty directory at the target makes the rename fail.
  fs::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "keep");
  const auto result = fsutil::atomic_write(dir / "target", as_bytes("new"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().os_error, 0);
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
  // "a/.." has no file name, yet directory "a" is already created by then.
  const auto result = fsutil::atomic_write(dir / "a" / "..", as_bytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(message(result.error()), "no file name");
  EXPECT_TRUE(fs::is_directory(dir / "a"));
}

TEST(AtomicWrite, ReportsTheSystemErrorWithItsNumber) {
  TempDir dir;
  write_file(dir / "file", "");
  // A regular file used as a parent directory yields ENOTDIR, and the message carries its number.
  const auto result = fsutil::atomic_write(dir / "file" / "below", as_bytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_error, ENOTDIR);
  EXPECT_EQ(message(result.error()), "Not a directory (os error 20)");
}

// The permission bits of a file or directory, without following a final link.
unsigned mode_of(const fs::path& path) {
  // Uses lstat, so a link reports its own mode. The mask 07777 keeps the permission and special
  // bits, and 0 means the path could not be examined.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the file-creation mask for the life of the object.
class ScopedUmask {
 public:
  // umask returns the previous mask, which is saved here and restored on destruction.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(WriteAndSync, ReplacesTheFileWithOneOnlyTheUserCanReadEvenUnderAPermissiveUmask) {
  TempDir dir;
  const ScopedUmask permissive(0);
  write_file(dir / "vault.ashvelins.new", "long contents of a file anyone could read");
  // The old file is fully open and longer than the new contents, so the check shows both its mode
  // and its length are replaced.
  fs::permissions(dir / "vault.ashvelins.new", fs::perms::all);
  ASSERT_TRUE(fsutil::write_and_sync(dir / "vault.ashvelins.new", as_bytes("short")));
  EXPECT_EQ(read_file(dir / "vault.ashvelins.new"), "short");
  EXPECT_EQ(mode_of(dir / "vault.ashvelins.new"), 0600u);
}

TEST(WriteAndSync, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "vault.ashvelins.new");
  ASSERT_TRUE(fsutil::write_and_sync(dir / "vault.ashvelins.new", as_bytes("new")));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "vault.ashvelins.new"));
  EXPECT_EQ(read_file(dir / "vault.ashvelins.new"), "new");
}

TEST(AtomicWrite, CreatesPrivateFilesAndDirectoriesEvenUnderAPermissiveUmask) {
  TempDir dir;
  const ScopedUmask permissive(0);
  write_file(dir / "settings.json", "old");
  fs::permissions(dir / "settings.json", fs::perms::all);
  ASSERT_TRUE(fsutil::atomic_write(dir / "settings.json", as_bytes("{}")));
  ASSERT_TRUE(fsutil::atomic_write(dir / "new" / "deeper" / "backup.ashvelins", as_bytes("b")));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "new" / "deeper" / "backup.ashvelins"), 0600u);
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);
  // A directory that exists keeps its mode.
  fs::permissions(dir / "new",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(fsutil::atomic_write(dir / "new" / "other", as_bytes("c")));
  EXPECT_EQ(mode_of(dir / "new"), 0750u);
}

TEST(AtomicWrite, GivesPrivateModesWhateverTheUmaskAsAnOrdinaryUser) {
  // The masks include 0277 (owner cannot write) and 0777 (nothing allowed). Each check runs as an
  // ordinary user, so permission bits are enforced, and the returned report is empty only if every
  // step and mode is as expected.
  for (const mode_t mask : {mode_t{0277}, mode_t{0777}, mode_t{0}, mode_t{0022}}) {
    TempDir dir;
    ASSERT_TRUE(testing::hand_over(dir.path()));
    const std::string report = testing::run_as_ordinary_user(mask, [&]() -> std::string {
      std::string wrong;
      const auto expect_mode = [&](const fs::path& path, unsigned mode) {
        if (mode_of(path) != mode) {
          wrong += path.filename().string() + " has mode " + std::to_string(mode_of(path)) + "; ";
        }
      };
      const fs::path data = dir / "data";
      const fs::path backup = dir / "backups" / "2026" / "backup.ashvelins";
      if (auto made = fsutil::create_private_directories(data); !made) {
        return "data: " + message(made.error());
      }
      if (auto written = fsutil::write_and_sync(data / "vault.ashvelins.new", as_bytes("v"));
          !written) {
        return "new: " + message(written.error());
      }
      // The second round replaces files made in the first, so both creating and replacing must
      // yield 0600.
      for (int round = 0; round < 2; ++round) {  // creating, then replacing
        if (auto written = fsutil::atomic_write(data / "settings.json", as_bytes("{}")); !written) {
          return "settings: " + message(written.error());
        }
        if (auto written = fsutil::atomic_write(backup, as_bytes("b")); !written) {
          return "backup: " + message(written.error());
        }
      }
      expect_mode(data, 0700);
      expect_mode(data / "vault.ashvelins.new", 0600);
      expect_mode(data / "settings.json", 0600);
      expect_mode(dir / "backups", 0700);
      expect_mode(dir / "backups" / "2026", 0700);
      expect_mode(backup, 0600);
      // Under mask 0277 or 0777, reading back shows the owner can still open the file.
      if (read_file(backup) != "b") wrong += "the backup cannot be read back; ";
      return wrong;
    });
    EXPECT_EQ(report, "") << "umask " << std::oct << mask;
  }
}

// Expects removal of regular files whose names begin with "." and contain ".tmp-", including the
// bare ".tmp-". Names without the leading dot, ".tmpfile", and directories are all kept.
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
