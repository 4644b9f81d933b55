/*
 * Answers CoreState's queries about what is open, builds Core at start-up, handles locking and
 * settings writes, and provides a few lock-free helpers. The lock state is derived from the
 * settings and the open variant, and each Core member takes the state mutex for its read or
 * change. A settings change is staged under the state mutex with a rising number and written after
 * that mutex is released, under the settings write mutex. A staged write that reaches that mutex
 * after a newer one has been written is skipped. At start-up the mode is read under the state
 * mutex, and a saved plain workbook is loaded after it is released.
 */
#include "desktop/app/state.hpp"

#include <algorithm>
#include <utility>

#include "core/fsutil.hpp"
#include "core/matching.hpp"
#include "core/utf8.hpp"
#include "desktop/app/state_internal.hpp"

namespace ashvelins::desktop {

namespace fs = std::filesystem;

// ---- CoreState ----

LockState CoreState::lock_state() const {
  // Until onboarding finishes, the setup screen is shown whatever mode is saved.
  if (!settings.onboarded) return LockState::setup;
  switch (settings.mode) {
    case Mode::none:
      return LockState::setup;
    case Mode::excel:
      if (std::holds_alternative<OpenWorkbook>(open)) return LockState::unlocked;
      // A plain workbook that is not open could not be read.
      if (!settings.excel || !settings.excel->encrypted) return LockState::error;
      // An encrypted workbook that is not open is locked, unless its last load failed.
      return excel_error ? LockState::error : LockState::locked;
    case Mode::vault:
      return open_vault() != nullptr ? LockState::unlocked : LockState::locked;
  }
  // Reached only for a Mode value outside its enumerators.
  return LockState::setup;
}

std::optional<mapping::Credential> CoreState::find_credential(std::string_view id) const {
  if (const auto* workbook = std::get_if<OpenWorkbook>(&open)) {
    // A linear scan in sheet order, so the first credential with this id wins.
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
  // With no vault open, each website is parsed afresh.
  if (open_vault == nullptr) return first_site_host(websites);
  // Through the memo each website is parsed only once while the vault is open. The site reference
  // points into the memo, and the host is copied before it is returned.
  const SecretString* host = find_first_site_host(
      websites, [&](std::string_view website) -> const auto& {
        return open_vault->websites().get(website).site();
      });
  return host != nullptr ? *host : SecretString();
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
    // A bare file name has an empty parent, and then nothing is cleaned.
    fsutil::clean_temp_files(parent);
  }
  // Built with new rather than make_shared, because the constructor is private.
  std::shared_ptr<Core> core(new Core(std::move(settings_file), std::move(vault_file), kdf,
                                      std::move(time), std::move(settings)));
  // A saved plain workbook opens at once; an encrypted one waits for its password. A failed
  // load has recorded its message as the load error, which the lock state reports.
  std::optional<ExcelSource> source;
  {
    MutexLock guard(core->state_mutex_);
    // The source is copied under the mutex and loaded after the mutex is released, because
    // load_excel takes the mutex itself.
    if (core->state_.settings.mode == Mode::excel) source = core->state_.settings.excel;
  }
  // The result is discarded: a failed load has recorded its error in the state.
  if (source && !source->encrypted) (void)core->load_excel(*source, std::nullopt);
  return core;
}

namespace {

// A vault or an encrypted workbook is open: what a lock closes.
bool lockable_is_open(const CoreState& state) {
  const auto* workbook = std::get_if<OpenWorkbook>(&state.open);
  return state.open_vault() != nullptr || (workbook != nullptr && workbook->encrypted);
}

}  // namespace

void Core::lock() {
  MutexLock guard(state_mutex_);
  // A plain workbook stays open; the pending file is dropped in every case.
  if (lockable_is_open(state_)) state_.open = std::monostate{};
  state_.pending.reset();
}

bool Core::lock_if_idle(std::int64_t now) {
  std::int64_t threshold = 0;
  {
    MutexLock guard(state_mutex_);
    if (!lockable_is_open(state_)) return false;
    // Widened before multiplying, so minutes times 60 cannot overflow 32 bits. Example: 5 minutes
    // gives 300; with last activity at 1000, now 1299 does not lock and 1300 does.
    threshold = static_cast<std::int64_t>(state_.settings.idle_lock_minutes) * 60;
  }
  // A clock that went back gives a negative idle time, which never locks.
  if (now - last_activity_.load() < threshold) return false;
  // The mutex is free between the check and lock(), which checks again under the mutex what is
  // open.
  lock();
  return true;
}

void Core::wait_for_vault_writes() const {
  // The body is empty on purpose: taking each mutex waits out any holder, first a vault save and
  // then a settings write. Both are released on return.
  MutexLock store_guard(store_mutex_);
  MutexLock settings_guard(settings_write_mutex_);
}

void Core::record_activity() noexcept { last_activity_.store(time_.now_unix()); }

std::int64_t last_activity(const Core& core) noexcept { return core.last_activity_.load(); }

void Core::dismiss_notice() {
  MutexLock guard(state_mutex_);
  state_.notice.reset();
}

void Core::cancel_pending() {
  MutexLock guard(state_mutex_);
  state_.pending.reset();
}

UpdateStatus Core::update_status() const {
  MutexLock guard(state_mutex_);
  return state_.update;
}

bool Core::set_update_status(UpdateStatus status) {
  MutexLock guard(state_mutex_);
  if (state_.update == status) return false;
  state_.update = std::move(status);
  return true;
}

bool Core::auto_update_check() const {
  MutexLock guard(state_mutex_);
  return state_.settings.auto_update_check;
}

std::uint32_t Core::clipboard_clear_seconds() const {
  MutexLock guard(state_mutex_);
  return state_.settings.clipboard_clear_seconds;
}

Core::SettingsWrite Core::stage_settings() {
  // Needs the state mutex, so the numbers rise in the same order as the changes they capture.
  return {++settings_staged_, to_file_text(state_.settings)};
}

Result<void> Core::write_settings(const SettingsWrite& write) {
  MutexLock guard(settings_write_mutex_);
  // Staged in the order of the changes: the newer file already holds this change.
  if (write.sequence < settings_written_) return {};
  if (auto saved = write_settings_file(settings_file_, write.text); !saved) {
    return fail({AppError::Kind::SettingsNotSaved, {}, message(saved.error())});
  }
  // Only a successful write advances the counter, so after a failure an older staged write can
  // still be written.
  settings_written_ = write.sequence;
  return {};
}

Result<void> Core::set_preferences(std::optional<std::uint32_t> idle,
                                   std::optional<std::uint32_t> clipboard,
                                   std::optional<bool> browser, std::optional<bool> updates) {
  SettingsWrite write;
  {
    MutexLock guard(state_mutex_);
    Settings& settings = state_.settings;
    if (idle) {
      // A value outside its choices returns before anything is staged or written.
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
    // Staged even when every argument is absent, which writes the present settings.
    write = stage_settings();
  }
  return write_settings(write);
}

Result<void> Core::finish_browser_step() {
  SettingsWrite write;
  {
    MutexLock guard(state_mutex_);
    state_.settings.browser_step_done = true;
    write = stage_settings();
  }
  return write_settings(write);
}

// ---- Shared helpers ----

std::optional<SecretString> site_of(std::string_view website) {
  // Parses afresh on each call, with no memo, and copies the site out of the temporary.
  return StoredWebsite(website).site();
}

SecretString first_site_host(const SecretList& websites) {
  std::optional<SecretString> site;  // the last website's, which the answer may be
  const SecretString* host = find_first_site_host(
      websites, [&](std::string_view website) -> const auto& { return site = site_of(website); });
  return host != nullptr ? *host : SecretString();
}

std::string file_display_name(std::string_view path) {
  // The last component, reading "." components and repeated or trailing separators as
  // nothing, as the file system does.
  std::string_view last;
  std::size_t at = 0;
  while (at < path.size()) {
    // Only '/' separates components. Example: "a/b/./" gives the pieces "a", "b", "." and "", so
    // the name is "b".
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (!piece.empty() && piece != ".") last = piece;
    at = end + 1;
  }
  // "/" leaves no piece and "a/.." ends in "..", so the whole path is shown.
  if (last.empty() || last == "..") return utf8::lossy(path);
  return utf8::lossy(last);
}

}  // namespace ashvelins::desktop
