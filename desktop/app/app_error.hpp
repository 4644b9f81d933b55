#pragma once

// The application's own failures: what the page's commands refuse and why. Each kind's text is
// written once, in message(); a failure that wraps another module's error says what failed and
// carries that error's finished text as its reason. Operations return Result, and the page's
// commands show message() of the error.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace ashvelins::desktop {

struct AppError {
  enum class Kind : std::uint8_t {
    // The page's call: arguments the command could not read. Wraps the argument reader's
    // text, which names the command and the key, as `reason`: its whole message.
    InvalidArguments,
    // What is open.
    Locked,
    LoginGone,            // the vault holds no login with that id
    LoginUnavailable,     // no open login has that id
    LoginChangedInSheet,  // the same, for a login the page was showing
    UnknownField,
    NoWebAddress,
    // The vault. The kinds marked "wraps" carry the vault's own text as `reason`, which is
    // their whole message.
    VaultExists,
    NoVault,
    VaultNotCreated,     // wraps
    VaultNotUnlocked,    // wraps
    PasswordNotChanged,  // wraps: the vault file's reading, the current password, the new one
    VaultNotSaved,       // wraps
    LoginNeedsName,
    LoginTooLong,
    UnlockForBackup,
    BackupOverOwnFile,  // the backup would replace the vault, its copies or the settings
    BackupNotWritten,   // `subject`: the backup file
    BackupNotMade,      // wraps: a backup the vault could not be written into
    BackupNotRestored,  // wraps
    VaultOpen,          // a set-aside while the vault is open
    VaultNotSetAside,
    // The spreadsheet and the import. The kinds marked "wraps" carry the spreadsheet's or the
    // matching's own text as `reason`, which is their whole message.
    SpreadsheetNotRead,   // wraps
    SheetNotFound,        // wraps
    MappingNotUsable,     // wraps: the page's matching
    MappingNoLongerFits,  // wraps: the saved matching, on the sheet as it is now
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
    // The browsers; `subject`: the browser's name, the browser helper's path or the manifest's
    // path.
    HelperNotLocated,
    HelperMissing,
    UnknownBrowser,
    NoExtensionFor,
    BrowserNotFound,
    BrowserNotOpened,
    AddressNotOpened,
    ManifestNotWritten,
    ManifestNotRemoved,
    ClipboardUnavailable,
    // An answer for the page held text that is not UTF-8, which no reader should let through.
    TextNotUnicode,
  };
  AppError(Kind the_kind, std::string the_subject = {}, std::string the_reason = {})  // NOLINT
      : kind(the_kind), subject(std::move(the_subject)), reason(std::move(the_reason)) {}

  Kind kind;
  std::string subject;  // the file, browser or server the message names
  std::string reason;   // the finished text of the failure underneath, another module's

  friend bool operator==(const AppError&, const AppError&) = default;
};

// The finished user text, e.g. "Ashvelins is locked." or
// "Couldn't save settings: Permission denied (os error 13)".
[[nodiscard]] std::string message(const AppError& error);

// A result, or why there is none.
template <class T>
using Result = std::expected<T, AppError>;

// A failed Result: `fail(AppError::Kind::Locked)`, `fail({AppError::Kind::X, subject, reason})`.
[[nodiscard]] inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected(std::move(error));
}

}  // namespace ashvelins::desktop
