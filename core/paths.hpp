#pragma once

// Where the data directory is and what its files are called. Both programs use the same rule,
// so the native-messaging host finds the application's socket without configuration. Nothing
// is cached: every call reads the environment again.

#include <filesystem>

namespace ashvelins::paths {

// ASHVELINS_DATA_DIR exactly as given (even empty); else "Ashvelins" in the per-user data
// directory; else "Ashvelins" in the temporary directory when no home is known.
[[nodiscard]] std::filesystem::path data_dir();

[[nodiscard]] std::filesystem::path vault_path();
[[nodiscard]] std::filesystem::path settings_path();
[[nodiscard]] std::filesystem::path ipc_socket_path();

}  // namespace ashvelins::paths
