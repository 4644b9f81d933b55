#pragma once

// The records of the login list, the detail view and the page's form of a login to save.
// Passwords never appear in a row or a view: the page asks for one separately.

#include <cstdint>
#include <optional>
#include <span>

#include "core/mapping.hpp"
#include "core/secret.hpp"

namespace ashvelins::desktop {

// One line of the list.
struct EntryRow {
  SecretString id;
  SecretString title;     // the display title
  SecretString site;      // first_site_host of the websites
  SecretString username;  // the login name (a vault entry's username as stored)
  bool has_password = false;
};

// One login in detail.
struct EntryView {
  SecretString id;
  SecretString title;         // the display title
  SecretList websites;        // as stored
  SecretList web_hosts;       // the Unicode host of each website that parses as a site
  SecretString username;      // as stored
  SecretString email;         // as stored; empty for a vault entry
  SecretString notes;         // as stored
  mapping::ExtraList extras;  // empty for a vault entry
  std::uint64_t row = 0;      // 1-based sheet row; 0 for a vault entry
  bool has_password = false;
  bool editable = false;  // a vault is open
};

// A login as the page sends it to be saved; no id means a new login.
struct EntryInput {
  std::optional<SecretString> id;
  SecretString title;
  SecretList websites;
  SecretString username;
  SecretString password;
  SecretString notes;
};

// Compact JSON, members in the order above.
[[nodiscard]] SecretString to_json(std::span<const EntryRow> rows);
[[nodiscard]] SecretString to_json(const EntryView& view);

}  // namespace ashvelins::desktop
