/*
 * Reads a regular file whole, up to a byte limit, together with its modification time. The size is
 * checked twice: from the metadata before the file is opened, and against the bytes actually read,
 * so a file that grew in between is still refused. Failures carry the OS error number, while a
 * size refusal carries 0.
 */
#include "core/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/platform.hpp"
#include "base/unique_fd.hpp"

namespace ashvelins::whole_file {
namespace {

std::unexpected<ReadError> os_error(int code) {
  return std::unexpected(ReadError{ReadError::Kind::Io, code});
}
std::unexpected<ReadError> too_large() {
  return std::unexpected(ReadError{ReadError::Kind::TooLarge, 0});
}

}  // namespace

std::expected<Contents, ReadError> read(const std::filesystem::path& path, std::uint64_t limit) {
  struct stat info {};
  // A stat failure keeps errno in the result, so a missing file comes back as Io with ENOENT,
  // which callers test for.
  if (::stat(path.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        ReadError{ReadError::Kind::NotRegularFile, S_ISDIR(info.st_mode) ? EISDIR : EINVAL});
  }
  const auto metadata_size = static_cast<std::uint64_t>(info.st_size);
  if (metadata_size > limit) return too_large();

  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_error(errno);

  // One byte beyond the expected size lets the read see the end without growing the buffer;
  // a file that grew since the metadata is read up to one byte over the limit.
  constexpr std::uint64_t largest = std::numeric_limits<std::size_t>::max();
  const auto cap = static_cast<std::size_t>(limit < largest ? limit + 1 : largest);
  Contents result;
  std::size_t used = 0;
  // Example: a limit of 100 and a 10-byte file give an 11-byte buffer; the reads return 10 and
  // then 0 at the end, and the buffer shrinks to 10.
  result.bytes.resize(static_cast<std::size_t>(metadata_size) + 1);
  while (true) {
    if (used == result.bytes.size()) {
      if (used >= cap) break;
      result.bytes.resize(used > cap / 2 ? cap : std::max<std::size_t>(used * 2, 4096));
    }
    const ssize_t count =
        ::read(file.get(), result.bytes.data() + used, result.bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);  // SecretBuffer wipes on release
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  if (used > limit) return too_large();
  result.bytes.resize(used);
  // A negative time from the platform leaves modified unset.
  if (const auto seconds = platform::modification_seconds(info); seconds >= 0)
    result.modified = static_cast<std::uint64_t>(seconds);
  return result;
}

}  // namespace ashvelins::whole_file
