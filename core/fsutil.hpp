#pragma once

// Crash-safe file writes.
// atomic_write: a crash at any point leaves the target either wholly old or wholly new; at
//   worst a temporary file ".<name>.tmp-<16 hex>" stays beside it, which clean_temp_files
//   removes at the next start. Once it returns success the new contents are on stable storage.
// write_and_sync: writes a fresh file in place of the old one, so a crash may leave it partly
//   written; callers use it only for files they are prepared to find damaged (the vault's
//   ".new" sibling).
//
// Every file these functions create is the user's alone: mode 0600 whatever the umask, created
// exclusively (never through a file or link someone placed there first), and not inherited by
// child processes. Directories they create are 0700.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/bytes.hpp"
#include "core/io_error.hpp"

namespace ashvelins::fsutil {

// Removes whatever file is at `path`, creates it anew (0600), writes `bytes` and flushes them
// to stable storage.
[[nodiscard]] std::expected<void, IoError> write_and_sync(const std::filesystem::path& path,
                                                          ByteView bytes);

// Writes through a fresh temporary file in the target's directory, flushes it, renames it over
// the target and flushes the directory. Creates missing directories on the way (0700). On
// failure the target is untouched and no temporary file remains.
[[nodiscard]] std::expected<void, IoError> atomic_write(const std::filesystem::path& target,
                                                        ByteView bytes);

// Renames `from` over `to` in one step.
[[nodiscard]] std::expected<void, IoError> rename_file(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Flushes a directory after a rename; failures are ignored.
void sync_dir(const std::filesystem::path& directory) noexcept;

// Creates `directory` and its missing ancestors, each with mode 0700 and its name flushed to
// stable storage; existing ones are left as they are. Fails when a component exists and is not
// a directory.
[[nodiscard]] std::expected<void, IoError> create_private_directories(
    const std::filesystem::path& directory);

// Where a write to a path puts its directory entry: the folder, with its links and ".."
// resolved, and the file name, which is not followed (a write replaces a link there).
struct EntryPlace {
  std::filesystem::path directory;
  std::filesystem::path name;

  // Whether both lie in one folder that exists (a folder yet to be made is no other's).
  [[nodiscard]] bool shares_directory_with(const EntryPlace& other) const;
};

// Finds the entry that atomic_write (target) would replace, creating nothing: folders missing
// at the end of the path count as the fresh folders the write would make. Nothing for a
// target without a file name or a folder that cannot be resolved.
[[nodiscard]] std::optional<EntryPlace> resolve_entry(const std::filesystem::path& target);

// Whether writes to the two paths would replace the same directory entry.
[[nodiscard]] bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// A fresh temporary name for a file written in place of `name`: ".<name>.tmp-<16 hex>", which
// clean_temp_files removes should the writer die first.
[[nodiscard]] std::string temp_name(const std::filesystem::path& name);

// Removes the temporary files that interrupted atomic writes left in `directory`: every entry
// whose name starts with "." and contains ".tmp-". Failures are ignored.
void clean_temp_files(const std::filesystem::path& directory) noexcept;

namespace detail {

// Test seam: told of each step that decides what a crash leaves on disk, as it completes.
// `path` is the file written or flushed, the target of a rename, or the directory flushed.
enum class Event : std::uint8_t { write, sync_file, rename, sync_dir };
using EventObserver = void (*)(Event event, const std::filesystem::path& path);
inline thread_local EventObserver event_observer = nullptr;

}  // namespace detail
}  // namespace ashvelins::fsutil
