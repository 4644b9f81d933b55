#pragma once

// Open data put straight into a Core's state: workbook credentials as spreadsheet mode would
// hold them, and one cheap vault shared by a test program.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/fatal.hpp"
#include "core/mapping.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/tests/support/core_fixture.hpp"

namespace ashvelins::testing {

inline mapping::Credential credential(std::string_view id, std::string_view title,
                                      std::initializer_list<std::string_view> websites = {},
                                      std::string_view username = "",
                                      std::string_view password = "") {
  mapping::Credential made;
  made.id = SecretString(id);
  made.title = SecretString(title);
  for (std::string_view website : websites) made.websites.emplace_back(website);
  made.username = SecretString(username);
  made.password = SecretString(password);
  return made;
}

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

}  // namespace ashvelins::testing
