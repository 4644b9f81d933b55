#pragma once

// A failed file operation: either an operating-system error number or one of the core
// library's own fixed texts. Its message is what user-facing errors embed.

#include <string>

namespace ashvelins {

class IoError {
 public:
  static IoError from_errno(int code) noexcept { return IoError(code, nullptr); }
  // `text` must be a string literal: errors are copied freely and never own their text.
  static IoError from_text(const char* text) noexcept { return IoError(0, text); }

  [[nodiscard]] int os_error() const noexcept { return code_; }
  // "Permission denied (os error 13)", or the fixed text.
  friend std::string message(const IoError& error);
  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(int code, const char* text) noexcept : code_(code), text_(text) {}

  int code_;
  const char* text_;
};

}  // namespace ashvelins
