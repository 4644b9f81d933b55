#pragma once

// What the page draws from: one record of the whole application state, taken in one moment
// under the state mutex (Core::state_view), the JSON forms of the two records inside it
// that other parts write (the updater's status and the last browser fill or copy), and the
// notifier that tells the page to draw again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/secret.hpp"
#include "core/sheet.hpp"
#include "desktop/app/app_error.hpp"
#include "desktop/app/settings.hpp"

namespace ashvelins::desktop {

// Emits "state-changed" to the page; failures are ignored by the emitter.
using StateNotifier = std::function<void()>;

// Derived from the state on demand, never stored.
enum class LockState : std::uint8_t { setup, locked, unlocked, error };

// "setup", "locked", "unlocked", "error".
[[nodiscard]] std::string_view lock_state_name(LockState state) noexcept;

// ---- The updater's status ----

struct UpdateUnknown {
  friend bool operator==(const UpdateUnknown&, const UpdateUnknown&) = default;
};
struct UpdateChecking {
  friend bool operator==(const UpdateChecking&, const UpdateChecking&) = default;
};
struct UpdateUpToDate {
  std::string checked_at;  // RFC 3339
  friend bool operator==(const UpdateUpToDate&, const UpdateUpToDate&) = default;
};
struct UpdateAvailable {
  std::string version;
  std::optional<std::string> notes;
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct UpdateInstalling {
  std::string version;
  friend bool operator==(const UpdateInstalling&, const UpdateInstalling&) = default;
};
struct UpdateFailed {
  std::string version;
  std::string message;
  friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
};

using UpdateStatus = std::variant<UpdateUnknown, UpdateChecking, UpdateUpToDate, UpdateAvailable,
                                  UpdateInstalling, UpdateFailed>;

// ---- The last browser fill or copy ----

struct ActivityItem {
  std::string action;   // "fill" or "copy"
  SecretString title;   // the login's display title
  SecretString site;    // the page's host in Unicode form
  std::string browser;  // "chrome" or "firefox"
  std::string at;       // RFC 3339
};

// ---- The view ----

// The saved spreadsheet source with what is open of it.
struct ExcelStatusView {
  std::string path;
  std::string file_name;
  std::string sheet;
  std::uint64_t count = 0;
  std::optional<std::string> loaded_at;
  bool encrypted = false;
  std::optional<sheet::ProtectionSummary> protection;
  std::optional<std::string> error;
  std::optional<std::string> refresh_note;
};

struct AppStateView {
  std::string_view app_version;
  std::string_view platform;
  bool onboarded = false;
  Mode mode = Mode::none;
  LockState lock = LockState::setup;
  bool vault_exists = false;
  std::optional<ExcelStatusView> excel;
  std::uint64_t entry_count = 0;
  std::uint32_t idle_lock_minutes = 0;
  std::uint32_t clipboard_clear_seconds = 0;
  bool browser_integration = false;
  bool browser_step_done = false;
  std::vector<std::string> extensions_seen;
  bool auto_update_check = false;
  UpdateStatus update;
  std::optional<ActivityItem> last_browser;
  std::optional<std::string> notice;
};

class AnswerWriter;

// A workbook's protection summary as {"workbook_structure", "protected_sheet_parts",
// "modify_password"}: the form of the state view and of a picked file's details.
void write_json(AnswerWriter& out, const sheet::ProtectionSummary& protection);

// Compact JSON, members in the order of the records above (idle_choices and
// clipboard_choices follow clipboard_clear_seconds).
[[nodiscard]] Result<SecretString> to_json(const AppStateView& view);
[[nodiscard]] Result<SecretString> to_json(const UpdateStatus& status);
[[nodiscard]] Result<SecretString> to_json(const ActivityItem& item);

}  // namespace ashvelins::desktop
