#pragma once

// The operating-system differences of the host (platform.cpp), one small function each.

#include <spawn.h>

#include <filesystem>
#include <optional>

#include "native-host/launch.hpp"

namespace ashvelins::host {

// On macOS the host ships inside the application bundle, in "X.app/Contents/MacOS"; the
// bundle is started as a whole. Linux has no bundles: nothing.
[[nodiscard]] std::optional<LaunchTarget> bundle_target(const std::filesystem::path& executable);

// A new Unix-domain stream socket that started programs do not inherit: SOCK_CLOEXEC on Linux;
// macOS, which lacks it, sets the flag right after. -1 with errno set on failure.
[[nodiscard]] int new_unix_stream_socket() noexcept;

// Lets a spawned program inherit no descriptor but 0, 1 and 2: POSIX_SPAWN_CLOEXEC_DEFAULT
// added to the spawn's `flags` on macOS, a close-from action on Linux. False when the action
// could not be added.
[[nodiscard]] bool inherit_standard_streams_only(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace ashvelins::host
