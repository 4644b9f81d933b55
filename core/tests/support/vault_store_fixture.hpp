#pragma once

// A temporary directory with a vault store in it, and one cheap vault (made once per program)
// that writes files with any list of titles.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "base/fatal.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::testing {

inline vault::UnlockedVault& shared_vault() {
  static std::optional<vault::UnlockedVault> vault = [] {
    auto created = vault::UnlockedVault::create(vault_password, vault::cheapest_kdf_params);
    if (!created) fatal("could not create the test vault");
    return std::optional<vault::UnlockedVault>(std::move(*created));
  }();
  return *vault;
}

inline void set_titles(vault::UnlockedVault& vault, std::initializer_list<const char*> names) {
  vault.data.entries.clear();
  int id = 0;
  for (const char* name : names)
    vault.data.entries.push_back(vault_entry(std::to_string(++id), name));
}

// A vault file (password vault_password) holding entries with these titles.
inline std::string vault_text(std::initializer_list<const char*> names) {
  set_titles(shared_vault(), names);
  const auto bytes = shared_vault().to_bytes();
  if (!bytes) fatal("could not write the test vault");
  return std::string(as_text(*bytes));
}

// A file that parses but whose payload fails authentication.
inline std::string damaged_text() {
  auto parsed = vault::parse_file(as_bytes(vault_text({"damaged"})));
  parsed->payload_ciphertext[0] ^= 1;
  const Bytes bytes =
      vault::detail::write_file(parsed->header, parsed->payload_nonce, parsed->payload_ciphertext);
  return std::string(as_text(bytes));
}

class VaultStoreTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file(std::string_view name) const { return dir_ / name; }
  void put(std::string_view name, std::string_view contents) const {
    write_file(file(name), contents);
  }
  [[nodiscard]] std::string contents(std::string_view name) const { return read_file(file(name)); }

  // The titles unlock finds, with " (recovered from new|previous)" when it recovered, or the
  // error message.
  [[nodiscard]] std::string unlock_outcome(std::string_view password = vault_password) const {
    const auto unlocked = store_.unlock(password);
    if (!unlocked) return message(unlocked.error());
    std::string result = titles(unlocked->vault.data);
    if (unlocked->recovered == vault::RecoveredFrom::New) result += " (recovered from new)";
    if (unlocked->recovered == vault::RecoveredFrom::Previous)
      result += " (recovered from previous)";
    return result;
  }

  TempDir dir_;
  vault::VaultStore store_{dir_ / "vault.ashvelins"};
};

}  // namespace ashvelins::testing
