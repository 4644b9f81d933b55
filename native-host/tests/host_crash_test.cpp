// The host program as the browser starts it, run as an ordinary user with the core limit as
// high as it goes: it lowers its own limit to 0, so a crash leaves no core file, and its
// executable link stays readable to its user's own processes, which the application's check
// of its peer needs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_support/ordinary_user.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `condition` holds within 30 seconds (a sanitized program on a loaded machine starts
// slowly).
template <class Condition>
bool soon(Condition condition) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The soft core limit in /proc/PID/limits, as written there ("0", "unlimited").
std::string soft_core_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max core file size")) return line.substr(26, line.find(' ', 26) - 26);
  }
  return "";
}

// The target of /proc/PID/exe, or nothing when it cannot be read.
std::string executable_of(pid_t pid) {
  std::array<char, 4096> link{};
  const ssize_t length =
      ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link.data(), link.size());
  return length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : "";
}

TEST(HostCrash, LeavesNoCoreFileAndKeepsItsExecutableReadableToItsUser) {
  testing::TempDir folder;
  ASSERT_TRUE(testing::hand_over(folder.path()));
  const std::string report = testing::run_as_ordinary_user(077, [&]() -> std::string {
    int input[2];
    if (::pipe(input) != 0) return "pipe failed";
    const pid_t host = ::fork();
    if (host < 0) return "fork failed";
    if (host == 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_CORE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::dup2(input[0], STDIN_FILENO);
      // A sanitized build would otherwise lower the limit itself, before the host's own code.
      ::setenv("ASAN_OPTIONS", "disable_coredump=0", 1);
      if (::chdir(folder.path().c_str()) != 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0) {
        ::_exit(3);
      }
      ::execl(ASHVELINS_HOST_PROGRAM, ASHVELINS_HOST_PROGRAM, nullptr);
      ::_exit(4);
    }
    ::close(input[0]);
    std::string found;
    // Once the program runs, its user's own processes can read its executable link, as the
    // application's peer check does; then its limit drops to 0.
    const std::string program = fs::canonical(ASHVELINS_HOST_PROGRAM).string();
    if (!soon([&] { return executable_of(host) == program; })) {
      found += "its user cannot read the host's executable link (" + executable_of(host) + "); ";
    }
    if (!soon([&] { return soft_core_limit(host) == "0"; })) {
      found += "the host's core limit is " + soft_core_limit(host) + "; ";
    }
    ::kill(host, SIGABRT);
    int status = 0;
    while (::waitpid(host, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(input[1]);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) {
      found += "the host did not end by SIGABRT (status " + std::to_string(status) + "); ";
    }
    if (WCOREDUMP(status)) found += "the host dumped core; ";
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      found += "the crash left " + entry.path().filename().string() + "; ";
    }
    return found;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace ashvelins::host
