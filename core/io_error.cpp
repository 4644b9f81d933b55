#include "core/io_error.hpp"

#include <cstring>

namespace ashvelins {

std::string message(const IoError& error) {
  if (error.text_ != nullptr) return error.text_;
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* description = ::strerror_r(error.code_, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error.code_) + ")";
}

}  // namespace ashvelins
