// Extracting a verified package beside the installation and swapping it in.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "update/internal.hpp"
#include "update/package.hpp"

namespace ashvelins::update {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;
using detail::file_system_error;

// Owners for libarchive's reader and disk writer, so every early return frees them.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// An entry's name as a path inside the folder: components joined by "/", "." and empty
// components dropped; "" for the folder itself. Absent when the name is absolute or climbs
// with "..".
std::optional<std::vector<std::string_view>> inside_components(std::string_view name) {
  // An empty name, or one starting with '/', is refused at once. For example, "./a//b/" gives
  // {"a", "b"} and "." gives an empty list. "a/../b" is refused even though it would stay inside,
  // because ".." is rejected wherever it appears.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string_view> components;
  while (!name.empty()) {
    const std::size_t end = name.find('/');
    const std::string_view component = name.substr(0, end);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(component);
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return components;
}

// Joins with single slashes; an empty list gives "".
std::string joined(const std::vector<std::string_view>& components) {
  std::string path;
  for (std::string_view component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

// A relative link target read from the link's own folder must not climb above the root.
bool link_stays_inside(const std::vector<std::string_view>& link_components,
                       std::string_view target) {
  // `depth` starts at the number of folders that hold the link inside the root, and each component
  // moves it down or up. A link "a/l" starts at depth 1: the target "../x" reaches 0 and is
  // accepted, while "../../x" would go below 0 and is refused. The caller passes a non-empty
  // component list, which keeps the subtraction from wrapping.
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = link_components.size() - 1;
  while (!target.empty()) {
    const std::size_t end = target.find('/');
    const std::string_view component = target.substr(0, end);
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (end == std::string_view::npos) break;
    target.remove_prefix(end + 1);
  }
  return true;
}

bool is_inside(const fs::path& path, const fs::path& root) {
  // Compares path elements, not characters, so /opt/app2 does not count as inside /opt/app; the
  // path is inside when every element of root matches its start.
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// Links that each looked harmless can still lead out together ("a" -> ".", "b" -> "a/..").
// Once everything is in place, every link is resolved for real.
std::expected<void, UpdateError> check_links_resolve_inside(const fs::path& root) {
  std::error_code error;
  // The iterator does not enter linked folders, so each link is seen once, as a link, and
  // weakly_canonical then follows it through any further links on the way.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), error);
    // A link that cannot be resolved is refused just like one that leads out.
    if (error || !is_inside(resolved, root)) {
      return std::unexpected(UpdateError{
          Kind::ArchiveUnsafe,
          it->path().lexically_relative(root).native() + " does not resolve inside the folder"});
    }
  }
  // An error while walking the tree, rather than a bad link, is reported as a file-system failure.
  if (error)
    return std::unexpected(file_system_error("cannot check the staged files", error.value()));
  return {};
}

// Uses libarchive's own text when it has one, otherwise the given fallback.
UpdateError archive_error(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return UpdateError{Kind::ArchiveInvalid, text != nullptr ? text : fallback};
}

std::expected<void, UpdateError> copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Blocks carry their offsets, which lets the writer keep the holes of sparse files; warnings
    // are accepted, and only results below ARCHIVE_WARN stop the copy.
    const int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) return {};
    if (result < ARCHIVE_WARN) return std::unexpected(archive_error(reader, "cannot read"));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(archive_error(writer, "cannot write"));
    }
  }
}

std::expected<void, UpdateError> extract(int fd, const fs::path& staging) {
  // The package descriptor is read from its start, whatever position earlier writes left it at.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return std::unexpected(file_system_error("cannot read the package", errno));
  }
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected(UpdateError{Kind::ArchiveInvalid, "no memory"});
  // Only tar, plain or gzip-compressed, is read; any other format fails at open or on the first
  // header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The names are checked below before the staging folder is put in front of them, which
  // makes them absolute; libarchive's own checks stay on as a second line.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // Reads the descriptor in blocks of 1 MiB.
  if (archive_read_open_fd(reader.get(), fd, std::size_t{1} << 20) != ARCHIVE_OK) {
    return std::unexpected(archive_error(reader.get(), "cannot open"));
  }

  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return std::unexpected(archive_error(reader.get(), "cannot read"));

    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) {
      return std::unexpected(UpdateError{Kind::ArchiveInvalid, "an entry without a name"});
    }
    const auto components = inside_components(raw_name);
    // An absolute name, or one containing "..", stops the whole installation rather than skipping
    // the entry.
    if (!components) return std::unexpected(UpdateError{Kind::ArchiveUnsafe, raw_name});
    if (components->empty()) continue;  // the folder itself: it keeps the installation's mode

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    // A hard link's target must name an entry inside the folder other than the folder itself; it
    // is rewritten to the same absolute staging path that its target entry receives.
    if (hardlink != nullptr) {
      const auto target = inside_components(hardlink);
      if (!target || target->empty()) {
        return std::unexpected(
            UpdateError{Kind::ArchiveUnsafe, std::string(raw_name) + " -> " + hardlink});
      }
      archive_entry_set_hardlink(entry, (staging / joined(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*components, target)) {
        return std::unexpected(
            UpdateError{Kind::ArchiveUnsafe,
                        std::string(raw_name) + " -> " + (target != nullptr ? target : "")});
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(
          UpdateError{Kind::ArchiveInvalid, std::string("unsupported entry ") + raw_name});
    }
    // Only the permission bits are kept, which drops the set-user-ID, set-group-ID and sticky
    // bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    // The checked relative name is placed under the staging folder, so the writer never sees the
    // raw name.
    archive_entry_set_pathname(entry, (staging / joined(*components)).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected(archive_error(writer.get(), "cannot write"));
    }
    // A hard link has no data of its own; for any other entry with content, the data follows the
    // header.
    if (archive_entry_size(entry) > 0 && hardlink == nullptr) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected(archive_error(writer.get(), "cannot write"));
    }
  }
  // Closing the writer completes the extraction before the links are resolved.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return std::unexpected(archive_error(writer.get(), "cannot finish"));
  }
  return check_links_resolve_inside(staging);
}

