/*
 * Keeps a vault's logins together with the parts derived from them: the list index, the map from
 * ids to positions, the site index and the duplicate keys. Each derived part is built on first
 * request and then cached in a mutable member. change_entry and remove_entries first take every
 * derived part out of its member. They then update each part for the logins touched and put it
 * back, unless the part reports that rebuilding would be better. If an update throws partway, the
 * members stay empty and the getters rebuild them later. The position map's keys view the entries'
 * own id buffers.
 */
#include "desktop/app/open_vault.hpp"

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <utility>
#include <vector>

namespace ashvelins::desktop {

namespace {

// Gives `put` a vault entry as the list index takes it: its row, its search texts and its
// websites.
template <class Put>
void with_index_texts(const vault::VaultEntry& entry, const WebsiteMemo& memo, Put&& put) {
  const SecretString* host = find_first_site_host(
      entry.websites, [&](std::string_view website) -> const auto& {
        return memo.get(website).site();
      });
  const std::string_view site = host != nullptr ? host->view() : std::string_view();
  // An untitled login is listed under its first site host. For example, an empty title with a
  // website whose host is a parsed site shows that host as the title.
  const std::string_view title = entry.title.empty() ? site : entry.title.view();
  put(EntryIndex::RowTexts{entry.id.view(), title, site, entry.username.view(),
                           !entry.password.empty()},
      std::initializer_list<std::string_view>{entry.title.view(), entry.username.view(),
                                              entry.notes.view()},
      entry.websites);
}

}  // namespace

const EntryIndex& OpenVault::index() const {
  // Built lazily even through a const call, since index_ is mutable.
  if (!index_) index_.emplace(build_index(websites_, vault_->data.entries));
  return *index_;
}

EntryIndex OpenVault::build_index(const WebsiteMemo& memo,
                                  std::span<const vault::VaultEntry> entries,
                                  std::span<const vault::VaultEntry> added) {
  EntryIndex index;
  std::size_t row_bytes = 0;
  std::size_t search_bytes = 0;
  for (const auto part : {entries, added}) {
    for (const vault::VaultEntry& entry : part) {
      // The site is most often the first website or its host; lowering keeps ASCII sizes.
      const std::size_t websites = std::accumulate(
          entry.websites.begin(), entry.websites.end(), entry.websites.size(),
          [](std::size_t sum, const SecretString& website) { return sum + website.size(); });
      const std::size_t site = entry.websites.empty() ? 0 : entry.websites.front().size();
      // The title is counted as the larger of the title and the site because with_index_texts may
      // put the site in its place.
      row_bytes +=
          entry.id.size() + std::max(entry.title.size(), site) + site + entry.username.size();
      search_bytes += entry.title.size() + entry.username.size() + entry.notes.size() + websites;
    }
  }
  // Reserved from the first pass so that the second pass adds without growing the buffers.
  index.reserve(entries.size() + added.size(), 4, row_bytes, search_bytes);
  for (const auto part : {entries, added}) {
    for (const vault::VaultEntry& entry : part) {
      with_index_texts(entry, memo, [&](const auto& row, auto texts, const auto& websites) {
        index.add(row, texts, websites);
      });
    }
  }
  // Called only after every entry from both spans has been added.
  index.finish();
  return index;
}

void OpenVault::append_entries(std::span<vault::VaultEntry> added, EntryIndex index) {
  // vault_to_change resets every derived part, so the new index must be emplaced after that call,
  // not before it.
  auto& entries = vault_to_change().data.entries;
  for (vault::VaultEntry& entry : added) entries.push_back(std::move(entry));
  index_.emplace(std::move(index));
}

void OpenVault::change_entry(std::size_t position,
                             const std::function<void(vault::VaultEntry&)>& change) {
  // Taken out while the entry changes, so that a failure halfway leaves nothing stale.
  std::optional<EntryIndex> index = std::exchange(index_, std::nullopt);
  auto positions = std::exchange(positions_, std::nullopt);
  std::optional<SiteIndex> site_index = std::exchange(site_index_, std::nullopt);
  std::optional<mapping::VaultKeys> duplicate_keys = std::exchange(duplicate_keys_, std::nullopt);
  auto& entries = vault_->data.entries;
  // A position equal to the size appends. A larger position makes at() throw, which leaves all the
  // derived parts dropped.
  const bool added = position == entries.size();
  std::optional<SecretString> old_id;  // when this login was the first with its id
  if (added) {
    entries.emplace_back();
  } else if (positions) {
    // Out before the change, which may free the id buffer that the key views.
    const auto found = positions->find(entries.at(position).id.view());
    // The key is erased only when this position is the one filed for its id, that is, the first
    // login with that id.
    if (found != positions->end() && found->second == position) {
      old_id = entries[position].id;
      positions->erase(found);
    }
  }
  change(entries.at(position));
  const vault::VaultEntry& entry = entries[position];

  if (index) {
    with_index_texts(entry, websites_, [&](const auto& row, auto texts, const auto& websites) {
      if (added) {
        index->append(row, texts, websites);
      } else {
        index->replace(position, row, texts, websites);
      }
    });
    // Replaced logins leave their texts behind; once they outweigh the live ones, the next
    // list builds a new index.
    if (!index->worth_rebuilding()) index_ = std::move(index);
  }
  if (positions) {
    // If the login gave up an id it was first with, the next login with that id is filed. For
    // example, if positions 2 and 5 share "a" and 2 becomes "b", then 5 is filed for "a".
    if (old_id && *old_id != entry.id) file_next(*positions, position, *old_id);
    const auto found = positions->find(entry.id.view());
    // The earliest position wins. If "b" was filed at 7, it is erased and re-filed at 2, so its
    // key then views this entry's buffer. Erasing first is needed because emplace does not
    // overwrite an existing key.
    if (found == positions->end() || found->second > position) {
      if (found != positions->end()) positions->erase(found);
      positions->emplace(entry.id.view(), position);
    }
    positions_ = std::move(positions);
  }
  if (site_index) {
    if (added) {
      site_index->append(entry, websites_);
    } else {
      site_index->replace(position, entry, websites_);
    }
    site_index_ = std::move(site_index);
  }
  if (duplicate_keys) {
    if (added) {
      duplicate_keys->appended(entries);
    } else {
      duplicate_keys->replaced(entries, position);
    }
    // A part that reports it is worth rebuilding stays dropped, so the next access builds it
    // afresh.
    if (!duplicate_keys->worth_rebuilding()) duplicate_keys_ = std::move(duplicate_keys);
  }
}

void OpenVault::file_next(Positions& positions, std::size_t position,
                          const SecretString& id) const {
  const auto& entries = vault_->data.entries;
  for (std::size_t later = position + 1; later < entries.size(); ++later) {
    if (entries[later].id == id) {
      positions.emplace(entries[later].id.view(), later);
      return;
    }
  }
}

std::size_t OpenVault::remove_entries(std::string_view id) {
  std::optional<EntryIndex> index = std::exchange(index_, std::nullopt);
  auto positions = std::exchange(positions_, std::nullopt);
  std::optional<SiteIndex> site_index = std::exchange(site_index_, std::nullopt);
  std::optional<mapping::VaultKeys> duplicate_keys = std::exchange(duplicate_keys_, std::nullopt);
  auto& entries = vault_->data.entries;
  std::vector<std::size_t> removed;
  // From the last, so that the positions still to remove stay where they were.
  for (std::size_t position = entries.size(); position-- > 0;) {
    if (entries[position].id != id) continue;
    // The index removes rows from the last one down, so each position it is given is still valid.
    if (index) index->remove(position);
    removed.push_back(position);
  }
  // Nothing matched, so each part is put back unchanged.
  if (removed.empty()) {
    index_ = std::move(index);
    positions_ = std::move(positions);
    site_index_ = std::move(site_index);
    duplicate_keys_ = std::move(duplicate_keys);
    return 0;
  }
  // The positions are put in ascending order so that lower_bound can count them.
  std::reverse(removed.begin(), removed.end());
  // This erase must run before erase_if, because the map compares keys that view buffers of the
  // entries about to be destroyed.
  if (positions) positions->erase(id);
  std::erase_if(entries, [&](const vault::VaultEntry& entry) { return entry.id == id; });

  if (index && !index->worth_rebuilding()) index_ = std::move(index);
  if (positions) {
    // The keys view the ids' buffers, which moved up with their entries.
    for (auto& [key, position] : *positions) {
      // Each position is lowered by the number of removed positions below it. For example, with
      // {1, 4} removed, position 6 becomes 4 and position 3 becomes 2.
      position -= static_cast<std::size_t>(
          std::lower_bound(removed.begin(), removed.end(), position) - removed.begin());
    }
    positions_ = std::move(positions);
  }
  if (site_index) {
    site_index->remove(removed);
    site_index_ = std::move(site_index);
  }
  if (duplicate_keys) {
    duplicate_keys->removed(entries, removed);
    if (!duplicate_keys->worth_rebuilding()) duplicate_keys_ = std::move(duplicate_keys);
  }
  return removed.size();
}

const SiteIndex& OpenVault::site_index() const {
  if (!site_index_) site_index_.emplace(vault_->data.entries, websites_);
  return *site_index_;
}

const vault::VaultEntry* OpenVault::find(std::string_view id) const {
  const auto& entries = vault_->data.entries;
  if (!positions_) {
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(entries.size());
    // The first of equal ids wins, as a scan in stored order would find it.
    for (std::size_t i = 0; i < entries.size(); ++i) positions.emplace(entries[i].id.view(), i);
    positions_ = std::move(positions);
  }
  const auto found = positions_->find(id);
  return found != positions_->end() ? &entries[found->second] : nullptr;
}

const mapping::VaultKeys& OpenVault::duplicate_keys() const {
  if (!duplicate_keys_) duplicate_keys_.emplace(vault_->data.entries);
  return *duplicate_keys_;
}

}  // namespace ashvelins::desktop
