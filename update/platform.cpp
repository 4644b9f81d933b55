// The operating-system differences of the component, one small function each.

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "update/internal.hpp"

namespace ashvelins::update::detail {

void initialize_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Below zero only when the system's random source is unusable; verification needs no
    // randomness, so the checks still run.
    if (sodium_init() < 0) return;
  });
}

std::string_view platform_target() {
#if defined(__APPLE__)
#if defined(__aarch64__)
  return "macos-aarch64";
#else
  return "macos-x86_64";
#endif
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

const char* curl_library_name() {
#if defined(__APPLE__)
  return "libcurl.4.dylib";
#else
  return "libcurl.so.4";
#endif
}

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__APPLE__)
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return 0;
#else
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
#endif
  return errno;
}

int sync_tree(int fd) {
#if defined(__APPLE__)
  // macOS has no per-file-system flush; the full flush of the folder pushes the disk cache.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#else
  if (::syncfs(fd) == 0) return 0;
#endif
  return errno;
}

UpdateError file_system_error(std::string_view what, int error_number) {
  return UpdateError{
      UpdateError::Kind::Io,
      std::string(what) + ": " + std::error_code(error_number, std::generic_category()).message()};
}

}  // namespace ashvelins::update::detail
