#pragma once

// Core: the desktop application's one shared state object. Built once at start-up and shared
// by the page's commands, the idle lock task, the extension bridge and the updater until the
// process ends.
//
// Threads. The window's thread runs the page's quick commands (listing, a login's detail,
// copies, preferences, locking), which take the state mutex alone, and vault_set_aside, which
// also waits for the store mutex. The page's other commands run as tasks on the run time's
// workers; the extension's requests are first tried on the socket's thread without waiting
// (try_handle_extension_request) and otherwise answered on the blocking pool, as are the idle
// lock and the update schedule, each on a thread of its own. Which mutex guards what, and the
// order they are taken in, are stated once beside the mutexes below, where Clang checks them.
// The members are implemented in state.cpp and the state_*.cpp files named after what they do.
//
// Every operation gives its result or one AppError (Result), whose message() is the text the
// page shows. Passwords come in and go out as SecretString only, so that they stay in wiping
// buffers all the way to the vault.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/mutex.hpp"
#include "base/secret.hpp"
#include "base/thread_safety.hpp"
#include "core/mapping.hpp"
#include "core/sheet.hpp"
#include "core/vault.hpp"
#include "desktop/app/app_error.hpp"
#include "desktop/app/entries.hpp"
#include "desktop/app/entry_index.hpp"
#include "desktop/app/extension_requests.hpp"
#include "desktop/app/open_vault.hpp"
#include "desktop/app/settings.hpp"
#include "desktop/app/site_index.hpp"
#include "desktop/app/spreadsheet.hpp"
#include "desktop/app/state_view.hpp"
#include "desktop/app/time_source.hpp"

namespace ashvelins::protocol {
struct Caller;
struct Request;
}  // namespace ashvelins::protocol

namespace ashvelins::desktop {

// ---- What is open ----

// The credentials read from the saved spreadsheet.
struct OpenWorkbook {
  std::optional<std::uint64_t> modified;  // the file's modification time, seconds since 1970
  std::string fingerprint;                // SHA-256 of the file's bytes, lower-case hex
  std::uint64_t size = 0;
  std::vector<mapping::Credential> credentials;  // in sheet order
  std::string loaded_at;                         // RFC 3339
  std::optional<SecretString> password;          // kept only for an encrypted workbook
  sheet::ProtectionSummary protection;
  bool encrypted = false;
  // The login list's index of the credentials, built on first use: the credentials never
  // change after their load, so it is never stale, and it wipes with them.
  [[nodiscard]] const EntryIndex& index() const;
  mutable std::optional<EntryIndex> list_index;
};

// Nothing, an unlocked vault, or a workbook's credentials. Replacing the value drops (and so
// wipes) what was open.
using OpenData = std::variant<std::monostate, OpenVault, OpenWorkbook>;

// The details of a picked file as read; absent for a CSV file.
struct FileDetails {
  std::optional<std::uint64_t> modified;
  std::string fingerprint;
  std::uint64_t size = 0;
};

// The file wizard's picked spreadsheet, kept while the user matches its columns.
struct PendingFile {
  std::optional<FileDetails> file;  // absent marks a CSV file
  std::string path;                 // as the page gave it
  sheet::Workbook workbook;
  // The latest import review: the matching it used and, by review line, the sheet row
  // (0-based) the line came from. The chosen rows become logins anew at the commit, so that no
  // review holds a login for each of the file's rows.
  std::optional<mapping::SheetMapping> reviewed_matching;
  std::vector<std::uint64_t> reviewed_rows;
  std::optional<SecretString> password;
};

// All mutable application state; Core holds it under its state mutex.
struct CoreState {
  std::optional<PendingFile> pending;
  UpdateStatus update;
  Settings settings;
  std::optional<std::string> excel_error;   // the last failed spreadsheet load
  std::optional<std::string> refresh_note;  // about the last spreadsheet load
  std::optional<ActivityItem> last_browser;
  std::optional<std::string> notice;  // for the main screen
  OpenData open;
  std::uint64_t load_count = 0;  // spreadsheet loads in this run

  [[nodiscard]] LockState lock_state() const;
  // The first login whose id equals `id` byte for byte, as a credential (a copy).
  [[nodiscard]] std::optional<mapping::Credential> find_credential(std::string_view id) const;
  // The open vault, or null; changes go through OpenVault (change_entry, vault_to_change).
  [[nodiscard]] const vault::UnlockedVault* open_vault() const noexcept;
  // first_site_host of the websites, through the open vault's memo when a vault is open.
  [[nodiscard]] SecretString site_host(const SecretList& websites) const;
  // The number of open logins.
  [[nodiscard]] std::size_t entry_count() const noexcept;
};

class Core {
 public:
  // Loads the settings (never fails), removes temporary files that an interrupted write left
  // beside them and starts the idle clock. `kdf` is used for new vaults and new passwords.
  [[nodiscard]] static std::shared_ptr<Core> create(std::filesystem::path settings_file,
                                                    std::filesystem::path vault_file,
                                                    vault::KdfParams kdf,
                                                    TimeSource time = TimeSource::system());

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- Locking, activity, small accessors ----

