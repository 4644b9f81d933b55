#include "core/fsutil.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"

namespace ashvelins::fsutil {
namespace {

namespace fs = std::filesystem;

struct TargetParts {
  fs::path directory;
  std::optional<fs::path> name;  // absent for a target such as "a/.." or "/"
};

// Splits a target the way its directory and file name are meant: trailing separators and
// "." components do not count, and a target ending in ".." or a root has no file name.
TargetParts split_target(const fs::path& target) {
  std::vector<fs::path> parts;
  for (const fs::path& part : target) {
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  TargetParts result;
  if (!parts.empty()) {
    const fs::path& last = parts.back();
    if (last != "." && last != ".." && last != target.root_directory()) result.name = last;
  }
  if (parts.size() > 1) {
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) result.directory /= parts[i];
  }
  if (result.directory.empty()) result.directory = ".";
  return result;
}

std::string temp_name(const fs::path& name) {
  std::uint64_t value = random::next_u64();
  std::string suffix(16, '0');
  for (std::size_t i = suffix.size(); i-- > 0; value >>= 4) suffix[i] = hex::digit(value & 0xF);
  return "." + utf8::lossy(name.native()) + ".tmp-" + suffix;
}

}  // namespace

bool full_sync(int fd) noexcept {
#if defined(__APPLE__)
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    if (errno != EINTR) return false;
  }
#else
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
#endif
}

std::expected<void, IoError> write_and_sync(const fs::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::optional<IoError> failure;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = IoError::from_errno(errno);
      break;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (!failure && !full_sync(fd)) failure = IoError::from_errno(errno);
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<void, IoError> atomic_write(const fs::path& target, ByteView bytes) {
  const TargetParts parts = split_target(target);
  std::error_code error;
  fs::create_directories(parts.directory, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  if (!parts.name) return std::unexpected(IoError::from_text("no file name"));

  const fs::path temp_path = parts.directory / temp_name(*parts.name);
  auto written = write_and_sync(temp_path, bytes);
  if (written && ::rename(temp_path.c_str(), target.c_str()) != 0) {
    written = std::unexpected(IoError::from_errno(errno));
  }
  if (!written) {
    ::unlink(temp_path.c_str());
    return written;
  }
  sync_dir(parts.directory);
  return {};
}

void sync_dir(const fs::path& directory) noexcept {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)full_sync(fd);
  ::close(fd);
}

void clean_temp_files(const fs::path& directory) noexcept {
  std::error_code error;
  // increment(error) rather than a range-for: a listing failure midway must not throw.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = utf8::lossy(entry.path().filename().native());
    if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) {
      ::unlink(entry.path().c_str());  // a directory of that name fails here and stays
    }
  }
}

}  // namespace ashvelins::fsutil
