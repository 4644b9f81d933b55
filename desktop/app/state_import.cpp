// Import into the vault: the review of a picked file's rows against the vault, and adding the
// rows the user chose. The file itself is never changed.

#include <string_view>
#include <utility>

#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace {

// The ids of imported rows, which never reach the vault (each new entry has an id of its own).
constexpr std::string_view import_prefix = "import";

}  // namespace

Result<mapping::ImportReview> Core::import_review(const mapping::SheetMapping& page_mapping) {
  MutexLock guard(state_mutex_);
  const auto* vault = std::get_if<OpenVault>(&std::as_const(state_).open);
  if (vault == nullptr) return fail(AppError::Kind::UnlockToImport);
  if (!state_.pending) return fail(AppError::Kind::ChooseFileFirst);
  PendingFile& pending = *state_.pending;
  const auto found = pending.workbook.sheet(page_mapping.sheet);
  if (!found) return fail({AppError::Kind::SheetNotFound, {}, sheet::message(found.error())});
  const sheet::Sheet& sheet = found->get();
  auto resolved = resolve_mapping(sheet, page_mapping);
  if (!resolved) {
    return fail({AppError::Kind::MappingNotUsable, {}, mapping::message(resolved.error())});
  }

  // The rows pass through one credential, so the first review of a file costs what every later
  // one does, and none keeps 50,000 rows' worth of blocks.
  mapping::ImportReview review =
      mapping::review_import(sheet, *resolved, import_prefix, vault->duplicate_keys());
  std::vector<std::uint64_t> rows;
  rows.reserve(review.size());
  for (const mapping::ImportCandidate& candidate : review) rows.push_back(candidate.row - 1);
  pending.reviewed_matching = std::move(*resolved);
  pending.reviewed_rows = std::move(rows);
  return review;
}

Result<std::size_t> Core::import_commit(std::span<const std::uint64_t> indexes) {
  std::vector<mapping::Credential> chosen;
  {
    std::optional<PendingFile> pending;  // wiped after the mutex is released
    MutexLock guard(state_mutex_);
    // Taken out at once: any commit ends the import.
    pending = std::exchange(state_.pending, std::nullopt);
    if (!pending) return fail(AppError::Kind::NothingToImport);
    chosen.reserve(indexes.size());
    for (const std::uint64_t index : indexes) {
      if (index >= pending->reviewed_rows.size()) return fail(AppError::Kind::ImportListChanged);
      // The pending file's sheets stay as they were reviewed, so the row makes the same login;
      // should it not, the list the page chose from is not this one.
      const auto sheet = pending->workbook.sheet(pending->reviewed_matching->sheet);
      auto credential =
          sheet ? mapping::credential_of_row(sheet->get(), *pending->reviewed_matching,
                                             import_prefix, pending->reviewed_rows[index])
                : std::nullopt;
      if (!credential) return fail(AppError::Kind::ImportListChanged);
      chosen.push_back(std::move(*credential));
    }
  }

  MutexLock store_guard(store_mutex_);
  const auto opened = open_vault_to_save(AppError::Kind::Locked);
  if (!opened) return std::unexpected(opened.error());
  const std::shared_ptr<vault::UnlockedVault>& vault = *opened;
  // The list index of the vault with the new logins is built here, without the state mutex,
  // which the window's thread waits for: rebuilt on the first list, it would hold the window
  // for a third of a second at 50,000 logins. The logins change only under the store mutex,
  // which this holds, so the index is of the logins as they will be.
  decltype(vault::VaultData::entries) added;
  added.reserve(chosen.size());
  for (const mapping::Credential& credential : chosen) {
    added.push_back(mapping::to_vault_entry(credential));
  }
  EntryIndex index = OpenVault::build_index(WebsiteMemo(), vault->data.entries, added);
  {
    MutexLock guard(state_mutex_);
    auto* open = std::get_if<OpenVault>(&state_.open);
    // Locked meanwhile (a new unlock waits for the store mutex): the vault is no longer open.
    if (open == nullptr || open->vault_to_save() != vault) return fail(AppError::Kind::Locked);
    open->append_entries(added, std::move(index));
  }
  // On failure the new logins stay in the open vault, and the next successful save writes them.
  if (auto saved = save_vault(*vault); !saved) {
    return fail({AppError::Kind::VaultNotSaved, {}, message(saved.error())});
  }
  return chosen.size();
}

}  // namespace ashvelins::desktop
