// Import into the vault: the review of a picked file's rows against the vault, and adding the
// rows the user chose. The file itself is never changed.

#include <utility>

#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
Result<std::vector<mapping::ImportCandidate>> Core::import_review(
    const mapping::SheetMapping& page_mapping) {
  std::lock_guard guard(state_mutex_);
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

  // The earlier rows lend their buffers to the new ones: a second review of 50,000 rows then
  // neither allocates nor wipes and frees 50,000 rows' worth of blocks. Taken out first, so
  // that a failure halfway leaves no rows behind.
  std::vector<mapping::Credential> credentials = std::exchange(pending.credentials, {});
  mapping::apply(sheet, *resolved, "import", credentials);
  std::vector<mapping::ImportCandidate> review =
      mapping::review_import(credentials, vault->duplicate_keys());
  pending.credentials = std::move(credentials);
  return review;
}

Result<std::size_t> Core::import_commit(std::span<const std::uint64_t> indexes) {
  std::vector<mapping::Credential> chosen;
  {
    std::optional<PendingFile> pending;  // wiped after the mutex is released
    std::lock_guard guard(state_mutex_);
    // Taken out at once: any commit ends the import.
    pending = std::exchange(state_.pending, std::nullopt);
    if (!pending) return fail(AppError::Kind::NothingToImport);
    chosen.reserve(indexes.size());
    for (const std::uint64_t index : indexes) {
      if (index >= pending->credentials.size()) return fail(AppError::Kind::ImportListChanged);
      chosen.push_back(pending->credentials[index]);
    }
  }

  std::lock_guard store_guard(store_mutex_);
  std::shared_ptr<vault::UnlockedVault> vault;
  {
    std::lock_guard guard(state_mutex_);
    auto* open = std::get_if<OpenVault>(&state_.open);
    if (open == nullptr) return fail(AppError::Kind::Locked);
    auto& entries = open->vault_to_change().data.entries;
    for (const mapping::Credential& credential : chosen) {
      entries.push_back(mapping::to_vault_entry(credential));
    }
    vault = open->vault_to_save();
  }
  // On failure the new logins stay in the open vault, and the next successful save writes them.
  if (auto saved = save_vault(*vault); !saved) {
    return fail({AppError::Kind::VaultNotSaved, {}, message(saved.error())});
  }
  return chosen.size();
}

}  // namespace ashvelins::desktop
