/*
 * Derives every file path from data_dir, recomputed on each call: the environment variable, else
 * the per-user data directory, else the temporary directory.
 */
#include "core/paths.hpp"

#include <cstdlib>

#include "base/platform.hpp"

namespace ashvelins::paths {
namespace {

std::filesystem::path temp_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  // A failed lookup falls back to "/tmp" rather than an error, so data_dir always yields a path.
  return error ? std::filesystem::path("/tmp") : dir;
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* configured = std::getenv("ASHVELINS_DATA_DIR")) return configured;
  if (auto base = platform::user_data_dir()) return *base / "Ashvelins";
  return temp_dir() / "Ashvelins";
}

std::filesystem::path vault_path() { return data_dir() / "vault.ashvelins"; }
std::filesystem::path settings_path() { return data_dir() / "settings.json"; }
std::filesystem::path ipc_socket_path() { return data_dir() / "av.sock"; }

}  // namespace ashvelins::paths
