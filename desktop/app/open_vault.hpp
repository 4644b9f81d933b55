#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/secret.hpp"
#include "core/mapping.hpp"
#include "core/vault.hpp"
#include "desktop/app/entry_index.hpp"
#include "desktop/app/site_index.hpp"

namespace ashvelins::desktop {

// An unlocked vault as the state holds it: the vault, and what listing and matching it have
// derived. The memo of parsed websites depends on each text alone and so is kept until the
// vault closes; the other derived parts (the list index, the site index, the map from ids to
// positions and the import review's duplicate keys) are built when first asked for, follow
// each change of one login and are dropped by any other access that may change the vault, so
// they can never be stale. All of it lives, and wipes, with the open vault. Only a holder of the
// state mutex touches the derived parts.
//
// The vault itself is shared with a save that writes it after releasing the state mutex, so
// that closing the vault meanwhile leaves the save its vault; the vault is wiped when the last
// of the two lets it go. Its logins change only while the store mutex is held as well, so the
// save that holds that mutex reads them while the page's commands read them beside it.
class OpenVault {
 public:
  OpenVault(vault::UnlockedVault unlocked)  // NOLINT: implicit
      : vault_(std::make_shared<vault::UnlockedVault>(std::move(unlocked))) {}

  [[nodiscard]] const vault::UnlockedVault& vault() const noexcept { return *vault_; }
  // The vault for a change: what was derived from it is dropped first.
  [[nodiscard]] vault::UnlockedVault& vault_to_change() noexcept {
    index_.reset();
    drop_derived();
    return *vault_;
  }
  // The vault for a save or a new password, which leave its logins as they are.
  [[nodiscard]] std::shared_ptr<vault::UnlockedVault> vault_to_save() const { return vault_; }
  // Changes the login at `position`, or a new one appended when `position` is the number of
  // logins, through `change`; what was derived follows that one login.
  void change_entry(std::size_t position, const std::function<void(vault::VaultEntry&)>& change);
  // Removes every login whose id equals `id` byte for byte, keeping the order of the others;
  // how many went.
  std::size_t remove_entries(std::string_view id);

  // Appends `added` to the logins, with `index`, build_index of the logins as they were and
  // `added`, as the new list index; the other derived parts are dropped.
  void append_entries(std::span<vault::VaultEntry> added, EntryIndex index);

  [[nodiscard]] const WebsiteMemo& websites() const noexcept { return websites_; }
  // The login list's index of the vault's entries, built on first use.
  [[nodiscard]] const EntryIndex& index() const;
  // Whether index() is built, so that a list answers without building it.
  [[nodiscard]] bool has_index() const noexcept { return index_.has_value(); }
  // The list index of `entries` followed by `added`, their websites parsed through `memo`.
  // Touches nothing of an OpenVault, so a holder of the store mutex can build an index for the
  // logins as they will be without holding the state mutex, which the window's thread waits for.
  [[nodiscard]] static EntryIndex build_index(const WebsiteMemo& memo,
                                              std::span<const vault::VaultEntry> entries,
                                              std::span<const vault::VaultEntry> added = {});
  // The entries by the sites their websites name.
  [[nodiscard]] const SiteIndex& site_index() const;
  // The first entry whose id equals `id` byte for byte, or null.
  [[nodiscard]] const vault::VaultEntry* find(std::string_view id) const;
  // The entries' duplicate keys, which every import review compares its rows with.
  [[nodiscard]] const mapping::VaultKeys& duplicate_keys() const;

 private:
  using Positions = std::unordered_map<std::string_view, std::size_t>;

  // Files the first login after `position` whose id is `id`, if any: the login at `position`
  // was the first with that id before a change gave it another.
  void file_next(Positions& positions, std::size_t position, const SecretString& id) const;
  // Drops what was derived from the entries, but the list index.
  void drop_derived() noexcept {
    site_index_.reset();
    positions_.reset();
    duplicate_keys_.reset();
  }

  std::shared_ptr<vault::UnlockedVault> vault_;
  WebsiteMemo websites_;
  mutable std::optional<EntryIndex> index_;
  mutable std::optional<SiteIndex> site_index_;  // built over websites_, dropped before it
  // Keys are views of the entries' own id buffers, which move with their entries: no copy of an
  // id. Every change of an entry follows or drops the map.
  mutable std::optional<Positions> positions_;
  mutable std::optional<mapping::VaultKeys> duplicate_keys_;  // point at the entries' titles
};

}  // namespace ashvelins::desktop
