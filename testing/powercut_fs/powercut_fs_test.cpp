// The power-cut file system keeps exactly what was flushed: a file's data when the file is
// flushed, names when their directory is. Each case starts from a durable folder holding
// "kept" = "old", makes its changes, cuts the power and lists what is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "test_support/power_cut_mount.hpp"

namespace ashvelins::testing {
namespace {

namespace fs = std::filesystem;

// 0, or the error number of opening or flushing.
int flush_result(const fs::path& path, bool data_only = false) {
  // Read-only opening works for folders as well as files, so the same helper flushes a file's data
  // or a folder's names.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is taken before close so that close cannot overwrite the error being reported.
  const int result = (data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

void flush(const fs::path& path, bool data_only = false) {
  EXPECT_EQ(flush_result(path, data_only), 0) << path;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Through the file's buffer: iterators over it make an optimising GCC warn of a null buffer.
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

void write_text(const fs::path& path, const std::string& text) {
  // A failing ASSERT here returns only from this helper, not from the test that called it; O_TRUNC
  // makes rewriting "kept" replace "old" entirely.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// "name=contents" for files and "name/" for folders, depth first in name order.
std::string listing(const fs::path& folder) {
  // The set sorts whole lines, which gives the name order: "sub/" sorts before "sub/file=new"
  // because it is its prefix.
  std::set<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // An empty file still gets its "=", so a name kept without its data lists as "file=".
    lines.insert(entry.is_directory() ? name + "/" : name + "=" + read_text(entry.path()));
  }
  std::string joined;
  // Lines are joined by single spaces, and an empty folder lists as "", as the cut-before case
  // expects.
  for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

// name becomes the test's name and its printed form; changes runs on the fresh folder; after_cut
// is the listing expected once power returns.
struct ModelCase {
  const char* name;
  std::function<void(const fs::path&)> changes;
  const char* after_cut;
};

const ModelCase model_cases[] = {
    {"FlushedFileWithoutItsNameIsGone",
     [](const fs::path& d) {
       write_text(d / "file", "new");
       flush(d / "file");
     },
     "kept=old"},
    {"FlushedNameWithoutItsDataIsEmpty",
     [](const fs::path& d) {
       write_text(d / "file", "new");
       // Only the folder is flushed, so the name survives but its data does not.
       flush(d);
     },
     "file= kept=old"},
    {"FileAndNameFlushedAreKept",
     [](const fs::path& d) {
       write_text(d / "file", "new");
       // fdatasync is enough here: the case needs the file's data, and the name comes from the
       // folder flush.
       flush(d / "file", true);
       flush(d);
     },
     "file=new kept=old"},
    {"WritesAfterTheLastFlushAreLost", [](const fs::path& d) { write_text(d / "kept", "new"); },
     "kept=old"},
    {"RenameOverATargetIsUndoneUntilItsFolderIsFlushed",
     [](const fs::path& d) {
       write_text(d / "temp", "new");
       flush(d / "temp");
       // The rename is seen at once (checked below), yet it is undone by the cut because the
       // folder is never flushed.
       ASSERT_EQ(std::rename((d / "temp").c_str(), (d / "kept").c_str()), 0);
       EXPECT_EQ(read_text(d / "kept"), "new");
       EXPECT_FALSE(fs::exists(d / "temp"));
     },
     "kept=old"},
    {"RenameOverATargetHoldsOnceItsFolderIsFlushed",
     [](const fs::path& d) {
       write_text(d / "temp", "new");
       flush(d / "temp");
       ASSERT_EQ(std::rename((d / "temp").c_str(), (d / "kept").c_str()), 0);
       flush(d);
     },
     "kept=new"},
    {"RemovalIsUndoneUntilItsFolderIsFlushed",
     [](const fs::path& d) { ASSERT_EQ(::unlink((d / "kept").c_str()), 0); }, "kept=old"},
    {"LinkHoldsOnceItsFolderIsFlushed",
     [](const fs::path& d) {
       ASSERT_EQ(::link((d / "kept").c_str(), (d / "other").c_str()), 0);
       flush(d);
     },
     "kept=old other=old"},
    {"FolderIsGoneWithItsFilesUntilItsParentIsFlushed",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       write_text(d / "sub" / "file", "new");
       flush(d / "sub" / "file");
       // Flushing "sub" keeps its own names, but "sub" itself is not yet named in its parent.
       flush(d / "sub");
     },
     "kept=old"},
    {"FolderHoldsOnceItsParentIsFlushed",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       write_text(d / "sub" / "file", "new");
       flush(d / "sub" / "file");
       flush(d / "sub");
       flush(d);
     },
     "kept=old sub/ sub/file=new"},
};

class PowerCutModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body; the reason is empty when FUSE can be used.
    if (const std::string why = fuse_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(mount_.start(), "") << "the power-cut file system";
    folder_ = mount_.fresh_folder();
    write_text(folder_ / "kept", "old");
    // After "sync", the baseline "kept=old" survives any later cut.
    ASSERT_TRUE(mount_.command("sync"));
  }
  void TearDown() override { EXPECT_EQ(mount_.stop(), "") << "the power-cut file system"; }

  PowerCutMount mount_;
  fs::path folder_;
};

// GoogleTest prints a failing parameter with this, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const ModelCase& entry, std::ostream* out) { *out << entry.name; }

TEST_P(PowerCutModel, KeepsExactlyWhatWasFlushed) {
  GetParam().changes(folder_);
  // After "cut", requests fail with EIO until "on"; errno is checked straight after stat, before
  // anything else can change it.
  ASSERT_TRUE(mount_.command("cut"));
  struct stat status {};
  EXPECT_EQ(::stat(folder_.c_str(), &status), -1);
  EXPECT_EQ(errno, EIO) << "requests are refused while the power is off";
  ASSERT_TRUE(mount_.command("on"));
  EXPECT_EQ(listing(folder_), GetParam().after_cut);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, which the case names
// keep to.
INSTANTIATE_TEST_SUITE_P(Cut, PowerCutModel, ::testing::ValuesIn(model_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Unlike PowerCutModel, this fixture writes no "kept" file, so its listings start empty.
class PowerCutControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = fuse_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(mount_.start(), "") << "the power-cut file system";
    folder_ = mount_.fresh_folder();
    ASSERT_TRUE(mount_.command("sync"));
  }
  void TearDown() override { EXPECT_EQ(mount_.stop(), "") << "the power-cut file system"; }

  PowerCutMount mount_;
  fs::path folder_;
};

TEST_F(PowerCutControl, CutsBeforeTheChosenFlushWhichThenFails) {
  // The file's fsync is flush 1 and succeeds; the folder's flush is flush 2, fails with EIO and
  // cuts the power. The name was never kept, so the listing is empty, and the failed flush still
  // counts toward the 2.
  ASSERT_TRUE(mount_.command("cut-before 2"));
  write_text(folder_ / "first", "1");
  EXPECT_EQ(flush_result(folder_ / "first"), 0);
  EXPECT_EQ(flush_result(folder_), EIO);
  EXPECT_FALSE(mount_.status().powered);
  ASSERT_TRUE(mount_.command("on"));
  EXPECT_EQ(listing(folder_), "");
  EXPECT_EQ(mount_.status().flushes, 2u);
}

TEST_F(PowerCutControl, CutsAfterTheChosenFlushAndKillsHandlesOpenedBefore) {
  // The fsync through fd is flush 1 and the folder flush is flush 2; both succeed and the power
  // goes off afterwards, so "1" and its name survive while the later write fails.
  ASSERT_TRUE(mount_.command("cut-after 2"));
  const int fd = ::open((folder_ / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "1", 1), 1);
  EXPECT_EQ(::fsync(fd), 0);
  flush(folder_);
  EXPECT_EQ(::write(fd, "2", 1), -1);
  EXPECT_EQ(errno, EIO);
  ASSERT_TRUE(mount_.command("on"));
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 0), -1) << "a handle from before the cut stays dead";
  ::close(fd);
  EXPECT_EQ(listing(folder_), "file=1");
}

TEST_F(PowerCutControl, RefusesCommandsItDoesNotKnow) {
  // A count of 0, a missing count and an unknown word are all refused, and the power stays on.
  EXPECT_FALSE(mount_.command("cut-after 0"));
  EXPECT_FALSE(mount_.command("cut-after"));
  EXPECT_FALSE(mount_.command("power off"));
  EXPECT_TRUE(mount_.status().powered);
}

TEST(PowerCutMountPoint, IsRemovedWithTheTemporaryFolderWhenTheTestEnds) {
  if (const std::string why = fuse_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  fs::path root;
  {
    PowerCutMount mount;
    ASSERT_EQ(mount.start(), "");
    root = mount.root();
    EXPECT_TRUE(mount.is_mounted());
    EXPECT_EQ(mount.stop(), "");
    EXPECT_FALSE(mount.is_mounted());
  }
  // The mount point sits inside a temporary folder, and that folder must be gone once the mount
  // object is destroyed.
  EXPECT_FALSE(fs::exists(root.parent_path()));
}

}  // namespace
}  // namespace ashvelins::testing
