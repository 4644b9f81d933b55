#pragma once

// The vault: file format, keys and encryption, and the crash-safe store.

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/secret.hpp"

namespace ashvelins::vault {

// One saved login. Every text is wiped when the entry (or a copy of it) is dropped.
struct VaultEntry {
  SecretString id;
  SecretString title;
  SecretList websites;
  SecretString username;
  SecretString password;
  SecretString notes;
  SecretString created;   // RFC 3339 UTC, whole seconds, "Z"
  SecretString modified;  // same form
};

// The decrypted payload.
struct VaultData {
  std::vector<VaultEntry, WipingAllocator<VaultEntry>> entries;
  SecretString saved;  // set when the vault is written
};

using clock::now_rfc3339;

}  // namespace ashvelins::vault
