#include "core/platform.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace ashvelins::platform {

std::string_view name() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::optional<std::filesystem::path> executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
  raw.resize(raw.find('\0'));
  const std::filesystem::path link = raw;
#else
  // The kernel's link names the file that was executed; a name that no longer exists (the
  // link then ends in " (deleted)") fails to resolve below.
  const std::filesystem::path link = "/proc/self/exe";
#endif
  std::error_code error;
  auto resolved = std::filesystem::canonical(link, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace ashvelins::platform
