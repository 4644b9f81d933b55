#pragma once

// The power-cut file system mounted for one test: its own mount point under a fresh temporary
// folder, unmounted whatever happens to the test (when the test process dies, the kernel's
// parent-death signal tells the file system to unmount).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace ashvelins::testing {

// Empty when the FUSE device can be opened, else why not (a container started without it).
[[nodiscard]] inline std::string fuse_device_refusal() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return std::string("/dev/fuse cannot be opened (") + std::strerror(errno) + ")";
}

// Why the calling test is skipped, or empty to run it: a machine that cannot open the FUSE
// device skips the power-cut tests unless ASHVELINS_REQUIRE_FUSE=1 (which CI sets) asks that
// they fail there, as PowerCutMount::start() then does, saying why.
[[nodiscard]] inline std::string fuse_skip_reason() {
  const char* required = std::getenv("ASHVELINS_REQUIRE_FUSE");
  if (required != nullptr && std::string_view(required) == "1") return {};
  const std::string refusal = fuse_device_refusal();
  if (refusal.empty()) return {};
  return refusal + ": the power-cut tests need it (ASHVELINS_REQUIRE_FUSE=1 fails them instead)";
}

class PowerCutMount {
 public:
  struct Status {
    std::uint64_t flushes = 0;
    bool powered = true;
  };

  PowerCutMount() = default;
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;
  ~PowerCutMount() { (void)stop(); }

  // Mounts the file system; the empty text on success, else why it could not (the FUSE device
  // missing or refused, the program failing to start).
  [[nodiscard]] std::string start() {
    if (std::string refusal = fuse_device_refusal(); !refusal.empty()) return refusal;
    std::string pattern = std::filesystem::temp_directory_path() / "ashvelins-powercut-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "mkdtemp failed";
    folder_ = pattern;
    root_ = folder_ / "mnt";
    std::filesystem::create_directory(root_);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t parent = ::getpid();
    const std::string log = log_path();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(output[1], STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
      ::execl(POWERCUT_FS_PROGRAM, POWERCUT_FS_PROGRAM, root_.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(output[1]);
    std::string said;
    pollfd waiting{output[0], POLLIN, 0};
    while (said.find("mounted\n") == std::string::npos && ::poll(&waiting, 1, 10'000) > 0) {
      char chunk[512];
      const ssize_t got = ::read(output[0], chunk, sizeof chunk);
      if (got <= 0) break;
      said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (said.find("mounted\n") != std::string::npos) return {};
    const std::string why = stop();
    return why.empty() ? "the power-cut file system did not start" : why;
  }

  // Unmounts, ends the program and removes the temporary folder; safe to call twice. The
  // empty text when the program ended cleanly, else what it wrote on standard error (a
  // sanitizer's report among it).
  [[nodiscard]] std::string stop() {
    std::string failure;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool ended = false;
      for (int tries = 0; tries < 400 && !ended; ++tries) {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(log_path());
        std::ostringstream text;  // not through iterators, of which GCC warns when optimising
        text << log.rdbuf();
        failure = std::move(text).str();
        if (failure.empty()) failure = "the power-cut file system ended abnormally";
      }
    }
    if (!folder_.empty()) {
      // A file system that died without unmounting leaves its mount point unusable.
      if (is_mounted()) {
        const std::string quoted = "'" + root_.string() + "'";
        (void)std::system(
            ("fusermount3 -u -z " + quoted + " 2>/dev/null || umount -l " + quoted + " 2>/dev/null")
                .c_str());
      }
      std::error_code ignored;
      if (!is_mounted()) std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
    return failure;
  }

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // A new empty folder on the file system, never used before.
  [[nodiscard]] std::filesystem::path fresh_folder() {
    const std::filesystem::path folder = root_ / ("run-" + std::to_string(++folders_));
    std::filesystem::create_directory(folder);
    return folder;
  }

  // One command of the file system's control file; false when it was refused.
  [[nodiscard]] bool command(std::string_view text) const {
    std::ofstream control(root_ / ".powercut", std::ios::binary);
    control << text << '\n';
    control.flush();
    return static_cast<bool>(control);
  }

  [[nodiscard]] Status status() const {
    std::ifstream control(root_ / ".powercut", std::ios::binary);
    Status status;
    std::string word;
    std::string power;
    control >> word >> status.flushes >> word >> power;
    status.powered = power == "on";
    return status;
  }

  [[nodiscard]] std::filesystem::path log_path() const { return folder_ / "log"; }

  [[nodiscard]] bool is_mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + root_.string() + " ";
    while (std::getline(table, line)) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int folders_ = 0;
};

// Where the power went out: before or after the n-th flush of the operation, or after the
// operation had returned.
struct CutPoint {
  enum class Kind { before_flush, after_flush, after_return } kind;
  std::uint64_t flush = 0;
  std::uint64_t flushes = 0;  // how many the whole operation makes

  [[nodiscard]] std::string text() const {
    if (kind == Kind::after_return) return "cut after the operation returned";
    return std::string(kind == Kind::before_flush ? "cut before" : "cut after") + " flush " +
           std::to_string(flush) + " of " + std::to_string(flushes);
  }
};

// Runs `operation` on files that `prepare` put in a fresh folder and that are durable: once to
// count its flushes, then once for each cut point, each time from the same starting files.
// After every cut the power comes back and `check` looks at the folder; the operation's
// result counts only in the run without a cut and the one cut after it returned.
inline void cut_at_every_flush(
    PowerCutMount& mount, const std::function<void(const std::filesystem::path&)>& prepare,
    const std::function<bool(const std::filesystem::path&)>& operation,
    const std::function<void(const std::filesystem::path&, const CutPoint&)>& check) {
  const auto fresh_folder = [&] {
    const std::filesystem::path folder = mount.fresh_folder();
    prepare(folder);
    EXPECT_TRUE(mount.command("sync"));
    return folder;
  };

  const std::filesystem::path counted = fresh_folder();
  ASSERT_TRUE(mount.command("count"));
  ASSERT_TRUE(operation(counted)) << "the operation fails with the power on";
  const std::uint64_t flushes = mount.status().flushes;
  ASSERT_GT(flushes, 0u) << "the operation flushes nothing";

  for (std::uint64_t flush = 1; flush <= flushes; ++flush) {
    for (const auto kind : {CutPoint::Kind::before_flush, CutPoint::Kind::after_flush}) {
      const CutPoint point{kind, flush, flushes};
      SCOPED_TRACE(point.text());
      const std::filesystem::path folder = fresh_folder();
      ASSERT_TRUE(
          mount.command((kind == CutPoint::Kind::before_flush ? "cut-before " : "cut-after ") +
                        std::to_string(flush)));
      (void)operation(folder);  // it fails once the power is gone, as it should
      EXPECT_FALSE(mount.status().powered) << "the operation flushed less often than before";
      ASSERT_TRUE(mount.command("on"));
      check(folder, point);
    }
  }

  const CutPoint point{CutPoint::Kind::after_return, flushes, flushes};
  SCOPED_TRACE(point.text());
  const std::filesystem::path folder = fresh_folder();
  ASSERT_TRUE(mount.command("count"));
  ASSERT_TRUE(operation(folder));
  ASSERT_TRUE(mount.command("cut"));
  ASSERT_TRUE(mount.command("on"));
  check(folder, point);
}

}  // namespace ashvelins::testing
