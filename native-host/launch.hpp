#pragma once

// Starting the desktop application for an open_app request: the program beside the host's own
// executable, never a path or a command that a request could choose.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ashvelins::host {

// Why the application was not started; the host answers every kind alike.
struct LaunchError {
  enum class Kind : std::uint8_t {
    NotFound,     // no application beside the host
    SpawnFailed,  // the process could not be started
  };
  Kind kind;

  friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

// The file names of the desktop application beside the host, in the order they are tried.
inline constexpr std::array<std::string_view, 2> desktop_app_names = {"Ashvelins",
                                                                      "ashvelins-desktop"};

// A program and its arguments (after the program's own name).
struct LaunchTarget {
  std::filesystem::path program;
  std::vector<std::string> args;

  friend bool operator==(const LaunchTarget&, const LaunchTarget&) = default;
};

// The first of `names` that is a regular file in `dir` (a link to one counts), or nothing.
[[nodiscard]] std::optional<std::filesystem::path> find_app_in_dir(
    std::span<const std::string_view> names, const std::filesystem::path& dir);

// What to start for the host at `executable` (its resolved path): the application bundle
// around it through "/usr/bin/open" on macOS, else the application beside it, run directly.
[[nodiscard]] std::expected<LaunchTarget, LaunchError> launch_target(
    const std::filesystem::path& executable);

// Starts `target` without a shell and without waiting: standard input, output and error on
// the null device, no other descriptor inherited, default signal handling, its own session.
[[nodiscard]] std::expected<void, LaunchError> spawn_detached(const LaunchTarget& target);

// The whole of open_app: the host's own executable, its target, the start.
[[nodiscard]] std::expected<void, LaunchError> launch_desktop_app();

}  // namespace ashvelins::host
