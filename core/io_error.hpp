#pragma once

// A failed file operation: an operating-system error number or one of the core library's own
// failures. Its message is what user-facing errors embed.

#include <cstdint>
#include <string>

namespace ashvelins {

struct IoError {
  enum class Kind : std::uint8_t {
    Os,          // `os_error` says why (ENOENT, EACCES, ...)
    NoFileName,  // a path that names no file where a file was meant
  };
  Kind kind = Kind::Os;
  int os_error = 0;

  friend bool operator==(const IoError&, const IoError&) = default;
};

// "Permission denied (os error 13)", or "no file name".
[[nodiscard]] std::string message(const IoError& error);

}  // namespace ashvelins
