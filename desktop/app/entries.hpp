#pragma once

// The records of the login list, the detail view and the page's form of a login to save.
// Passwords never appear in a row or a view: the page asks for one separately.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/mapping.hpp"
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {

// One line of the list: views into the EntryList that holds it.
struct EntryRow {
  std::string_view id;
  std::string_view title;     // the display title
  std::string_view site;      // first_site_host of the websites
  std::string_view username;  // the login name (a vault entry's username as stored)
  bool has_password = false;
};

// The lines of one list. Their texts share one wiping buffer that the list owns, so a list
// of 50,000 logins is two allocations, not 200,000; moving the list keeps the rows valid.
class EntryList {
 public:
  EntryList() = default;
  EntryList(EntryList&&) noexcept = default;
  EntryList& operator=(EntryList&&) noexcept = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  [[nodiscard]] auto begin() const noexcept { return rows_.begin(); }
  [[nodiscard]] auto end() const noexcept { return rows_.end(); }
  [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
  [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }
  [[nodiscard]] const EntryRow& operator[](std::size_t index) const { return rows_[index]; }

 private:
  friend class EntryIndex;
  SecretString texts_;
  std::vector<EntryRow> rows_;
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
[[nodiscard]] Result<SecretString> to_json(const EntryList& rows);
[[nodiscard]] Result<SecretString> to_json(const EntryView& view);

}  // namespace ashvelins::desktop