  // Closes an open vault or encrypted workbook (a plain workbook stays open) and drops the
  // pending file.
  void lock() EXCLUDES(state_mutex_);
  // Locks when a vault or encrypted workbook is open and `now` is at least the idle time
  // after the last activity; true when it locked.
  [[nodiscard]] bool lock_if_idle(std::int64_t now);
  // Waits until a vault save or a settings write that is under way has written its file: a
  // save runs on after a lock (it has its own share of the vault), so the process waits for it
  // before it ends.
  void wait_for_vault_writes() const;
  void record_activity() noexcept;
  void dismiss_notice();
  void cancel_pending();
  [[nodiscard]] UpdateStatus update_status() const;
  // Stores what the page's state shows of updates; false, storing nothing, when it equals the
  // present one. Compared and stored in one hold of the state mutex, so that of two racing
  // updater checks that both change it, neither misses telling the page.
  [[nodiscard]] bool set_update_status(UpdateStatus status);
  [[nodiscard]] bool auto_update_check() const;
  // The clipboard's clear delay in seconds, as set now.
  [[nodiscard]] std::uint32_t clipboard_clear_seconds() const;

  [[nodiscard]] const std::filesystem::path& settings_file() const noexcept {
    return settings_file_;
  }
  [[nodiscard]] const vault::VaultStore& store() const noexcept { return store_; }
  [[nodiscard]] const vault::KdfParams& kdf() const noexcept { return kdf_; }
  [[nodiscard]] const TimeSource& time() const noexcept { return time_; }

  // ---- Settings ----

  // Each value given must be one of its choices; absent values leave their setting.
  [[nodiscard]] Result<void> set_preferences(std::optional<std::uint32_t> idle,
                                             std::optional<std::uint32_t> clipboard,
                                             std::optional<bool> browser,
                                             std::optional<bool> updates);
  [[nodiscard]] Result<void> finish_browser_step();

  // ---- The state view ----

  [[nodiscard]] AppStateView state_view() const;

  // ---- Vault mode ----

  [[nodiscard]] Result<void> vault_create(const SecretString& password);
  [[nodiscard]] Result<void> vault_unlock(const SecretString& password);
  [[nodiscard]] Result<void> change_master_password(const SecretString& current,
                                                    const SecretString& new_password);
  // The login's id (new or given).
  [[nodiscard]] Result<SecretString> save_entry(const EntryInput& input);
  [[nodiscard]] Result<void> delete_entry(std::string_view id);
  [[nodiscard]] Result<void> backup_vault(const std::filesystem::path& destination);
  // Where the replaced vault was copied, when there was one.
  [[nodiscard]] Result<std::optional<std::string>> restore_vault(
      const std::filesystem::path& backup, const SecretString& password);
  // The file name under which the old vault was kept, empty when nothing was moved.
  [[nodiscard]] Result<std::string> vault_set_aside();
  [[nodiscard]] Result<void> reset_mode();

  // ---- Spreadsheet mode and the file wizard ----
  //
  // Files are read and parsed without the state mutex; it is taken once to store the result.

  // Reads and parses a picked workbook or CSV file (".csv" in any letter case) and makes it
  // the pending file. An encrypted workbook without a password answers `needs_password` and
  // leaves any earlier pending file in place, as does every failure.
  [[nodiscard]] Result<FileInfo> inspect_file(std::string_view path,
                                              const std::optional<SecretString>& password);
  // What a matching makes of a sheet of the pending file; the heading row is detected when not
  // given, and given columns override the guessed fields of the columns they name. Changes
  // nothing.
  [[nodiscard]] Result<MappingPreview> preview_mapping(
      std::string_view sheet, std::optional<std::uint64_t> header_row,
      const std::optional<std::vector<mapping::ColumnMapping>>& columns) const;
  // Makes the pending workbook the saved spreadsheet source and loads it; the number of
  // logins read. The pending file is gone afterwards, whatever the outcome.
  [[nodiscard]] Result<std::size_t> excel_accept(const mapping::SheetMapping& page_mapping);
  // Loads the saved source with the workbook's password; a wrong one changes nothing.
  [[nodiscard]] Result<std::size_t> excel_unlock(const SecretString& password);
  // Reads the saved source again, with the password kept from the last load if any.
  [[nodiscard]] Result<std::size_t> excel_refresh();
  // Reads `source` and opens its logins under a new id prefix; records a load error, the
  // refresh note, or (for a file that now needs a password) the source's encrypted flag.
  // The password is kept only for an encrypted workbook.
  [[nodiscard]] Result<std::size_t> load_excel(const ExcelSource& source,
                                               const std::optional<SecretString>& password)
      EXCLUDES(state_mutex_);

