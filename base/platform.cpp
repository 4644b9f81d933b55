/*
 * Answers the program's questions to the operating system: where the executable and the user's
 * data live, secure random bytes, durable flushes, sockets without SIGPIPE, huge-page hints, file
 * times, peer credentials and how far the process is closed to inspection. Each function picks its
 * branch at compile time, from __APPLE__ or from whether a system constant is defined, so a build
 * holds the code of one system. The functions share no state; home_dir is the only helper, and
 * only user_data_dir uses it.
 */
#include "base/platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/ptrace.h>
#include <sys/un.h>
#else
#include <sys/prctl.h>
#endif

namespace ashvelins::platform {
namespace {

// HOME wins when it is set and not empty. Otherwise the password database entry for the real user
// id is used, with its strings held in the 16 KiB buffer; a failed or missing lookup, or an empty
// home field, gives nullopt.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return std::nullopt;
}

}  // namespace

std::string_view name() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::optional<std::filesystem::path> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call, with no buffer, only stores the size needed, counting the terminating null.
  // The second call fills the string, and the resize cuts it at that null.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
  raw.resize(raw.find('\0'));
  const std::filesystem::path link = raw;
#else
  // The kernel's link names the file that was executed; a name that no longer exists (the
  // link then ends in " (deleted)") fails to resolve below.
  const std::filesystem::path link = "/proc/self/exe";
#endif
  std::error_code error;
  // canonical resolves every link and relative part, and it fails when the path no longer exists.
  auto resolved = std::filesystem::canonical(link, error);
  if (error) return std::nullopt;
  return resolved;
}

std::optional<std::filesystem::path> user_data_dir() {
#if defined(__APPLE__)
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  // An XDG_DATA_HOME that is empty or relative (its first character is not '/') is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
#endif
}

bool secure_random(std::span<std::uint8_t> out) noexcept {
  while (!out.empty()) {
#if defined(__APPLE__)
    // getentropy refuses requests over 256 bytes, hence the pieces.
    const std::size_t piece = std::min<std::size_t>(out.size(), 256);
    if (::getentropy(out.data(), piece) != 0) return false;
    out = out.subspan(piece);
#else
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped;
    // EINTR with no bytes read just retries.
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out = out.subspan(static_cast<std::size_t>(got));
#endif
  }
  return true;
}

bool full_sync(int fd) noexcept {
  for (;;) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#else
    if (::fsync(fd) == 0) return true;
#endif
    // Only EINTR retries; any other error returns false with errno left for the caller.
    if (errno != EINTR) return false;
  }
}

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) noexcept {
#if defined(MSG_NOSIGNAL)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  // macOS has no MSG_NOSIGNAL; the socket option says the same for every send on it.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return ::send(fd, data, size, 0);
#endif
}

void advise_huge_pages(void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // first rounds the start up and last rounds the end down to 2 MiB, so only pages wholly inside
  // the buffer are advised. A 5 MiB buffer at 0x1100000 gives first 0x1200000 and last 0x1600000,
  // two huge pages; a buffer that covers no whole page gets no call.
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::int64_t modification_seconds(const struct stat& status) noexcept {
#if defined(__APPLE__)
  return status.st_mtimespec.tv_sec;
#else
  return status.st_mtim.tv_sec;
#endif
}

std::optional<PeerCredentials> peer_credentials(int socket_fd) noexcept {
#if defined(__APPLE__)
  PeerCredentials credentials;
  gid_t group = 0;
  if (::getpeereid(socket_fd, &credentials.uid, &group) != 0) return std::nullopt;
  socklen_t size = sizeof credentials.pid;
  // A failed LOCAL_PEERPID only leaves the pid at 0; the uid from getpeereid is still returned.
  if (::getsockopt(socket_fd, SOL_LOCAL, LOCAL_PEERPID, &credentials.pid, &size) != 0) {
    credentials.pid = 0;
  }
  return credentials;
#else
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.uid, credentials.pid};
#endif
}

std::string_view update_location_advice() {
#if defined(__APPLE__)
  return "Make sure Ashvelins is in your Applications folder (not opened from the disk image)";
#else
  return "Make sure Ashvelins is installed in a folder you can write to (such as ~/.local)";
#endif
}

bool forbid_core_files() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return false;
  // Only the soft limit drops; rlim_max stays as read, so the call needs no privilege.
  limit.rlim_cur = 0;
  return ::setrlimit(RLIMIT_CORE, &limit) == 0;
}

bool forbid_memory_inspection() noexcept {
#if defined(__APPLE__)
  return ::ptrace(PT_DENY_ATTACH, 0, nullptr, 0) == 0;
#else
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
}

}  // namespace ashvelins::platform
