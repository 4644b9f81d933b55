#pragma once

// The application's own failures: what the page's commands refuse and why. Each kind's text is
// written once, in message(); a failure that wraps another module's error carries that error's
// finished text as its reason. Results carry the finished text (Result in state.hpp), which is
// what the page shows.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace ashvelins::desktop {

struct AppError {
  enum class Kind : std::uint8_t {
    // What is open.
    Locked,
    LoginGone,            // the vault holds no login with that id
    LoginUnavailable,     // no open login has that id
    LoginChangedInSheet,  // the same, for a login the page was showing
    UnknownField,
    NoWebAddress,
    // The vault.
    VaultExists,
    NoVault,
    LoginNeedsName,
    LoginTooLong,
    UnlockForBackup,
    BackupOverOwnFile,  // the backup would replace the vault, its copies or the settings
    BackupNotWritten,   // `subject`: the backup file
    VaultOpen,          // a set-aside while the vault is open
    VaultNotSetAside,
    // The spreadsheet and the import.
    ChooseFileFirst,
    HeaderPastEnd,
    CsvAsSource,
    NoSpreadsheet,
    UnlockToImport,
    NothingToImport,
    ImportListChanged,
    // The settings.
    SettingsNotSaved,
    UnsupportedIdleLock,
    UnsupportedClipboardTime,
    // The updates; `subject`: the update server's host, or the web site to download from.
    AlreadyInstalling,
    NoUpdateToInstall,
    UpdateServerEmpty,
    UpdateServerUnreachable,
    UpdateCheckFailed,
    UpdateFailedSecurityCheck,
    UpdateDownloadUnfinished,
    UpdateNotInstalled,
    // The browsers; `subject`: the browser's name, or the browser helper's path.
    HelperNotLocated,
    HelperMissing,
    UnknownBrowser,
    NoExtensionFor,
    BrowserNotFound,
    BrowserNotOpened,
    AddressNotOpened,
    ClipboardUnavailable,
  };
  AppError(Kind the_kind, std::string the_subject = {}, std::string the_reason = {})  // NOLINT
      : kind(the_kind), subject(std::move(the_subject)), reason(std::move(the_reason)) {}

  Kind kind;
  std::string subject;  // the file, browser or server the message names
  std::string reason;   // the finished text of the underlying failure

  friend bool operator==(const AppError&, const AppError&) = default;
};

// The finished user text, e.g. "Ashvelins is locked." or
// "Couldn’t save settings: Permission denied (os error 13)".
[[nodiscard]] std::string message(const AppError& error);

// A failed Result: the error's finished text.
[[nodiscard]] inline std::unexpected<std::string> fail(const AppError& error) {
  return std::unexpected(message(error));
}

}  // namespace ashvelins::desktop
