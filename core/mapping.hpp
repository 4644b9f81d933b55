#pragma once

// From spreadsheet rows and vault entries to credentials: the one form in which a login is
// listed, shown, copied and matched, whichever mode the application is in.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace ashvelins::vault {
struct VaultEntry;
}

namespace ashvelins::mapping {

// ---------------------------------------------------------------------------------------------
// Credentials (core/mapping_credential.cpp)
//
// A credential owns all of its texts, and every one of them lives in a wiping buffer: when a
// credential (or an extra on its own) is dropped, each text is zeroed over its whole
// capacity, and so is the element storage of its lists. Nothing here writes to disk.

// A further sheet column shown as an extra detail.
struct Extra {
  SecretString header;  // the column's heading, or its letter when the heading is empty
  SecretString value;   // the trimmed cell
};

using ExtraList = std::vector<Extra, WipingAllocator<Extra>>;

struct Credential {
  SecretString id;        // the vault entry's id, or the sheet row's id
  SecretString title;     // as stored, may be empty
  SecretList websites;    // as stored, in stored order
  SecretString username;  // as stored
  SecretString email;     // a sheet's e-mail column; empty for a vault entry
  SecretString password;  // as stored, never trimmed
  SecretString notes;     // as stored
  ExtraList extras;       // further sheet columns; empty for a vault entry
  std::size_t row = 0;    // 1-based sheet row; 0 for a vault entry

  Credential() = default;
  Credential(const Credential&) = default;
  Credential& operator=(const Credential&) = default;
  Credential(Credential&&) noexcept = default;
  Credential& operator=(Credential&&) noexcept = default;
  ~Credential();

  // The entry's texts; its created and modified times are not carried.
  [[nodiscard]] static Credential from_vault(const vault::VaultEntry& entry);

  // The trimmed username, or else the trimmed e-mail (either may be empty): a view into
  // this credential.
  [[nodiscard]] std::string_view login_name() const;

  // The trimmed title; else the Unicode host of the first website that parses as a site;
  // else "(no name)".
  [[nodiscard]] SecretString display_title() const;
};

// Splits one spreadsheet cell into websites: white space, "," and ";" separate; empty pieces
// are dropped; nothing is lower-cased, parsed or checked.
[[nodiscard]] SecretList split_websites(std::string_view cell);

}  // namespace ashvelins::mapping