  // ---- Import into the vault ----

  // The review of the pending file's rows under the page's matching against the unlocked
  // vault; the reviewed rows replace the pending file's.
  [[nodiscard]] Result<mapping::ImportReview> import_review(
      const mapping::SheetMapping& page_mapping);
  // Adds the reviewed rows at `indexes` (in that order, repeats included) to the vault and
  // saves it; the number added. Ends the import whatever the outcome.
  [[nodiscard]] Result<std::size_t> import_commit(std::span<const std::uint64_t> indexes);

  // ---- The browser extension ----

  // Answers one request that passed the envelope checks: the complete reply (ok or error) as
  // compact JSON, in a wiping buffer since a fill reply carries a password. Records the
  // caller's browser, refuses while filling is off or nothing is unlocked, limits the rate of
  // fills and copies, and records the last fill or copy. Blocks on the state mutex and may
  // write the settings file: call it from a blocking pool.
  [[nodiscard]] SecretString handle_extension_request(const protocol::Caller& caller,
                                                      const protocol::Request& request,
                                                      const ClipboardFunction& clipboard);
  // The same answer at once, on the caller's thread, when nothing in it can wait: nothing
  // when another operation holds the state mutex, when the caller's browser is new (it is
  // saved to the settings file) and for a copy (it goes through the clipboard). The caller
  // then calls handle_extension_request from the blocking pool.
  [[nodiscard]] std::optional<SecretString> try_handle_extension_request(
      const protocol::Caller& caller, const protocol::Request& request);

  // ---- The login list ----

  // The logins that match `query`, as the page's answer: the JSON text of an EntryList,
  // copied from rows written when the list's index was built.
  [[nodiscard]] Result<SecretString> list_entries_json(std::string_view query) const;
  [[nodiscard]] Result<EntryView> get_entry(std::string_view id) const;
  // "username" (the login name) or "password": a copy the caller's buffer wipes.
  [[nodiscard]] Result<SecretString> entry_field(std::string_view id, std::string_view field) const;
  // The first website that makes an http or https address.
  [[nodiscard]] Result<SecretString> website_to_open(std::string_view id) const;

 private:
  // What tests and benchmarks read or set that the application never does (state_internal.hpp).
  friend Result<EntryList> list_entries(const Core& core, std::string_view query);
  friend std::int64_t last_activity(const Core& core) noexcept;
  template <class Work>
  friend decltype(auto) with_state(Core& core, Work&& work);

  Core(std::filesystem::path settings_file, std::filesystem::path vault_file, vault::KdfParams kdf,
       TimeSource time, Settings settings);

  // A write of the settings file: the settings' bytes as one change left them, made while the
  // state mutex is held and written after its release, so that the page's commands never wait
  // for the disk behind it. The number orders the writes.
  struct SettingsWrite {
    std::uint64_t sequence = 0;
    std::string text;
  };
  // The settings as they are now, to write once the state mutex is released.
  [[nodiscard]] SettingsWrite stage_settings() REQUIRES(state_mutex_);
  // Writes staged settings, one write at a time; a write staged before one already written is
  // on disk inside that one and writes nothing. The in-memory settings keep their change
  // whatever the outcome.
  [[nodiscard]] Result<void> write_settings(const SettingsWrite& write) EXCLUDES(state_mutex_);

  // A fill or copy that passed its checks: what its reply needs once the state mutex is
  // released (state_extension_requests.cpp).
  struct Handout;
  // The extension request after its browser was recorded: its reply, or for a fill or copy
  // the login to hand out.
  [[nodiscard]] std::variant<SecretString, Handout> answer_extension_request(
      const protocol::Caller& caller, const protocol::Request& request) REQUIRES(state_mutex_);
  // The reply of an answer, handing out a fill's or copy's login; without the state mutex.
  [[nodiscard]] static SecretString reply_of(const protocol::Request& request,
                                             std::variant<SecretString, Handout> answer,
                                             const ClipboardFunction& clipboard);

