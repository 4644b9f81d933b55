// A process that forbade core files, or closed its memory, leaves no core file when it crashes,
// where the same crash without either leaves one; a process that closed its memory can be
// neither attached to nor read by another process of its own user, where one that did not can
// (the native host's case: the application reads the host's /proc entry to check its peer).
// All of it as an ordinary user: root may attach to and read any process.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/platform.hpp"
#include "test_support/ordinary_user.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins {
namespace {

namespace fs = std::filesystem;

enum class Guard : std::uint8_t { none, core_files, memory };

bool apply(Guard guard) {
  switch (guard) {
    case Guard::none:
      return true;
    case Guard::core_files:
      return platform::forbid_core_files();
    case Guard::memory:
      return platform::forbid_memory_inspection();
  }
  return false;
}

// Becoming the ordinary user made the process non-dumpable, which a program just started is
// not: dumpable again, as after exec, for the children that stand for such programs.
std::string as_a_started_program() {
  return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 ? "" : "could not be dumpable again";
}

// The core files in `folder`, removed as they are counted.
int take_core_files(const fs::path& folder) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("core")) continue;
    ++found;
    fs::remove(entry.path());
  }
  return found;
}

// Crashes a child in `folder` by `signal` with the core limit as high as it goes, after
// `guard`: whether it left a core file, or what went wrong.
std::string crash(const fs::path& folder, Guard guard, int signal, bool& left_core) {
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    // The sanitizers' own handlers would end the child without its signal's default action.
    ::signal(signal, SIG_DFL);
    if (::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0 || !apply(guard)) {
      ::_exit(3);
    }
    ::raise(signal);
    ::_exit(4);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != signal) {
    return "the child did not end by its signal (status " + std::to_string(status) + ")";
  }
  left_core = take_core_files(folder) > 0 || WCOREDUMP(status);
  return "";
}

TEST(ProcessPrivacy, ACrashLeavesNoCoreFileOnceEitherGuardIsOn) {
  testing::TempDir folder;
  ASSERT_TRUE(testing::hand_over(folder.path()));
  const std::string report = testing::run_as_ordinary_user(077, [&]() -> std::string {
    if (auto fault = as_a_started_program(); !fault.empty()) return fault;
    std::string found;
    for (const int signal : {SIGABRT, SIGSEGV}) {
      const std::string name = signal == SIGABRT ? "SIGABRT" : "SIGSEGV";
      bool left_core = false;
      if (auto fault = crash(folder.path(), Guard::none, signal, left_core); !fault.empty()) {
        return fault;
      }
      // Where the system keeps no core files in the crashed program's folder (a pipe to a
      // collector, a hard limit of 0) this test shows nothing.
      if (!left_core) return "skip: " + name + " leaves no core file here even without a guard";
      for (const Guard guard : {Guard::core_files, Guard::memory}) {
        if (auto fault = crash(folder.path(), guard, signal, left_core); !fault.empty()) {
          return fault;
        }
        if (left_core) {
          found += name + " left a core file despite the " +
                   (guard == Guard::core_files ? "core limit" : "closed memory") + "; ";
        }
      }
    }
    return found;
  });
  if (report.starts_with("skip: ")) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// Another process of the same user tries to attach to a child that applied `guard` and to read
// its executable link and its memory: what it could do, as "attach exe mem" for each success.
std::string what_the_same_user_can_do(Guard guard) {
  const std::string report = testing::run_as_ordinary_user(077, [&]() -> std::string {
    if (auto fault = as_a_started_program(); !fault.empty()) return fault;
    int ready[2];
    if (::pipe(ready) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
      ::close(ready[0]);
      const char ok = apply(guard) ? 'y' : 'n';
      (void)::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool applied = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    std::string result;
    if (applied) {
      if (::ptrace(PTRACE_ATTACH, child, nullptr, nullptr) == 0) {
        result += "attach ";
        int status = 0;
        ::waitpid(child, &status, 0);
        ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      }
      const std::string proc = "/proc/" + std::to_string(child);
      std::array<char, 4096> link{};
      if (::readlink((proc + "/exe").c_str(), link.data(), link.size()) > 0) result += "exe ";
      if (const int fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        result += "mem ";
        ::close(fd);
      }
    } else {
      result = "the guard failed";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return result;
  });
  return report;
}

TEST(ProcessPrivacy, ClosedMemoryCanBeNeitherAttachedNorReadByTheSameUser) {
  // Without it the user's own processes may do all three: the application's peer check reads
  // the host's executable link, so the host keeps its memory open.
  EXPECT_EQ(what_the_same_user_can_do(Guard::none), "attach exe mem ");
  EXPECT_EQ(what_the_same_user_can_do(Guard::core_files), "attach exe mem ");
  EXPECT_EQ(what_the_same_user_can_do(Guard::memory), "");
}

}  // namespace
}  // namespace ashvelins
