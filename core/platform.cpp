#include "core/platform.hpp"

namespace ashvelins::platform {

std::string_view name() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

}  // namespace ashvelins::platform
