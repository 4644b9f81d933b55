#pragma once

// Crash-safe file writes.
// atomic_write: a crash at any point leaves the target either wholly old or wholly new; at
//   worst a temporary file ".<name>.tmp-<16 hex>" stays beside it, which clean_temp_files
//   removes at the next start. Once it returns success the new contents are on stable storage.
// write_and_sync: writes in place, so a crash may leave the file partly written; callers use
//   it only for files they are prepared to find damaged (the vault's ".new" sibling).

#include <expected>
#include <filesystem>

#include "core/bytes.hpp"
#include "core/io_error.hpp"

namespace ashvelins::fsutil {

// Creates or truncates `path` (mode 0666 less the umask), writes `bytes` and flushes them to
// stable storage.
[[nodiscard]] std::expected<void, IoError> write_and_sync(const std::filesystem::path& path,
                                                          ByteView bytes);

// Writes through a temporary file in the target's directory, flushes it, renames it over the
// target and flushes the directory. Creates missing directories on the way. On failure the
// target is untouched and no temporary file remains.
[[nodiscard]] std::expected<void, IoError> atomic_write(const std::filesystem::path& target,
                                                        ByteView bytes);

// Flushes a directory after a rename; failures are ignored.
void sync_dir(const std::filesystem::path& directory) noexcept;

// Removes the temporary files that interrupted atomic writes left in `directory`: every entry
// whose name starts with "." and contains ".tmp-". Failures are ignored.
void clean_temp_files(const std::filesystem::path& directory) noexcept;

// Flushes an open file descriptor to stable storage: F_FULLFSYNC on macOS, fsync elsewhere.
[[nodiscard]] bool full_sync(int fd) noexcept;

}  // namespace ashvelins::fsutil
