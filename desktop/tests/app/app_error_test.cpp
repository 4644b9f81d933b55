// The application's failure texts: the ones that carry details, with the details in their
// place, the ones that pass another module's text on, and every kind with a text of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {
namespace {

using Kind = AppError::Kind;

TEST(AppError, PutsEachDetailInItsPlace){
    const std::pair<AppError, std::string> cases[] = {
        {{Kind::BackupNotWritten, "/media/usb/Backup.ashvelins",
          "Read-only file system (os error 30)"},
         "Could not write the backup file \u201C/media/usb/Backup.ashvelins\u201D: Read-only file "
         "system (os error 30)"},
        {{Kind::VaultNotSetAside, {}, "Permission denied (os error 13)"},
         "Ashvelins couldn't move the old vault aside (Permission denied (os error 13))."},
        {{Kind::SettingsNotSaved, {}, "No space left on device (os error 28)"},
         "Couldn't save settings: No space left on device (os error 28)"},
        {{Kind::UpdateServerEmpty, "updates.example.com"},
         "updates.example.com has no update information right now. Please try again later."},
        {{Kind::UpdateServerUnreachable, "updates.example.com"},
         "Couldn't reach updates.example.com. Check your internet connection and try again."},
        {{Kind::UpdateNotInstalled, "example.com", "disk full"},
#if defined(__APPLE__)
         "The update couldn\u2019t be installed (disk full). Make sure Ashvelins is in your "
         "Applications folder (not opened from the disk image), or download the new version from "
         "example.com."},
#else
         // Linux has neither an Applications folder nor disk images.
         "The update couldn\u2019t be installed (disk full). Make sure Ashvelins is installed in a "
         "folder you can write to (such as ~/.local), or download the new version from "
         "example.com."},
#endif
        {{Kind::HelperMissing, "/opt/ashvelins/ashvelins-native-host"},
         "The Ashvelins browser helper is missing (/opt/ashvelins/ashvelins-native-host). "
         "Reinstall Ashvelins."},
        {{Kind::NoExtensionFor, "Firefox"},
         "The Ashvelins extension isn't available for Firefox yet."},
        {{Kind::BrowserNotFound, "Microsoft Edge"},
         "Microsoft Edge wasn't found on this computer."},
        {{Kind::BrowserNotOpened, "Chromium", "No such file or directory (os error 2)"},
         "Couldn't open Chromium: No such file or directory (os error 2)"},
        {{Kind::AddressNotOpened, {}, "no handler for https"},
         "Couldn't open the browser: no handler for https"},
        {{Kind::NoUpdateToInstall}, "There\u2019s no update to install. Check for updates first."},
        {{Kind::UpdateDownloadUnfinished},
         "The download didn\u2019t finish. Check your internet connection and try again."},
        {{Kind::HelperNotLocated}, "Couldn't locate the Ashvelins browser helper."},
        {{Kind::UpdateCheckFailed, {}, "the release manifest is not valid JSON"},
         "Ashvelins couldn't check for updates (the release manifest is not valid JSON)."},
    };
for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}  // namespace

TEST(AppError, KeepsTheTextsThePageShows) {
  const std::pair<Kind, std::string> cases[] = {
      {Kind::VaultExists,
       "A vault already exists on this computer. Open it instead, or restore a backup."},
      {Kind::NoVault, "No vault was found on this computer."},
      {Kind::LoginNeedsName, "Give this login a name or a website."},
      {Kind::LoginTooLong, "That entry is too long."},
      {Kind::Locked, "Ashvelins is locked."},
      {Kind::LoginGone, "That login no longer exists."},
      {Kind::UnlockForBackup, "Unlock your vault to make a backup."},
      {Kind::BackupOverOwnFile, "Choose a different place for the backup."},
      {Kind::VaultOpen, "Your vault is open. Lock Ashvelins first."},
      {Kind::UnlockToImport, "Unlock your vault before importing."},
      {Kind::NothingToImport, "Nothing to import. Start again."},
      {Kind::ImportListChanged, "The import list changed. Start again."},
      {Kind::ChooseFileFirst, "Choose a file first."},
      {Kind::UnsupportedIdleLock, "Unsupported idle lock time."},
      {Kind::UnsupportedClipboardTime, "Unsupported clipboard time."},
      {Kind::CsvAsSource,
       "Use an Excel workbook (.xlsx or .xls) for this. CSV files can only be imported into a "
       "vault."},
      {Kind::HeaderPastEnd, "That header row is past the end of the sheet."},
      {Kind::LoginChangedInSheet,
       "That login is no longer available. It may have changed in the spreadsheet."},
      {Kind::NoSpreadsheet, "No spreadsheet is set up."},
      {Kind::AlreadyInstalling, "Ashvelins is already installing an update."},
      {Kind::UpdateFailedSecurityCheck,
       "The downloaded update failed Ashvelins\u2019 security check, so it wasn\u2019t installed. "
       "Please try again later."},
      {Kind::UnknownBrowser, "Unknown browser."},
      {Kind::LoginUnavailable, "That login is no longer available."},
      {Kind::UnknownField, "Unknown field."},
      {Kind::NoWebAddress, "This login doesn't have a web address."},
      {Kind::ClipboardUnavailable, "Couldn't use the clipboard."},
      {Kind::TextNotUnicode, "Couldn't show this: it holds text that isn't valid Unicode."},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(message(AppError{kind}), text);
}

// What failed, in the words of the module it failed in.
constexpr Kind passing_on[] = {
    Kind::InvalidArguments,   Kind::VaultNotCreated,    Kind::VaultNotUnlocked,
    Kind::PasswordNotChanged, Kind::VaultNotSaved,      Kind::BackupNotMade,
    Kind::BackupNotRestored,  Kind::SpreadsheetNotRead, Kind::SheetNotFound,
    Kind::MappingNotUsable,   Kind::MappingNoLongerFits};
// What failed on a file, which the text names before the module's words.
constexpr Kind naming_the_file[] = {Kind::ManifestNotWritten, Kind::ManifestNotRemoved};

TEST(AppError, PassesTheWrappedModulesTextOnUnchanged) {
  const std::string reason = "That master password is not correct.";
  for (const Kind kind : passing_on) {
    EXPECT_EQ(message(AppError{kind, {}, reason}), reason) << static_cast<int>(kind);
  }
  for (const Kind kind : naming_the_file) {
    EXPECT_EQ(message(AppError{kind, "/home/me/.mozilla/native-messaging-hosts/x.json",
                               "Permission denied (os error 13)"}),
              "/home/me/.mozilla/native-messaging-hosts/x.json: Permission denied (os error 13)")
        << static_cast<int>(kind);
  }
}

TEST(AppError, GivesEveryOtherKindATextOfItsOwn) {
  std::set<std::string> texts;
  const auto last = static_cast<int>(Kind::TextNotUnicode);
  for (int number = 0; number <= last; ++number) {
    const auto kind = static_cast<Kind>(number);
    if (std::ranges::find(passing_on, kind) != std::end(passing_on) ||
        std::ranges::find(naming_the_file, kind) != std::end(naming_the_file)) {
      continue;
    }
    const std::string text = message(AppError{kind, "S", "R"});
    EXPECT_FALSE(text.empty()) << number;
    EXPECT_TRUE(texts.insert(text).second) << number << ": " << text;
  }
}

}  // namespace ashvelins::desktop
}  // namespace ashvelins::desktop
