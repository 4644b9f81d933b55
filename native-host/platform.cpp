// The operating-system differences of the host, one small function each.

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "native-host/platform_internal.hpp"

namespace ashvelins::host {

std::optional<LaunchTarget> bundle_target(
    [[maybe_unused]] const std::filesystem::path& executable) {
#if defined(__APPLE__)
  // From "X.app/Contents/MacOS/host", three parent_path steps reach "X.app"; any other layout
  // lacks the .app extension and gives nothing.
  const auto bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.extension() == ".app") return LaunchTarget{"/usr/bin/open", {bundle.string()}};
#endif
  return std::nullopt;
}

int new_unix_stream_socket() noexcept {
#if defined(__APPLE__)
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    // errno is saved across close, so the caller sees why fcntl failed rather than anything close
    // might set.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
#else
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

bool inherit_standard_streams_only([[maybe_unused]] posix_spawn_file_actions_t& actions,
                                   [[maybe_unused]] short& flags) {
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return true;
#else
  // The child closes every descriptor from 3 up; a failure to add this action is reported as
  // false.
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif
}

}  // namespace ashvelins::host
