#include "desktop/app/state.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/fsutil.hpp"
#include "core/matching.hpp"
#include "core/utf8.hpp"
#include "desktop/app/state_internal.hpp"

namespace ashvelins::desktop {

namespace fs = std::filesystem;

// ---- CoreState ----

LockState CoreState::lock_state() const {
  if (!settings.onboarded) return LockState::setup;
  switch (settings.mode) {
    case Mode::none:
      return LockState::setup;
    case Mode::excel:
      if (std::holds_alternative<OpenWorkbook>(open)) return LockState::unlocked;
      // A plain workbook that is not open could not be read.
      if (!settings.excel || !settings.excel->encrypted) return LockState::error;
      return excel_error ? LockState::error : LockState::locked;
    case Mode::vault:
      return open_vault() != nullptr ? LockState::unlocked : LockState::locked;
  }
  return LockState::setup;
}

std::optional<mapping::Credential> CoreState::find_credential(std::string_view id) const {
  if (const auto* workbook = std::get_if<OpenWorkbook>(&open)) {
    for (const mapping::Credential& credential : workbook->credentials) {
      if (credential.id == id) return credential;
    }
  } else if (const auto* open_vault = std::get_if<OpenVault>(&open)) {
    if (const vault::VaultEntry* entry = open_vault->find(id)) {
      return mapping::Credential::from_vault(*entry);
    }
  }
  return std::nullopt;
}

const vault::UnlockedVault* CoreState::open_vault() const noexcept {
  const auto* open_vault = std::get_if<OpenVault>(&open);
  return open_vault != nullptr ? &open_vault->vault() : nullptr;
}

SecretString CoreState::site_host(const SecretList& websites) const {
  const auto* open_vault = std::get_if<OpenVault>(&open);
  if (open_vault == nullptr) return first_site_host(websites);
  for (const SecretString& website : websites) {
    if (const auto& host = open_vault->websites().get(website.view()).site()) return *host;
  }
  return websites.empty() ? SecretString() : websites.front();
}

namespace {

// Gives `put` a vault entry as the list index takes it: its row, its search texts and its
// websites.
template <class Put>
void with_index_texts(const vault::VaultEntry& entry, const WebsiteMemo& memo, Put&& put) {
  const std::string_view site = [&] {
    for (const SecretString& website : entry.websites) {
      if (const auto& host = memo.get(website.view()).site()) return host->view();
    }
    return entry.websites.empty() ? std::string_view() : entry.websites.front().view();
  }();
  const std::string_view title = entry.title.empty() ? site : entry.title.view();
  put(EntryIndex::RowTexts{entry.id.view(), title, site, entry.username.view(),
                           !entry.password.empty()},
      std::initializer_list<std::string_view>{entry.title.view(), entry.username.view(),
                                              entry.notes.view()},
      entry.websites);
}

}  // namespace

const EntryIndex& OpenVault::index() const {
  if (index_) return *index_;
  const auto& entries = vault_->data.entries;
  EntryIndex index;  // built aside: a failure halfway leaves no partial index behind
  std::size_t row_bytes = 0;
  std::size_t search_bytes = 0;
  for (const vault::VaultEntry& entry : entries) {
    // The site is most often the first website or its host; lowering keeps ASCII sizes.
    const std::size_t websites = std::accumulate(
        entry.websites.begin(), entry.websites.end(), entry.websites.size(),
        [](std::size_t sum, const SecretString& website) { return sum + website.size(); });
    const std::size_t site = entry.websites.empty() ? 0 : entry.websites.front().size();
    row_bytes +=
        entry.id.size() + std::max(entry.title.size(), site) + site + entry.username.size();
    search_bytes += entry.title.size() + entry.username.size() + entry.notes.size() + websites;
  }
  index.reserve(entries.size(), 4, row_bytes, search_bytes);
  for (const vault::VaultEntry& entry : entries) {
    with_index_texts(entry, websites_, [&](const auto& row, auto texts, const auto& websites) {
      index.add(row, texts, websites);
    });
  }
  index.finish();
  return index_.emplace(std::move(index));
}

void OpenVault::change_entry(std::size_t position,
                             const std::function<void(vault::VaultEntry&)>& change) {
  // Taken out while the entry changes, so that a failure halfway leaves nothing stale.
  std::optional<EntryIndex> index = std::exchange(index_, std::nullopt);
  auto positions = std::exchange(positions_, std::nullopt);
  std::optional<SiteIndex> site_index = std::exchange(site_index_, std::nullopt);
  std::optional<mapping::VaultKeys> duplicate_keys = std::exchange(duplicate_keys_, std::nullopt);
  auto& entries = vault_->data.entries;
  const bool added = position == entries.size();
  std::optional<SecretString> old_id;  // when this login was the first with its id
  if (added) {
    entries.emplace_back();
  } else if (positions) {
    // Out before the change, which may free the id buffer that the key views.
    const auto found = positions->find(entries.at(position).id.view());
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
    if (old_id && *old_id != entry.id) file_next(*positions, position, *old_id);
    const auto found = positions->find(entry.id.view());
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
    if (index) index->remove(position);
    removed.push_back(position);
  }
  if (removed.empty()) {
    index_ = std::move(index);
    positions_ = std::move(positions);
    site_index_ = std::move(site_index);
    duplicate_keys_ = std::move(duplicate_keys);
    return 0;
  }
  std::reverse(removed.begin(), removed.end());
  if (positions) positions->erase(id);
  std::erase_if(entries, [&](const vault::VaultEntry& entry) { return entry.id == id; });

  if (index && !index->worth_rebuilding()) index_ = std::move(index);
  if (positions) {
    // The keys view the ids' buffers, which moved up with their entries.
    for (auto& [key, position] : *positions) {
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

std::size_t CoreState::entry_count() const noexcept {
  if (const auto* workbook = std::get_if<OpenWorkbook>(&open)) return workbook->credentials.size();
  if (const auto* vault = open_vault()) return vault->data.entries.size();
  return 0;
}

// ---- Core ----

Core::Core(fs::path settings_file, fs::path vault_file, vault::KdfParams kdf, TimeSource time,
           Settings settings)
    : settings_file_(std::move(settings_file)),
      store_(std::move(vault_file)),
      last_activity_(time.now_unix()),
      kdf_(kdf),
      time_(std::move(time)) {
  state_.settings = std::move(settings);
}

std::shared_ptr<Core> Core::create(fs::path settings_file, fs::path vault_file,
                                   vault::KdfParams kdf, TimeSource time) {
  Settings settings = Settings::load(settings_file);
  if (const fs::path parent = settings_file.parent_path(); !parent.empty()) {
    fsutil::clean_temp_files(parent);
  }
  std::shared_ptr<Core> core(new Core(std::move(settings_file), std::move(vault_file), kdf,
                                      std::move(time), std::move(settings)));
  // A saved plain workbook opens at once; an encrypted one waits for its password. A failed
  // load has recorded its message as the load error, which the lock state reports.
  const std::optional<ExcelSource> source = core->with_state([](const CoreState& state) {
    return state.settings.mode == Mode::excel ? state.settings.excel : std::nullopt;
  });
  if (source && !source->encrypted) (void)core->load_excel(*source, std::nullopt);
  return core;
}

void Core::lock() {
  std::lock_guard guard(state_mutex_);
  const auto* workbook = std::get_if<OpenWorkbook>(&state_.open);
  if (std::as_const(state_).open_vault() != nullptr ||
      (workbook != nullptr && workbook->encrypted)) {
    state_.open = std::monostate{};
  }
  state_.pending.reset();
}

bool Core::lock_if_idle(std::int64_t now) {
  std::int64_t threshold = 0;
  {
    std::lock_guard guard(state_mutex_);
    const auto* workbook = std::get_if<OpenWorkbook>(&state_.open);
    if (std::as_const(state_).open_vault() == nullptr &&
        (workbook == nullptr || !workbook->encrypted)) {
      return false;
    }
    threshold = static_cast<std::int64_t>(state_.settings.idle_lock_minutes) * 60;
  }
  // A clock that went back gives a negative idle time, which never locks.
  if (now - last_activity_.load() < threshold) return false;
  lock();
  return true;
}

void Core::wait_for_vault_writes() const {
  std::lock_guard store_guard(store_mutex_);
  std::lock_guard settings_guard(settings_write_mutex_);
}

void Core::record_activity() noexcept { last_activity_.store(time_.now_unix()); }

std::int64_t last_activity(const Core& core) noexcept { return core.last_activity_.load(); }

void Core::dismiss_notice() {
  std::lock_guard guard(state_mutex_);
  state_.notice.reset();
}

void Core::cancel_pending() {
  std::lock_guard guard(state_mutex_);
  state_.pending.reset();
}

UpdateStatus Core::update_status() const {
  std::lock_guard guard(state_mutex_);
  return state_.update;
}

void set_update_status(Core& core, UpdateStatus status) {
  core.with_state([&](CoreState& state) { state.update = std::move(status); });
}

bool Core::auto_update_check() const {
  std::lock_guard guard(state_mutex_);
  return state_.settings.auto_update_check;
}

Core::SettingsWrite Core::stage_settings(const CoreState& state) {
  return {++settings_staged_, to_file_text(state.settings)};
}

Result<void> Core::write_settings(const SettingsWrite& write) {
  std::lock_guard guard(settings_write_mutex_);
  // Staged in the order of the changes: the newer file already holds this change.
  if (write.sequence < settings_written_) return {};
  if (auto saved = write_settings_file(settings_file_, write.text); !saved) {
    return fail({AppError::Kind::SettingsNotSaved, {}, message(saved.error())});
  }
  settings_written_ = write.sequence;
  return {};
}

Result<void> Core::set_preferences(std::optional<std::uint32_t> idle,
                                   std::optional<std::uint32_t> clipboard,
                                   std::optional<bool> browser, std::optional<bool> updates) {
  SettingsWrite write;
  {
    std::lock_guard guard(state_mutex_);
    Settings& settings = state_.settings;
    if (idle) {
      if (std::find(idle_choices.begin(), idle_choices.end(), *idle) == idle_choices.end()) {
        return fail(AppError::Kind::UnsupportedIdleLock);
      }
      settings.idle_lock_minutes = *idle;
    }
    if (clipboard) {
      if (std::find(clipboard_choices.begin(), clipboard_choices.end(), *clipboard) ==
          clipboard_choices.end()) {
        return fail(AppError::Kind::UnsupportedClipboardTime);
      }
      settings.clipboard_clear_seconds = *clipboard;
    }
    if (browser) settings.browser_integration = *browser;
    if (updates) settings.auto_update_check = *updates;
    write = stage_settings(state_);
  }
  return write_settings(write);
}

Result<void> Core::finish_browser_step() {
  SettingsWrite write;
  {
    std::lock_guard guard(state_mutex_);
    state_.settings.browser_step_done = true;
    write = stage_settings(state_);
  }
  return write_settings(write);
}

// ---- Shared helpers ----

std::optional<SecretString> site_of(std::string_view website) {
  return StoredWebsite(website).site();
}

SecretString first_site_host(const SecretList& websites) {
  for (const SecretString& website : websites) {
    if (auto host = site_of(website.view())) return std::move(*host);
  }
  return websites.empty() ? SecretString() : websites.front();
}

std::string file_display_name(std::string_view path) {
  // The last component, reading "." components and repeated or trailing separators as
  // nothing, as the file system does.
  std::string_view last;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (!piece.empty() && piece != ".") last = piece;
    at = end + 1;
  }
  if (last.empty() || last == "..") return utf8::lossy(path);
  return utf8::lossy(last);
}

}  // namespace ashvelins::desktop
