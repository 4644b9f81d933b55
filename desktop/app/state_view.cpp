/*
 * Turns the application's state into the JSON the page reads. Core::state_view copies every field
 * out of CoreState and Settings while holding the state mutex, so the record is one consistent
 * moment that can be serialized afterwards without the lock. Each to_json overload opens an
 * AnswerWriter, hands it to the private write helpers and finishes it. The AppStateView form nests
 * the spreadsheet, update and last-browser objects through those same helpers, so the standalone
 * update and activity answers match the nested ones.
 */
#include "desktop/app/state_view.hpp"

#include "base/platform.hpp"
#include "core/version.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace {

// Writes the "state" key before visiting, so each branch supplies only the state's name and its
// own extra members.
void write(AnswerWriter& out, const UpdateStatus& status) {
  out.begin_object().key("state");
  std::visit(
      [&out]<class State>(const State& state) {
        if constexpr (std::is_same_v<State, UpdateUnknown>) {
          out.text("unknown");
        } else if constexpr (std::is_same_v<State, UpdateChecking>) {
          out.text("checking");
        } else if constexpr (std::is_same_v<State, UpdateUpToDate>) {
          out.text("up_to_date").key("checked_at").text(state.checked_at);
        } else if constexpr (std::is_same_v<State, UpdateAvailable>) {
          out.text("available").key("version").text(state.version);
          // The "notes" key is written whether or not notes exist, and optional_text decides the
          // value.
          out.key("notes").optional_text(state.notes);
        } else if constexpr (std::is_same_v<State, UpdateInstalling>) {
          out.text("installing").key("version").text(state.version);
        } else {
          out.text("failed").key("version").text(state.version);
          out.key("message").text(state.message);
        }
      },
      status);
  out.end_object();
}

void write(AnswerWriter& out, const ActivityItem& item) {
  out.begin_object();
  out.key("action").text(item.action);
  out.key("title").text(item.title.view());
  out.key("site").text(item.site.view());
  out.key("browser").text(item.browser);
  out.key("at").text(item.at);
  out.end_object();
}

void write(AnswerWriter& out, const ExcelStatusView& excel) {
  out.begin_object();
  out.key("path").text(excel.path);
  out.key("file_name").text(excel.file_name);
  out.key("sheet").text(excel.sheet);
  out.key("count").number(excel.count);
  out.key("loaded_at").optional_text(excel.loaded_at);
  out.key("encrypted").boolean(excel.encrypted);
  // The key comes first and is followed by the protection object or null, so the member is present
  // whether or not a summary exists.
  out.key("protection");
  if (excel.protection) {
    write_json(out, *excel.protection);
  } else {
    out.null();
  }
  out.key("error").optional_text(excel.error);
  out.key("refresh_note").optional_text(excel.refresh_note);
  out.end_object();
}

// Writes the numbers as a JSON array in their order; N comes from the array's type, so each choice
// list gets its own instantiation.
template <std::size_t N>
void write_numbers(AnswerWriter& out, const std::array<std::uint32_t, N>& numbers) {
  out.begin_array();
  for (const std::uint32_t number : numbers) out.number(number);
  out.end_array();
}

}  // namespace

void write_json(AnswerWriter& out, const sheet::ProtectionSummary& protection) {
  out.begin_object();
  out.key("workbook_structure").boolean(protection.workbook_structure);
  out.key("protected_sheet_parts").number(protection.protected_sheet_parts);
  out.key("modify_password").boolean(protection.modify_password);
  out.end_object();
}

// Each listed state returns its own name. Setup breaks out to the final return, which also covers
// any value outside the four enumerators.
std::string_view lock_state_name(LockState state) noexcept {
  switch (state) {
    case LockState::locked:
      return "locked";
    case LockState::unlocked:
      return "unlocked";
    case LockState::error:
      return "error";
    case LockState::setup:
      break;
  }
  return "setup";
}

