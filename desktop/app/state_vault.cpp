// Vault mode: create, unlock, change the master password, save and delete logins, backup,
// restore, set aside, and leaving the chosen mode.

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/clock.hpp"
#include "core/fsutil.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view recovered_from_new_notice =
    "Ashvelins was interrupted while saving last time. Your vault was recovered from the copy it "
    "had just finished writing.";
constexpr std::string_view recovered_from_previous_notice =
    "Your vault file was damaged, so Ashvelins restored the last good copy. Changes made after "
    "that copy may be missing.";

constexpr std::size_t max_title_bytes = 500;
constexpr std::size_t max_username_bytes = 1000;
constexpr std::size_t max_password_bytes = 10000;
constexpr std::size_t max_notes_bytes = 50000;
constexpr std::size_t max_websites = 20;

// A failure of the vault, which says itself what went wrong.
std::unexpected<AppError> fail(AppError::Kind kind, const vault::VaultError& error) {
  return std::unexpected(AppError{kind, {}, message(error)});
}

// A path's components, with repeated separators and "." read as nothing; ".." and links are
// not resolved.
std::vector<std::string_view> lexical_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (!piece.empty() && piece != ".") parts.push_back(piece);
    at = end + 1;
  }
  return parts;
}

// The websites trimmed, without the blank ones, in their order.
SecretList clean_websites(const SecretList& websites) {
  SecretList cleaned;
  for (const SecretString& website : websites) {
    const std::string_view trimmed = unicode::trim(website.view());
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

// The vault as the state will hold it, with its list index built already: the window's first
// list comes straight after an unlock, on the window's thread, and building the index there
// would hold the window for a third of a second at 50,000 logins; the index writes that first
// list's answer here as well. Nothing else sees the vault yet, so this needs no mutex.
OpenVault with_list_index(vault::UnlockedVault vault) {
  OpenVault opened(std::move(vault));
  (void)opened.index();
  return opened;
}

}  // namespace

std::expected<void, vault::VaultError> Core::save_vault(vault::UnlockedVault& vault) {
  return store_.save(vault);
}

Result<void> Core::vault_create(const SecretString& password) {
  if (store_.exists()) return fail(AppError::Kind::VaultExists);
  auto created = vault::UnlockedVault::create(password.view(), kdf_);
  if (!created) return fail(AppError::Kind::VaultNotCreated, created.error());

  SettingsWrite write;
  {
    MutexLock store_guard(store_mutex_);
    // Checked again: another create or a restore may have written a vault meanwhile, and a new
    // vault must never replace one.
    if (store_.exists()) return fail(AppError::Kind::VaultExists);
    if (auto saved = store_.save(*created); !saved) {
      return fail(AppError::Kind::VaultNotSaved, saved.error());
    }

    MutexLock guard(state_mutex_);
    state_.settings.mode = Mode::vault;
    state_.settings.onboarded = true;
    state_.open = std::move(*created);
    record_activity();
    write = stage_settings();
  }
  return write_settings(write);
}

Result<void> Core::vault_unlock(const SecretString& password) {
  SettingsWrite write;
  {
    // The store mutex is held until the vault is open: no save, restore or set-aside can change
    // the file between the read and the opening, which would make the vault opened an old one.
    MutexLock store_guard(store_mutex_);
    auto unlocked = store_.unlock(password.view());
    if (!unlocked) {
      if (unlocked.error().kind == vault::VaultError::Kind::NotFound) {
        return fail(AppError::Kind::NoVault);
      }
      return fail(AppError::Kind::VaultNotUnlocked, unlocked.error());
    }
    OpenVault opened = with_list_index(std::move(unlocked->vault));

    MutexLock guard(state_mutex_);
    if (!unlocked->recovered) {
      state_.notice.reset();
    } else if (*unlocked->recovered == vault::RecoveredFrom::New) {
      state_.notice = std::string(recovered_from_new_notice);
    } else {
      state_.notice = std::string(recovered_from_previous_notice);
    }
    state_.settings.mode = Mode::vault;
    state_.open = std::move(opened);
    record_activity();
    write = stage_settings();
  }
  return write_settings(write);
}

Result<void> Core::change_master_password(const SecretString& current,
                                          const SecretString& new_password) {
  {
    // Proves the current password against the file; the vault opened here is dropped at once.
    const auto file = vault::read_vault_file(store_.path());
    if (!file) {
      if (const auto& io = file.error().io) {
        return fail({AppError::Kind::PasswordNotChanged, {}, message(*io)});
      }
      return fail(AppError::Kind::PasswordNotChanged, file.error());
    }
    if (!*file) {
      return fail(
          {AppError::Kind::PasswordNotChanged, {}, message(IoError{IoError::Kind::Os, ENOENT})});
    }
    if (auto opened = vault::UnlockedVault::open(**file, current.view()); !opened) {
      return fail(AppError::Kind::PasswordNotChanged, opened.error());
    }
  }

  MutexLock store_guard(store_mutex_);
  const auto vault = open_vault_to_save(AppError::Kind::Locked);
  if (!vault) return std::unexpected(vault.error());
  // The new key is derived without the state mutex: the key and header it changes are read
  // only by holders of the store mutex.
  if (auto changed = (*vault)->change_password(new_password.view(), kdf_); !changed) {
    return fail(AppError::Kind::PasswordNotChanged, changed.error());
  }
  // On failure the open vault keeps the new password; the next successful save writes it.
  if (auto saved = save_vault(**vault); !saved) {
    return fail(AppError::Kind::VaultNotSaved, saved.error());
  }
  return {};
}

Result<SecretString> Core::save_entry(const EntryInput& input) {
  const std::string_view title = unicode::trim(input.title.view());
  const bool any_website = std::any_of(
      input.websites.begin(), input.websites.end(),
      [](const SecretString& website) { return !unicode::trim(website.view()).empty(); });
  if (title.empty() && !any_website) return fail(AppError::Kind::LoginNeedsName);
  if (input.title.size() > max_title_bytes || input.username.size() > max_username_bytes ||
      input.password.size() > max_password_bytes || input.notes.size() > max_notes_bytes ||
      input.websites.size() > max_websites) {
    return fail(AppError::Kind::LoginTooLong);
  }
  SecretList websites = clean_websites(input.websites);

  MutexLock store_guard(store_mutex_);
  SecretString id;
  const auto vault =
      open_vault_to_save(AppError::Kind::Locked, [&](OpenVault& open) -> Result<void> {
        const SecretString now(clock::format_rfc3339(time_.now_unix()));
        const auto& entries = open.vault().data.entries;
        std::size_t position = entries.size();  // a new login goes at the end
        if (input.id) {
          // Through the map of ids, which follows each change: a scan of 50,000 logins' ids,
          // each in a buffer of its own, would hold the state mutex for milliseconds on every
          // save while the window waits to list or search.
          const vault::VaultEntry* found = open.find(input.id->view());
          if (found == nullptr) return fail(AppError::Kind::LoginGone);
          position = static_cast<std::size_t>(found - entries.data());
        }
        open.change_entry(position, [&](vault::VaultEntry& entry) {
          if (!input.id) {
            entry.id = SecretString(random::uuid_v4());
            entry.created = now;
          }
          entry.title = SecretString(title);
          entry.websites = std::move(websites);
          entry.username = input.username;
          entry.password = input.password;
          entry.notes = input.notes;
          entry.modified = now;
          id = entry.id;
        });
        return {};
      });
  if (!vault) return std::unexpected(vault.error());

  // On failure the change stays in the open vault, and the next successful save writes it.
  if (auto saved = save_vault(**vault); !saved) {
    return fail(AppError::Kind::VaultNotSaved, saved.error());
  }
  return id;
}

Result<void> Core::delete_entry(std::string_view id) {
  MutexLock store_guard(store_mutex_);
  const auto vault =
      open_vault_to_save(AppError::Kind::Locked, [&](OpenVault& open) -> Result<void> {
        if (open.remove_entries(id) == 0) return fail(AppError::Kind::LoginGone);
        return {};
      });
  if (!vault) return std::unexpected(vault.error());
  if (auto saved = save_vault(**vault); !saved) {
    return fail(AppError::Kind::VaultNotSaved, saved.error());
  }
  return {};
}

Result<void> Core::backup_vault(const fs::path& destination) {
  MutexLock store_guard(store_mutex_);
  const auto vault = open_vault_to_save(AppError::Kind::UnlockForBackup);
  if (!vault) return std::unexpected(vault.error());
  // Resolved before anything is created: a backup must never replace the vault, the files
  // kept beside it or the settings.
  if (lexical_components(destination.native()) == lexical_components(store_.path().native()) ||
      store_.is_own_file(destination) || fsutil::same_entry(destination, settings_file_)) {
    return fail(AppError::Kind::BackupOverOwnFile);
  }
  if (auto written = vault::VaultStore::write_backup(**vault, destination); !written) {
    // The destination was the problem, not the vault: the message names the backup file.
    const vault::VaultError& error = written.error();
    if (error.kind == vault::VaultError::Kind::Io && error.io) {
      return fail({AppError::Kind::BackupNotWritten, destination.string(), message(*error.io)});
    }
    return fail(AppError::Kind::BackupNotMade, error);
  }
  return {};
}

Result<std::optional<std::string>> Core::restore_vault(const fs::path& backup,
                                                       const SecretString& password) {
  SettingsWrite write;
  std::optional<std::string> kept;
  {
    // Held until the restored vault is open, so that no save of the vault open before lands
    // over the restored file.
    MutexLock store_guard(store_mutex_);
    auto restored = store_.restore_backup(backup, password.view());
    if (!restored) return fail(AppError::Kind::BackupNotRestored, restored.error());
    if (restored->before_restore) kept = utf8::lossy(restored->before_restore->native());
    OpenVault opened = with_list_index(std::move(restored->vault));

    MutexLock guard(state_mutex_);
    state_.settings.mode = Mode::vault;
    state_.settings.onboarded = true;
    state_.open = std::move(opened);
    record_activity();
    write = stage_settings();
  }
  if (auto saved = write_settings(write); !saved) return fail(std::move(saved.error()));
  return kept;
}

Result<std::string> Core::vault_set_aside() {
  SettingsWrite write;
  std::string kept;
  {
    // After a save of a vault closed meanwhile, which would otherwise write the file again.
    MutexLock store_guard(store_mutex_);
    MutexLock guard(state_mutex_);
    if (std::as_const(state_).open_vault() != nullptr) return fail(AppError::Kind::VaultOpen);
    auto moved = store_.set_aside();
    if (!moved) {
      return fail({AppError::Kind::VaultNotSetAside, {}, message(moved.error())});
    }
    if (*moved) kept = utf8::lossy((*moved)->filename().native());
    state_.settings.mode = Mode::none;
    state_.settings.excel.reset();
    state_.open = std::monostate{};
    state_.excel_error.reset();
    state_.pending.reset();
    write = stage_settings();
  }
  if (auto saved = write_settings(write); !saved) return fail(std::move(saved.error()));
  return kept;
}

Result<void> Core::reset_mode() {
  SettingsWrite write;
  {
    MutexLock guard(state_mutex_);
    state_.settings.mode = Mode::none;
    state_.settings.excel.reset();
    state_.open = std::monostate{};
    state_.excel_error.reset();
    state_.pending.reset();
    write = stage_settings();
  }
  return write_settings(write);
}

}  // namespace ashvelins::desktop