  // Runs `work` on the extension request-rate window.
  template <class Work>
  decltype(auto) with_rate_window(Work&& work) REQUIRES(state_mutex_) {
    MutexLock guard(rate_window_mutex_);
    return std::forward<Work>(work)(rate_window_);
  }

  // The open vault's share for a save or a backup, taken under the state mutex once `change`
  // (given the open vault; it may refuse with its own error) has made its change; `closed` when
  // no vault is open. The store mutex is held throughout, so that the share is written before
  // any later change.
  template <class Change>
  [[nodiscard]] Result<std::shared_ptr<vault::UnlockedVault>> open_vault_to_save(
      AppError::Kind closed, Change&& change) REQUIRES(store_mutex_) EXCLUDES(state_mutex_) {
    MutexLock guard(state_mutex_);
    auto* open = std::get_if<OpenVault>(&state_.open);
    if (open == nullptr) return fail(closed);
    if (Result<void> changed = std::forward<Change>(change)(*open); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    return open->vault_to_save();
  }
  [[nodiscard]] Result<std::shared_ptr<vault::UnlockedVault>> open_vault_to_save(
      AppError::Kind closed) REQUIRES(store_mutex_) EXCLUDES(state_mutex_) {
    return open_vault_to_save(closed, [](OpenVault&) -> Result<void> { return {}; });
  }

  // Writes a vault that the state shares, so that the page's commands never wait for the
  // file's bytes or the disk.
  [[nodiscard]] std::expected<void, vault::VaultError> save_vault(vault::UnlockedVault& vault)
      REQUIRES(store_mutex_) EXCLUDES(state_mutex_);

  const std::filesystem::path settings_file_;
  const vault::VaultStore store_;
  std::atomic<std::int64_t> last_activity_;  // seconds since 1970; no mutex
  const vault::KdfParams kdf_;
  const TimeSource time_;

  // ---- The locks ----
  //
  // Four mutexes, each taken in this order when more than one is held: the store mutex, the
  // state mutex, the request-rate window's; the settings writes' after the store mutex and
  // never with the state mutex. Clang checks the members each one guards, the functions that
  // need one held (REQUIRES) or free (EXCLUDES) and the order (base/thread_safety.hpp).

  // Serialises every operation that reads or writes the vault file or changes the open vault's
  // logins, from its first read to its last write: a save is never overtaken by an older one,
  // and an unlock that runs outside the state mutex (its key derivation is slow) never meets a
  // save halfway. A holder of the state mutex never waits for it. The open vault's logins
  // change only while it is held beside the state mutex (OpenVault), a rule that the analysis
  // cannot see, as OpenVault has no name for this mutex.
  mutable Mutex store_mutex_ ACQUIRED_BEFORE(state_mutex_);

  // Guards all of CoreState for the whole of one operation. Never held across a wait for the
  // user, the network or a timer, nor across the writing of a vault file, of the settings file
  // or a key derivation: the page's quick commands take it on the window's thread.
  mutable Mutex state_mutex_;
  CoreState state_ GUARDED_BY(state_mutex_);
  std::uint64_t settings_staged_ GUARDED_BY(state_mutex_) = 0;  // the last staged write's number

  // Taken only inside the state mutex (with_rate_window).
  Mutex rate_window_mutex_ ACQUIRED_AFTER(state_mutex_);
  std::deque<std::chrono::steady_clock::time_point> rate_window_ GUARDED_BY(rate_window_mutex_);

  // Serialises the settings file's writes.
  mutable Mutex settings_write_mutex_ ACQUIRED_AFTER(store_mutex_);
  // The newest write that reached the disk.
  std::uint64_t settings_written_ GUARDED_BY(settings_write_mutex_) = 0;
};

// ---- Shared helpers (no lock) ----

// The host, in Unicode form, of a website that parses as a site with a host.
[[nodiscard]] std::optional<SecretString> site_of(std::string_view website);

// The host, in Unicode form, of the first website that parses as a site; else the first
// website unchanged; empty for no websites.
[[nodiscard]] SecretString first_site_host(const SecretList& websites);

// The last component of a path (ill-formed UTF-8 replaced by U+FFFD), or the whole path when
// it has none ("/", "a/..").
[[nodiscard]] std::string file_display_name(std::string_view path);

// ---- The idle lock ----

inline constexpr std::chrono::seconds idle_check_interval{10};

// One check of the idle lock task: locks when idle and then tells the page.
void idle_lock_tick(Core& core, const StateNotifier& notify);

// Waits idle_check_interval (through the Core's time source), then ticks, until `stop` is
// requested; the application's task runs it for the life of the process.
void idle_lock_task(std::shared_ptr<Core> core, StateNotifier notify, std::stop_token stop = {});

}  // namespace ashvelins::desktop
