// The application's failure texts: the ones that carry details, with the details in their
// place, and every kind with a text of its own.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {
namespace {

using Kind = AppError::Kind;

TEST(AppError, PutsEachDetailInItsPlace) {
  const std::pair<AppError, std::string> cases[] = {
      {{Kind::BackupNotWritten, "/media/usb/Backup.ashvelins",
        "Read-only file system (os error 30)"},
       "Could not write the backup file \u201C/media/usb/Backup.ashvelins\u201D: Read-only file "
       "system (os error 30)"},
      {{Kind::VaultNotSetAside, {}, "Permission denied (os error 13)"},
       "Ashvelins couldn\u2019t move the old vault aside (Permission denied (os error 13))."},
      {{Kind::SettingsNotSaved, {}, "No space left on device (os error 28)"},
       "Couldn\u2019t save settings: No space left on device (os error 28)"},
      {{Kind::UpdateServerEmpty, "updates.example.com"},
       "updates.example.com has no update information right now. Please try again later."},
      {{Kind::UpdateServerUnreachable, "updates.example.com"},
       "Couldn\u2019t reach updates.example.com. Check your internet connection and try again."},
      {{Kind::UpdateNotInstalled, "example.com", "disk full"},
       "The update couldn\u2019t be installed (disk full). Make sure Ashvelins is in your "
       "Applications folder (not opened from the disk image), or download the new version from "
       "example.com."},
      {{Kind::HelperMissing, "/opt/ashvelins/ashvelins-native-host"},
       "The Ashvelins browser helper is missing (/opt/ashvelins/ashvelins-native-host). "
       "Reinstall Ashvelins."},
      {{Kind::NoExtensionFor, "Firefox"},
       "The Ashvelins extension isn\u2019t available for Firefox yet."},
      {{Kind::BrowserNotOpened, "Chromium", "No such file or directory (os error 2)"},
       "Couldn\u2019t open Chromium: No such file or directory (os error 2)"},
      {{Kind::AddressNotOpened, {}, "no handler for https"},
       "Couldn\u2019t open the browser: no handler for https"},
      {{Kind::NoUpdateToInstall}, "There\u2019s no update to install. Check for updates first."},
      {{Kind::UpdateDownloadUnfinished},
       "The download didn\u2019t finish. Check your internet connection and try again."},
      {{Kind::HelperNotLocated}, "Couldn\u2019t locate the Ashvelins browser helper."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

TEST(AppError, GivesEveryKindATextOfItsOwn) {
  std::set<std::string> texts;
  const auto last = static_cast<int>(Kind::ClipboardUnavailable);
  for (int kind = 0; kind <= last; ++kind) {
    const std::string text = message(AppError{static_cast<Kind>(kind), "S", "R"});
    EXPECT_FALSE(text.empty()) << kind;
    EXPECT_TRUE(texts.insert(text).second) << kind << ": " << text;
  }
}

}  // namespace
}  // namespace ashvelins::desktop
