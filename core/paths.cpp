#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace ashvelins::paths {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return std::nullopt;
}

// The platform's per-user data directory: "Library/Application Support" in the home on
// macOS; $XDG_DATA_HOME (when absolute) or ~/.local/share on Linux.
std::optional<std::filesystem::path> user_data_dir() {
#if defined(__APPLE__)
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
#endif
}

std::filesystem::path temp_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* configured = std::getenv("ASHVELINS_DATA_DIR")) return configured;
  if (auto base = user_data_dir()) return *base / "Ashvelins";
  return temp_dir() / "Ashvelins";
}

std::filesystem::path vault_path() { return data_dir() / "vault.ashvelins"; }
std::filesystem::path settings_path() { return data_dir() / "settings.json"; }
std::filesystem::path ipc_socket_path() { return data_dir() / "av.sock"; }

}  // namespace ashvelins::paths
