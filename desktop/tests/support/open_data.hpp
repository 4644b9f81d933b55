#pragma once

// Open data put straight into a Core's state: workbook credentials as spreadsheet mode would
// hold them, one cheap vault shared by a test program, and the settings that open either.
// Without GoogleTest, so that the bridge test application, the benchmarks and the fuzz
// targets use it too.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "core/mapping.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "test_support/entries.hpp"

namespace ashvelins::testing {

// The master password wherever the password itself does not matter.
inline constexpr std::string_view master_password = "correct horse battery staple";

inline desktop::OpenWorkbook workbook(std::vector<mapping::Credential> credentials,
                                      bool encrypted = false) {
  desktop::OpenWorkbook open;
  open.fingerprint = std::string(64, 'a');
  open.size = 1234;
  open.credentials = std::move(credentials);
  open.loaded_at = "2026-12-16T10:00:00Z";
  if (encrypted) open.password = SecretString("workbook password");
  open.encrypted = encrypted;
  return open;
}

// A new, empty vault at the cheapest costs (nothing is written).
inline vault::UnlockedVault empty_vault() {
  auto created = vault::UnlockedVault::create(master_password, vault::cheapest_kdf_params);
  if (!created) fatal("could not create a test vault");
  return std::move(*created);
}

inline desktop::ExcelSource excel_source(bool encrypted) {
  return desktop::ExcelSource{"/data/Logins.xlsx", mapping::SheetMapping{"Sheet1", 0, {}},
                              encrypted};
}

// Set up, in spreadsheet mode, with a plain workbook of these credentials open.
inline void open_workbook(desktop::CoreState& state, std::vector<mapping::Credential> credentials) {
  state.settings.onboarded = true;
  state.settings.mode = desktop::Mode::excel;
  state.settings.excel = excel_source(false);
  state.open = workbook(std::move(credentials));
}

// Set up, in vault mode, with this vault open.
inline void open_vault(desktop::CoreState& state, vault::UnlockedVault vault) {
  state.settings.onboarded = true;
  state.settings.mode = desktop::Mode::vault;
  state.open = desktop::OpenVault(std::move(vault));
}

}  // namespace ashvelins::testing