std::expected<void, UpdateError> check_program(const fs::path& staging, const fs::path& program) {
  struct stat status {};
  // lstat is used instead of stat, so a link named like the program is refused; the program must
  // be a regular file its owner can execute.
  if (::lstat((staging / program).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & S_IXUSR) == 0) {
    return std::unexpected(UpdateError{Kind::ProgramMissing, program.native()});
  }
  return {};
}

// Staging folders left by interrupted earlier runs share this prefix; failures to list or remove
// them are ignored.
void remove_leftovers(const fs::path& parent, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (entry.path().filename().native().starts_with(prefix)) {
      static_cast<void>(detail::remove_tree(entry.path()));
    }
  }
}

void sync_directory(const fs::path& directory) {
  // Flushes the folder's own entries; nothing is reported when it cannot be opened or flushed.
  const ashvelins::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) static_cast<void>(::fsync(fd.get()));
}

// Everything up to the swap; on failure the caller removes the staging folder.
std::expected<void, UpdateError> stage(int package_fd, const fs::path& staging,
                                       const fs::path& program, mode_t mode) {
  if (auto extracted = extract(package_fd, staging); !extracted) return extracted;
  if (auto present = check_program(staging, program); !present) return present;
  // The staging folder takes the installation's permission bits, because mkdtemp created it
  // readable only by its owner.
  if (::chmod(staging.c_str(), mode) != 0) {
    return std::unexpected(file_system_error("cannot prepare the new installation", errno));
  }
  const ashvelins::UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(file_system_error("cannot prepare the new installation", errno));
  }
  // Everything is flushed before the swap, so the folder swapped in has its contents on disk.
  if (const int error = detail::sync_tree(fd.get()); error != 0) {
    return std::unexpected(file_system_error("cannot flush the new installation", error));
  }
  return {};
}

}  // namespace

std::expected<void, UpdateError> install_package(VerifiedPackage&& package,
                                                 const fs::path& installation,
                                                 const fs::path& program) {
  // The program must be a relative path that stays inside the installation and names more than the
  // folder itself.
  const auto program_parts = inside_components(program.native());
  if (!installation.is_absolute() || !program_parts || program_parts->empty()) {
    return std::unexpected(UpdateError{Kind::InvalidInstallation, installation.native()});
  }
  std::error_code error;
  // A link to the installation folder: the folder it names is the one replaced.
  const fs::path target = fs::canonical(installation, error);
  // The resolved path must exist, be a folder, and not be the file-system root.
  if (error || !fs::is_directory(target, error) || target == target.root_path()) {
    return std::unexpected(UpdateError{Kind::InvalidInstallation, installation.native()});
  }
  struct stat status {};
  // Its mode is copied onto the new installation below.
  if (::stat(target.c_str(), &status) != 0) {
    return std::unexpected(file_system_error("cannot read " + target.native(), errno));
  }
  const fs::path parent = target.parent_path();
  // The staging folder is hidden, sits in the same parent as the target and is named after it: for
  // /opt/app it is ".app.update-staging-" followed by the six characters mkdtemp fills in.
  const std::string prefix = "." + target.filename().native() + ".update-staging-";
  remove_leftovers(parent, prefix);

  std::string staging_name = (parent / (prefix + "XXXXXX")).native();
  if (::mkdtemp(staging_name.data()) == nullptr) {
    return std::unexpected(
        file_system_error("cannot create a staging folder in " + parent.native(), errno));
  }
  const fs::path staging = staging_name;
  const mode_t mode = status.st_mode & 0777;
  // Any failure before the swap leaves the installation untouched and removes the partly filled
  // staging folder.
  if (auto staged = stage(package.package_.fd(), staging, joined(*program_parts), mode); !staged) {
    static_cast<void>(detail::remove_tree(staging));
    return staged;
  }
  // A nonzero result is passed on as the error number; on failure the new files are discarded.
  if (const int swap_error = detail::exchange_paths(staging, target); swap_error != 0) {
    static_cast<void>(detail::remove_tree(staging));
    return std::unexpected(file_system_error("cannot swap in the new installation", swap_error));
  }
  // Flushes the parent so that the swapped names are on disk.
  sync_directory(parent);
  // The old installation now sits under the staging name; a failure here leaves it for the
  // next installation to remove.
  static_cast<void>(detail::remove_tree(staging));
  return {};
}

}  // namespace ashvelins::update
