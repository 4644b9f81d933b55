// Who is at the other end of the application's socket, as Linux tells it: the peer's
// executable from /proc (its credentials come from base/platform).

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "base/platform.hpp"
#include "core/utf8.hpp"
#include "desktop/browser/ipc_server.hpp"

namespace ashvelins::desktop::browser {
namespace {

namespace fs = std::filesystem;

// The canonical form of an existing path, or nothing.
std::optional<std::string> canonical(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

}  // namespace

std::optional<PeerCredentials> peer_credentials(int socket_fd) {
  const auto credentials = platform::peer_credentials(socket_fd);
  // A peer in another process namespace has no process id here.
  if (!credentials || credentials->pid <= 0) return std::nullopt;
  return credentials;
}

std::optional<std::string> peer_executable(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // A full buffer may hold a cut path.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  // The kernel marks the executable of a process whose file was removed or replaced.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  if (!utf8::is_valid(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> native_host_path() {
  const auto own = canonical("/proc/self/exe");
  if (!own) return std::nullopt;
  const fs::path directory = fs::path(*own).parent_path();
  if (directory.empty()) return std::nullopt;
  return directory / "ashvelins-native-host";
}

NativeHostIdentity::NativeHostIdentity(HostLocator locate)
    : locate_(std::move(locate)), resolved_(resolve()) {}

bool NativeHostIdentity::matches(const std::optional<std::string>& executable) {
  if (!executable) return false;
  // The peer's side is resolved for every connection: it is a different process each time.
  const auto peer = canonical(executable->c_str());
  if (!peer) return false;
  if (resolved_ && resolved_->canonical == *peer && still_current(*resolved_)) return true;
  // Refuse only on a fresh look: the host may have appeared or moved since the last one.
  resolved_ = resolve();
  return resolved_ && resolved_->canonical == *peer;
}

std::optional<NativeHostIdentity::Resolved> NativeHostIdentity::resolve() const {
  auto host_path = locate_();
  if (!host_path) return std::nullopt;
  auto resolved = canonical(host_path->c_str());
  if (!resolved) return std::nullopt;
  return Resolved{std::move(*host_path), std::move(*resolved)};
}

// The host path leads, now, to the very file at the resolved path: a host replaced by another
// file, moved, or a link that points elsewhere leads to another one (or to none).
bool NativeHostIdentity::still_current(const Resolved& resolved) const {
  struct stat host {};
  struct stat file {};
  return ::stat(resolved.host_path.c_str(), &host) == 0 &&
         ::stat(resolved.canonical.c_str(), &file) == 0 && host.st_dev == file.st_dev &&
         host.st_ino == file.st_ino;
}

}  // namespace ashvelins::desktop::browser
