#include "core/io_error.hpp"

#include <cstring>

namespace ashvelins {

std::string message(const IoError& error) {
  switch (error.kind) {
    case IoError::Kind::NoFileName:
      return "no file name";
    case IoError::Kind::Os:
      break;
  }
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* description = ::strerror_r(error.os_error, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error.os_error) + ")";
}

}  // namespace ashvelins
