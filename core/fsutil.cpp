#include "core/fsutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "base/unique_fd.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"

namespace ashvelins::fsutil {
namespace {

namespace fs = std::filesystem;

// Fresh temporary names tried before a write gives up: a clash needs someone to have guessed
// 64 random bits, so a second try is already the rare case.
constexpr int temp_name_attempts = 8;

void observe(detail::Event event, const fs::path& path) {
  if (detail::event_observer != nullptr) detail::event_observer(event, path);
}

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

// Creates `path`, which must not exist (not even as a link), readable and writable by the user
// alone, writes `bytes` and flushes them.
std::expected<void, IoError> write_new_file(const fs::path& path, ByteView bytes) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(IoError{IoError::Kind::Os, errno});
  const int fd = file.get();
  std::optional<IoError> failure;
  // The umask may have taken bits away (even the user's own write bit): set the mode itself.
  if (::fchmod(fd, 0600) != 0) failure = IoError{IoError::Kind::Os, errno};
  while (!failure && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = IoError{IoError::Kind::Os, errno};
      break;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (!failure) observe(detail::Event::write, path);
  if (!failure && !platform::full_sync(fd)) failure = IoError{IoError::Kind::Os, errno};
  if (!failure) observe(detail::Event::sync_file, path);
  if (failure) return std::unexpected(*failure);
  return {};
}

bool is_a_directory(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Gives a directory just made the mode 0700, whatever the umask left of it (even nothing), and
// never through a link put in its place since.
std::expected<void, IoError> make_private(const fs::path& directory) {
  if (::fchmodat(AT_FDCWD, directory.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
  return {};
}

}  // namespace

std::string temp_name(const fs::path& name) {
  std::uint64_t value = random::next_u64();
  std::string suffix(16, '0');
  for (std::size_t i = suffix.size(); i-- > 0; value >>= 4) suffix[i] = hex::digit(value & 0xF);
  return "." + utf8::lossy(name.native()) + ".tmp-" + suffix;
}

std::expected<void, IoError> write_and_sync(const fs::path& path, ByteView bytes) {
  // Removing first means the file is always created here, with our mode, and that a link
  // left at this name is replaced rather than written through.
  ::unlink(path.c_str());
  return write_new_file(path, bytes);
}

std::expected<void, IoError> atomic_write(const fs::path& target, ByteView bytes) {
  const TargetParts parts = split_target(target);
  if (auto created = create_private_directories(parts.directory); !created) return created;
  if (!parts.name) return std::unexpected(IoError{IoError::Kind::NoFileName});

  for (int attempt = 1;; ++attempt) {
    const fs::path temp_path = parts.directory / temp_name(*parts.name);
    auto written = write_new_file(temp_path, bytes);
    if (!written && written.error().os_error == EEXIST) {
      if (attempt < temp_name_attempts) continue;  // not ours: leave it, take another name
      return written;
    }
    if (written) written = rename_file(temp_path, target);
    if (!written) {
      ::unlink(temp_path.c_str());
      return written;
    }
    sync_dir(parts.directory);
    return {};
  }
}

std::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(IoError{IoError::Kind::Os, errno});
  observe(detail::Event::rename, to);
  return {};
}

void sync_dir(const fs::path& directory) noexcept {
  const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  if (platform::full_sync(folder.get())) observe(detail::Event::sync_dir, directory);
}

std::expected<void, IoError> create_private_directories(const fs::path& directory) {
  if (directory.empty() || is_a_directory(directory)) return {};
  fs::path prefix;
  for (const fs::path& part : directory) {
    prefix /= part;
    if (part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      if (auto made = make_private(prefix); !made) return made;
      // The new folder's name survives a power cut only once its parent is flushed.
      const fs::path parent = prefix.parent_path();
      sync_dir(parent.empty() ? fs::path(".") : parent);
      continue;
    }
    if (errno != EEXIST) return std::unexpected(IoError{IoError::Kind::Os, errno});
    if (!is_a_directory(prefix)) return std::unexpected(IoError{IoError::Kind::Os, ENOTDIR});
  }
  return {};
}

bool EntryPlace::shares_directory_with(const EntryPlace& other) const {
  struct stat mine {};
  struct stat theirs {};
  return ::stat(directory.c_str(), &mine) == 0 && ::stat(other.directory.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::optional<EntryPlace> resolve_entry(const fs::path& target) {
  // Resolving as split_target reads the path, so that the name is the one a write would use.
  const TargetParts parts = split_target(target);
  if (!parts.name) return std::nullopt;
  std::error_code error;
  fs::path directory = fs::absolute(parts.directory, error);
  // Each round resolves the links of the part that exists and reads the rest lexically, as
  // fresh folders would be; a link that the lexical reading brings into the part that exists
  // takes another round.
  for (int round = 0; !error && round < 40; ++round) {
    fs::path resolved = fs::weakly_canonical(directory, error);
    if (error) break;
    if (resolved == directory) return EntryPlace{std::move(directory), *parts.name};
    directory = std::move(resolved);
  }
  return std::nullopt;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  const auto first = resolve_entry(a);
  const auto second = resolve_entry(b);
  return first && second && first->name == second->name && first->shares_directory_with(*second);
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
