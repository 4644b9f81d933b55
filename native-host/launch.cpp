/*
 * Finds and starts the desktop application for open_app. launch_desktop_app takes the host's own
 * executable path, and launch_target turns it into a program with arguments: the macOS bundle
 * through bundle_target, else the first of desktop_app_names found beside the executable.
 * spawn_detached then starts that program with posix_spawn, using settings that SpawnSettings
 * prepares and always releases. No executable path or program gives NotFound; settings or a spawn
 * that fail give SpawnFailed.
 */
#include "native-host/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

#include "base/platform.hpp"
#include "native-host/platform_internal.hpp"

// The host's own environment, passed as it is to the started application.
extern char** environ;

namespace ashvelins::host {
namespace {

// The spawn's settings, released however the spawn ends.
class SpawnSettings {
 public:
  // Each init is marked ready on its own, so the destructor destroys only what was initialized; if
  // the first init fails, ok_ stays false and configure refuses.
  SpawnSettings() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    actions_ready_ = true;
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    attributes_ready_ = ok_;
  }
  ~SpawnSettings() {
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
  }
  // A copy would destroy the same spawn structures a second time.
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // The null device on 0, 1 and 2 and nothing else open; the signals the host ignores (a
  // closed pipe, its children's ends) back to their defaults, none blocked; a session of its
  // own, so that whatever ends the host and its process group leaves the application running.
  bool configure() {
    if (!ok_) return false;
    if (::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
        ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ||
        ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) {
      return false;
    }
    // The flags reach the attributes only at the end, because inherit_standard_streams_only may
    // still add POSIX_SPAWN_CLOEXEC_DEFAULT to them on macOS.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;
    if (!inherit_standard_streams_only(actions_, flags)) return false;
    sigset_t defaults;
    sigset_t none;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigaddset(&defaults, SIGCHLD);
    ::sigemptyset(&none);
    return ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           ::posix_spawnattr_setflags(&attributes_, flags) == 0;
  }

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

}  // namespace

std::optional<std::filesystem::path> find_app_in_dir(std::span<const std::string_view> names,
                                                     const std::filesystem::path& dir) {
  // Names are tried in order, so when both files exist the first name of desktop_app_names is the
  // one started.
  for (const auto name : names) {
    auto candidate = dir / name;
    // A failed check, such as a missing file or an unreadable directory, fills `error` and only
    // makes this name count as absent instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::expected<LaunchTarget, LaunchError> launch_target(const std::filesystem::path& executable) {
  // On macOS a bundle around the executable comes first; elsewhere bundle_target gives nothing and
  // the search beside the executable decides.
  if (auto bundle = bundle_target(executable)) return std::move(*bundle);
  auto program = find_app_in_dir(desktop_app_names, executable.parent_path());
  if (!program) return std::unexpected(LaunchError{LaunchError::Kind::NotFound});
  return LaunchTarget{std::move(*program), {}};
}

std::expected<void, LaunchError> spawn_detached(const LaunchTarget& target) {
  SpawnSettings settings;
  if (!settings.configure()) return std::unexpected(LaunchError{LaunchError::Kind::SpawnFailed});

  // posix_spawn takes non-const char pointers, so argv points into these local copies, which
  // outlive the call; the list ends with nullptr.
  std::string program = target.program.string();
  std::vector<std::string> args = target.args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child is never waited for: the program ignores SIGCHLD, so the system reaps it.
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), settings.actions(), settings.attributes(), argv.data(),
                    environ) != 0) {
    return std::unexpected(LaunchError{LaunchError::Kind::SpawnFailed});
  }
  return {};
}

std::expected<void, LaunchError> launch_desktop_app() {
  const auto executable = platform::executable_path();
  if (!executable) return std::unexpected(LaunchError{LaunchError::Kind::NotFound});
  const auto target = launch_target(*executable);
  if (!target) return std::unexpected(target.error());
  return spawn_detached(*target);
}

}  // namespace ashvelins::host
