// Where the browsers live on Linux: their profile folders under the home folder, their
// programs on PATH, and how one is started with an address.

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/browser/browser_integration.hpp"

extern char** environ;

namespace ashvelins::desktop::browser {
namespace {

namespace fs = std::filesystem;

// $HOME, else the user database's home; an empty path when neither is known, so that the
// folders below become relative.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

struct ProgramNames {
  std::string_view id;
  std::array<std::string_view, 2> names;  // in order of preference
};

// The program names that the browsers' Linux packages install.
constexpr std::array<ProgramNames, 3> program_names{{
    {"chrome", {"google-chrome", "google-chrome-stable"}},
    {"edge", {"microsoft-edge", "microsoft-edge-stable"}},
    {"firefox", {"firefox", "firefox-esr"}},
}};

bool is_executable_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<ManifestDir> manifest_dirs() {
  const fs::path home = home_folder();
  const fs::path config = home / ".config";
  return {
      {config / "google-chrome", config / "google-chrome" / "NativeMessagingHosts", "Chrome", true},
      {config / "chromium", config / "chromium" / "NativeMessagingHosts", "Chromium", true},
      {config / "microsoft-edge", config / "microsoft-edge" / "NativeMessagingHosts", "Edge", true},
      {home / ".mozilla", home / ".mozilla" / "native-messaging-hosts", "Firefox", false},
  };
}

std::optional<fs::path> find_browser_app(std::string_view id) {
  const ProgramNames* browser = nullptr;
  for (const ProgramNames& candidate : program_names) {
    if (candidate.id == id) browser = &candidate;
  }
  if (browser == nullptr) return std::nullopt;
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) return std::nullopt;
  const std::string_view search(path_variable);
  for (std::string_view name : browser->names) {
    std::size_t at = 0;
    while (at <= search.size()) {
      const std::size_t end = std::min(search.find(':', at), search.size());
      const fs::path folder(search.substr(at, end - at));
      at = end + 1;
      // An empty or relative entry names the current folder: never start a program from it.
      if (!folder.is_absolute()) continue;
      if (fs::path program = folder / name; is_executable_file(program)) return program;
    }
  }
  return std::nullopt;
}

std::expected<void, IoError> open_in_browser(const fs::path& browser, std::string_view address) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return std::unexpected(IoError{IoError::Kind::Os, error});
  }
  // The browser gets no descriptor of ours: not the socket, not a vault file.
  int error = 0;
  for (int fd = 0; fd <= 2 && error == 0; ++fd) {
    error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                               fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  if (error == 0) {
    std::string program = browser.native();
    std::string argument(address);
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(IoError{IoError::Kind::Os, error});
  // Nobody waits for the browser; a thread of its own reaps it when it ends.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace ashvelins::desktop::browser
