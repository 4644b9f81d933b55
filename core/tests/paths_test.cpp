/*
 * Checks how paths derives the data directory and the vault, settings and socket files from
 * ASHVELINS_DATA_DIR, falling back to XDG_DATA_HOME and then HOME, with variables set through
 * ScopedEnv objects declared in nested scopes.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace ashvelins {
namespace {

using testing::ScopedEnv;

TEST(Paths, TheEnvironmentVariableIsUsedExactlyAsGiven) {
  ScopedEnv data("ASHVELINS_DATA_DIR", "/tmp/x");
  EXPECT_EQ(paths::data_dir(), "/tmp/x");
  EXPECT_EQ(paths::vault_path(), "/tmp/x/vault.ashvelins");
  EXPECT_EQ(paths::settings_path(), "/tmp/x/settings.json");
  EXPECT_EQ(paths::ipc_socket_path(), "/tmp/x/av.sock");

  // A second ScopedEnv on the same variable takes over while both are alive, and its value is used
  // verbatim, leading tilde included.
  ScopedEnv tilde("ASHVELINS_DATA_DIR", "~/vaults");
  EXPECT_EQ(paths::data_dir(), "~/vaults");  // no expansion
}

TEST(Paths, AnEmptyVariableNamesFilesRelativeToTheWorkingDirectory) {
  ScopedEnv data("ASHVELINS_DATA_DIR", "");
  // An empty directory yields bare file names, so no separator is put in front of them.
  EXPECT_EQ(paths::vault_path(), "vault.ashvelins");
  EXPECT_EQ(paths::ipc_socket_path(), "av.sock");
}

TEST(Paths, DefaultsToThePerUserDataDirectory) {
  ScopedEnv data("ASHVELINS_DATA_DIR", std::nullopt);
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(paths::data_dir(), "/home/someone/.local/share/Ashvelins");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/me");
    EXPECT_EQ(paths::vault_path(), "/data/me/Ashvelins/vault.ashvelins");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");  // only an absolute value counts
    // A relative XDG_DATA_HOME falls back to HOME plus .local/share, exactly as when the variable
    // is unset.
    EXPECT_EQ(paths::data_dir(), "/home/someone/.local/share/Ashvelins");
  }
}

TEST(Paths, ReadsTheEnvironmentAgainOnEveryCall) {
  ScopedEnv first("ASHVELINS_DATA_DIR", "/one");
  EXPECT_EQ(paths::data_dir(), "/one");
  ScopedEnv second("ASHVELINS_DATA_DIR", "/two");
  EXPECT_EQ(paths::data_dir(), "/two");
}

}  // namespace
}  // namespace ashvelins
