#include "base/fatal.hpp"

#include <unistd.h>

#include <cstdlib>

namespace ashvelins {

void fatal(std::string_view message) noexcept {
  // write(2) rather than iostreams: nothing here may allocate or lock.
  auto put = [](std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  };
  put(message);
  put("\n");
  std::abort();
}

}  // namespace ashvelins
