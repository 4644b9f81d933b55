#pragma once

// Logins built from their texts: vault entries as a vault holds them, credentials as a
// spreadsheet's rows give them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/secret.hpp"
#include "core/mapping.hpp"
#include "core/vault.hpp"

namespace ashvelins::testing {

// A login of either kind with the given texts. A vault entry is created and modified at one
// fixed time; a credential has no sheet row, e-mail or extra columns.
template <class Login>
[[nodiscard]] Login login_of(std::string_view id, std::string_view title,
                             std::initializer_list<std::string_view> websites = {},
                             std::string_view username = "", std::string_view password = "",
                             std::string_view notes = "") {
  Login made;
  made.id = SecretString(id);
  made.title = SecretString(title);
  for (std::string_view website : websites) made.websites.emplace_back(website);
  made.username = SecretString(username);
  made.password = SecretString(password);
  made.notes = SecretString(notes);
  if constexpr (std::is_same_v<Login, vault::VaultEntry>) {
    made.created = SecretString("2026-01-02T03:04:05Z");
    made.modified = made.created;
  }
  return made;
}

[[nodiscard]] inline vault::VaultEntry vault_entry(
    std::string_view id, std::string_view title,
    std::initializer_list<std::string_view> websites = {}, std::string_view username = "",
    std::string_view password = "", std::string_view notes = "") {
  return login_of<vault::VaultEntry>(id, title, websites, username, password, notes);
}

[[nodiscard]] inline mapping::Credential credential(
    std::string_view id, std::string_view title,
    std::initializer_list<std::string_view> websites = {}, std::string_view username = "",
    std::string_view password = "", std::string_view notes = "") {
  return login_of<mapping::Credential>(id, title, websites, username, password, notes);
}

// Login i of a large set, saved for `website`: the id "v-<i>", the title "Login <i>", the
// username "user<i>@example.com" and a password of its own.
template <class Login>
[[nodiscard]] Login numbered_login(int i, std::string_view website) {
  const std::string n = std::to_string(i);
  return login_of<Login>("v-" + n, "Login " + n, {website}, "user" + n + "@example.com",
                         "correct horse battery staple " + n);
}

}  // namespace ashvelins::testing
