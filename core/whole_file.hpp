#pragma once

// Reading a file whole into memory: one pass into a buffer reserved at the file's size, held
// to a limit that also stops a file growing while it is read. The buffer wipes itself when
// released, so the contents may be secret.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/secret.hpp"

namespace ashvelins::whole_file {

struct Contents {
  SecretBuffer bytes;
  std::optional<std::uint64_t> modified;  // whole seconds since 1970; absent before 1970
};

// Why a file could not be read; each caller words it in its own message.
struct ReadError {
  enum class Kind : std::uint8_t {
    Io,              // `os_error` says why (ENOENT, EACCES, ...)
    NotRegularFile,  // a folder, device, socket or pipe; `os_error` is EISDIR for a folder
    TooLarge,        // more than the limit, by its size or by what was read
  };
  Kind kind;
  int os_error = 0;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// The file at `path` (symbolic links followed), at most `limit` bytes; exactly `limit` is
// accepted.
[[nodiscard]] std::expected<Contents, ReadError> read(const std::filesystem::path& path,
                                                      std::uint64_t limit);

}  // namespace ashvelins::whole_file