Result<SecretString> to_json(const UpdateStatus& status) {
  AnswerWriter out;
  write(out, status);
  return out.finish();
}

Result<SecretString> to_json(const ActivityItem& item) {
  AnswerWriter out;
  write(out, item);
  return out.finish();
}

// Members follow the declared order of AppStateView. The idle_choices and clipboard_choices arrays
// come from outside the view and are inserted after clipboard_clear_seconds.
Result<SecretString> to_json(const AppStateView& view) {
  AnswerWriter out;
  out.begin_object();
  out.key("app_version").text(view.app_version);
  out.key("platform").text(view.platform);
  out.key("onboarded").boolean(view.onboarded);
  out.key("mode").text(mode_name(view.mode));
  out.key("lock").text(lock_state_name(view.lock));
  out.key("vault_exists").boolean(view.vault_exists);
  out.key("excel");
  if (view.excel) {
    write(out, *view.excel);
  } else {
    out.null();
  }
  out.key("entry_count").number(view.entry_count);
  out.key("idle_lock_minutes").number(view.idle_lock_minutes);
  out.key("clipboard_clear_seconds").number(view.clipboard_clear_seconds);
  out.key("idle_choices");
  write_numbers(out, idle_choices);
  out.key("clipboard_choices");
  write_numbers(out, clipboard_choices);
  out.key("browser_integration").boolean(view.browser_integration);
  out.key("browser_step_done").boolean(view.browser_step_done);
  // An empty extensions_seen still produces an empty array, not null.
  out.key("extensions_seen").begin_array();
  for (const std::string& browser : view.extensions_seen) out.text(browser);
  out.end_array();
  out.key("auto_update_check").boolean(view.auto_update_check);
  out.key("update");
  write(out, view.update);
  out.key("last_browser");
  if (view.last_browser) {
    write(out, *view.last_browser);
  } else {
    out.null();
  }
  out.key("notice").optional_text(view.notice);
  out.end_object();
  return out.finish();
}

// The mutex stays held until the view is returned, including the store_.exists() query, so no
// field is read from a different moment than the others.
AppStateView Core::state_view() const {
  MutexLock guard(state_mutex_);
  const CoreState& state = state_;
  const Settings& settings = state.settings;
  AppStateView view;
  view.app_version = product_version();
  view.platform = platform::name();
  // The excel member is filled only in Excel mode with a saved source; otherwise it stays empty
  // and is written as null.
  if (settings.mode == Mode::excel && settings.excel) {
    const auto* workbook = std::get_if<OpenWorkbook>(&state.open);
    ExcelStatusView excel;
    excel.path = settings.excel->path;
    excel.file_name = file_display_name(settings.excel->path);
    excel.sheet = settings.excel->mapping.sheet;
    excel.encrypted = settings.excel->encrypted;
    // Without an open workbook, count stays 0 and loaded_at and protection stay empty, while path,
    // sheet, error and note still describe the saved source.
    if (workbook != nullptr) {
      excel.count = workbook->credentials.size();
      excel.loaded_at = workbook->loaded_at;
      excel.protection = workbook->protection;
    }
    excel.error = state.excel_error;
    excel.refresh_note = state.refresh_note;
    view.excel = std::move(excel);
  }
  view.entry_count = state.entry_count();
  view.onboarded = settings.onboarded;
  view.mode = settings.mode;
  view.lock = state.lock_state();
  view.vault_exists = store_.exists();
  view.idle_lock_minutes = settings.idle_lock_minutes;
  view.clipboard_clear_seconds = settings.clipboard_clear_seconds;
  view.browser_integration = settings.browser_integration;
  view.browser_step_done = settings.browser_step_done;
  view.extensions_seen = settings.extensions_seen;
  view.auto_update_check = settings.auto_update_check;
  view.update = state.update;
  view.last_browser = state.last_browser;
  view.notice = state.notice;
  return view;
}

}  // namespace ashvelins::desktop
