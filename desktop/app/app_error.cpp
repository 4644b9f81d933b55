/*
 * Turns each AppError into the finished text the page shows. message() switches on the kind: most
 * kinds have a fixed sentence, and some splice in `subject` (the file, browser or server) or
 * `reason` (another module's finished text). The kinds that wrap another module's error return
 * `reason` unchanged as the whole message. A kind with no case here ends the application through
 * fatal() instead of returning.
 */
#include "desktop/app/app_error.hpp"

#include "base/fatal.hpp"
#include "base/platform.hpp"

namespace ashvelins::desktop {

// The texts keep the apostrophes they were written with: straight in most of them, typographic
// in the update installation's three; don't make them one.
std::string message(const AppError& error) {
  // Both are bound by reference, not copied. Kinds whose text names neither ignore them, even when
  // they are set.
  const std::string& subject = error.subject;
  const std::string& reason = error.reason;
  using Kind = AppError::Kind;
  switch (error.kind) {
    case Kind::InvalidArguments:
      // The argument reader's text already names the command and the key, so adding words here
      // would repeat them.
      return reason;

    case Kind::Locked:
      return "Ashvelins is locked.";
    case Kind::LoginGone:
      return "That login no longer exists.";
    case Kind::LoginUnavailable:
      return "That login is no longer available.";
    case Kind::LoginChangedInSheet:
      return "That login is no longer available. It may have changed in the spreadsheet.";
    case Kind::UnknownField:
      return "Unknown field.";
    case Kind::NoWebAddress:
      return "This login doesn't have a web address.";

    case Kind::VaultExists:
      return "A vault already exists on this computer. Open it instead, or restore a backup.";
    case Kind::NoVault:
      return "No vault was found on this computer.";
    case Kind::VaultNotCreated:
    case Kind::VaultNotUnlocked:
    case Kind::PasswordNotChanged:
    case Kind::VaultNotSaved:
    case Kind::BackupNotMade:
    case Kind::BackupNotRestored:
      // These kinds carry the vault's own finished text, which is their whole message. An empty
      // `reason` gives an empty message.
      return reason;
    case Kind::LoginNeedsName:
      return "Give this login a name or a website.";
    case Kind::LoginTooLong:
      return "That entry is too long.";
    case Kind::UnlockForBackup:
      return "Unlock your vault to make a backup.";
    case Kind::BackupOverOwnFile:
      return "Choose a different place for the backup.";
    case Kind::BackupNotWritten:
      // `subject` is the backup file and sits in typographic quotes. For example, subject "b.bak"
      // and reason "Disk full" give: Could not write the backup file “b.bak”: Disk full.
      return "Could not write the backup file “" + subject + "”: " + reason;
    case Kind::VaultOpen:
      return "Your vault is open. Lock Ashvelins first.";
    case Kind::VaultNotSetAside:
      return "Ashvelins couldn't move the old vault aside (" + reason + ").";

    case Kind::SpreadsheetNotRead:
    case Kind::SheetNotFound:
    case Kind::MappingNotUsable:
    case Kind::MappingNoLongerFits:
      // The spreadsheet's or the matching's text is passed through, the same as the vault's
      // wrapped kinds above.
      return reason;
    case Kind::ChooseFileFirst:
      return "Choose a file first.";
    case Kind::HeaderPastEnd:
      return "That header row is past the end of the sheet.";
    case Kind::CsvAsSource:
      return "Use an Excel workbook (.xlsx or .xls) for this. CSV files can only be imported into "
             "a vault.";
    case Kind::NoSpreadsheet:
      return "No spreadsheet is set up.";
    case Kind::UnlockToImport:
      return "Unlock your vault before importing.";
    case Kind::NothingToImport:
      return "Nothing to import. Start again.";
    case Kind::ImportListChanged:
      return "The import list changed. Start again.";

    case Kind::SettingsNotSaved:
      return "Couldn't save settings: " + reason;
    case Kind::UnsupportedIdleLock:
      return "Unsupported idle lock time.";
    case Kind::UnsupportedClipboardTime:
      return "Unsupported clipboard time.";

    case Kind::AlreadyInstalling:
      return "Ashvelins is already installing an update.";
    case Kind::NoUpdateToInstall:
      return "There’s no update to install. Check for updates first.";
    case Kind::UpdateServerEmpty:
      // `subject` is the update server's host. Here it opens the sentence, so it should be a name
      // that can start one.
      return subject + " has no update information right now. Please try again later.";
    case Kind::UpdateServerUnreachable:
      return "Couldn't reach " + subject + ". Check your internet connection and try again.";
    case Kind::UpdateCheckFailed:
      return "Ashvelins couldn't check for updates (" + reason + ").";
    case Kind::UpdateFailedSecurityCheck:
      return "The downloaded update failed Ashvelins’ security check, so it wasn’t installed. "
             "Please try again later.";
    case Kind::UpdateDownloadUnfinished:
      return "The download didn’t finish. Check your internet connection and try again.";
    case Kind::UpdateNotInstalled:
      // The platform's advice is placed between the reason and ", or download…", so it must read
      // as a clause that this ending continues. `subject` here is the web site to download from,
      // not the update server.
      return "The update couldn’t be installed (" + reason + "). " +
             std::string(platform::update_location_advice()) +
             ", or download the new version from " + subject + ".";

    case Kind::HelperNotLocated:
      return "Couldn't locate the Ashvelins browser helper.";
    case Kind::HelperMissing:
      return "The Ashvelins browser helper is missing (" + subject + "). Reinstall Ashvelins.";
    case Kind::UnknownBrowser:
      return "Unknown browser.";
    case Kind::NoExtensionFor:
      return "The Ashvelins extension isn't available for " + subject + " yet.";
    case Kind::BrowserNotFound:
      return subject + " wasn't found on this computer.";
    case Kind::BrowserNotOpened:
      return "Couldn't open " + subject + ": " + reason;
    case Kind::AddressNotOpened:
      return "Couldn't open the browser: " + reason;
    case Kind::ManifestNotWritten:
    case Kind::ManifestNotRemoved:
      // `subject` is the manifest's path. Writing and removing share one form, "path: reason", so
      // the reason alone tells them apart.
      return subject + ": " + reason;
    case Kind::ClipboardUnavailable:
      return "Couldn't use the clipboard.";
    case Kind::TextNotUnicode:
      return "Couldn't show this: it holds text that isn't valid Unicode.";
  }
  // Every enumerator returns above, so this is reached only by a kind value outside the
  // enumeration, such as one cast from a stray integer, or by a kind added without a case here.
  fatal("an application error of no known kind");
}

}  // namespace ashvelins::desktop
