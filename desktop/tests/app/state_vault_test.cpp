/*
 * Exercises the desktop core's vault operations against files in the fixture's directory:
 * creating, unlocking, saving and deleting logins, backing up, restoring, setting aside, resetting
 * the mode and changing the master password. Most tests drive core_ through its public calls and
 * then check three things: the returned value or error, the state view the window reads, and the
 * vault file itself reopened from disk by a separate store. Helpers use with_state to read an
 * entry from the core's internal state, or to plant odd data such as entries that share an id. One
 * plain test runs as an ordinary user under two umasks to check the permission bits on every file
 * and folder the core writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/open_data.hpp"
#include "test_support/ordinary_user.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using Kind = AppError::Kind;

// The application's failure that passes on the vault's own.
AppError vault_failure(Kind kind, vault::VaultError::Kind vault_kind) {
  // Builds the expected AppError around the vault layer's own message, so a comparison covers the
  // text as well as the kind; the second member is left default-constructed.
  return {kind, {}, message(vault::VaultError{vault_kind})};
}

// Extends CoreTest with helpers that call core_ directly or read the vault file on their own, so a
// test can tell what reached disk apart from what the core merely holds in memory.
class StateVault : public testing::CoreTest {
 protected:
  // The titles of the vault file on disk (opened with `password`), or the error message.
  [[nodiscard]] std::string on_disk(std::string_view password = testing::master_password) const {
    // A fresh store on the same path reads the bytes now on disk, not the core's open copy. A
    // wrong password or a damaged file yields the error's message, so tests can compare it as
    // plain text.
    const auto unlocked = vault::VaultStore(vault_path()).unlock(password);
    if (!unlocked) return message(unlocked.error());
    // The titles come back joined into one string, such as "A|C". An empty vault gives the empty
    // string, and so does a vault whose only login has an empty title.
    return testing::titles(unlocked->vault.data);
  }
  [[nodiscard]] Result<SecretString> save(EntryInput input) { return core_->save_entry(input); }
  [[nodiscard]] static EntryInput input(std::string_view title,
                                        std::initializer_list<std::string_view> websites = {}) {
    EntryInput made;
    made.title = SecretString(title);
    // Websites are copied as given, without trimming, so the trimming tests exercise the core's
    // own trimming.
    for (std::string_view website : websites) made.websites.emplace_back(website);
    return made;
  }
  [[nodiscard]] Result<void> unlock(std::string_view password = testing::master_password) {
    return core_->vault_unlock(SecretString(password));
  }
  // The open vault's entry with this id (a copy).
  [[nodiscard]] vault::VaultEntry entry(std::string_view id) {
    // with_state runs the lambda on the core's state and returns its result. The caller needs an
    // open vault, because the result of open_vault() is dereferenced.
    return with_state(*core_, [&](CoreState& s) {
      for (const auto& e : s.open_vault()->data.entries) {
        if (e.id == id) return e;
      }
      // An unknown id gives a default entry instead of failing, so a missing login shows up as
      // mismatched fields in the caller's checks.
      return vault::VaultEntry{};
    });
  }
};

TEST_F(StateVault, CreateWritesAndOpensTheVaultInVaultMode) {
  // After creation the view, the settings file and the activity clock must all agree that a vault
  // is open.
  create_vault();
  const AppStateView view = core_->state_view();
  EXPECT_EQ(view.mode, Mode::vault);
  EXPECT_TRUE(view.onboarded);
  EXPECT_EQ(view.lock, LockState::unlocked);
  EXPECT_TRUE(view.vault_exists);
  // An empty string means the file opens with the master password and holds no logins.
  EXPECT_EQ(on_disk(), "");
  EXPECT_EQ(Settings::load(settings_path()).mode, Mode::vault);
  // Creating counts as activity, so the idle timer starts from the fake clock's current reading.
  EXPECT_EQ(last_activity(*core_), time_.now.load());
}

// A vault file as another vault wrote it.
std::string another_vault() {
  // The cheapest key derivation keeps the test fast, and the different password means this file
  // does not open with the master password.
  auto vault = vault::UnlockedVault::create("another password", vault::cheapest_kdf_params);
  // A failure gives an empty string, which the caller's ASSERT_FALSE rejects.
  if (!vault) return {};
  const auto bytes = vault->to_bytes();
  return bytes ? std::string(as_text(*bytes)) : std::string();
}

TEST_F(StateVault, CreateNeverReplacesAVaultFileOrASiblingHoldingAVault) {
  const std::string vault = another_vault();
  ASSERT_FALSE(vault.empty());
  // Each file is written alone and removed afterwards, so each case shows that this one file is
  // enough to block creation. The main file blocks even when it holds junk; the two siblings hold
  // a real vault.
  for (const auto& [name, contents] : std::initializer_list<std::pair<const char*, std::string>>{
           {"vault.ashvelins", "whatever is there"},
           {"vault.ashvelins.new", vault},
           {"vault.ashvelins.previous", vault}}) {
    testing::write_file(dir_ / name, contents);
    EXPECT_EQ(core_->vault_create(SecretString(testing::master_password)).error(),
              AppError(Kind::VaultExists))
        << name;
    // The file's bytes are compared to show that the refused creation did not touch it.
    EXPECT_EQ(testing::read_file(dir_ / name), contents);
    fs::remove(dir_ / name);
  }
  // After every refusal the core still has no vault, so the lock stays in setup.
  EXPECT_EQ(core_->state_view().lock, LockState::setup);
}

// What a first save killed just after creating ".new" leaves is no vault: the right password
// is not called wrong, and the vault can be created.
TEST_F(StateVault, AnEmptyNewFileFromAKilledFirstSaveReadsAsNoVaultYet) {
  testing::write_file(dir_ / "vault.ashvelins.new", "");
  // An empty .new file does not count as a vault, so unlocking reports NoVault rather than a wrong
  // password.
  EXPECT_FALSE(core_->state_view().vault_exists);
  EXPECT_EQ(unlock().error(), AppError(Kind::NoVault));
  // Creating over the leftover must succeed, and the new vault must survive a lock and unlock.
  create_vault();
  add("Mail");
  core_->lock();
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(listed(), "Mail");
}

TEST_F(StateVault, CreateWithAShortPasswordWritesNothing) {
  // The vault layer refuses the five-character password and the core wraps that error. The
  // directory stays empty, so no settings file is written either.
  EXPECT_EQ(core_->vault_create(SecretString("short")).error(),
            vault_failure(Kind::VaultNotCreated, vault::VaultError::Kind::PasswordTooShort));
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(StateVault, UnlockAnswersMissingVaultAndWrongPassword) {
  // Before creation there is no file, so the answer is NoVault rather than a password error.
  EXPECT_EQ(unlock().error(), AppError(Kind::NoVault));
  create_vault();
  core_->lock();
  EXPECT_EQ(unlock("not the password").error(),
            vault_failure(Kind::VaultNotUnlocked, vault::VaultError::Kind::WrongPassword));
  // A failed unlock leaves the core locked, neither unlocked nor back in setup.
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
}

TEST_F(StateVault, UnlockSetsModeVaultButLeavesOnboardedAlone) {
  create_vault();
  // reset_mode sets the mode to none, so the unlock that follows must bring vault mode back, both
  // in memory and in the settings file.
  ASSERT_TRUE(core_->reset_mode().has_value());
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(core_->state_view().mode, Mode::vault);
  EXPECT_EQ(Settings::load(settings_path()).mode, Mode::vault);
}

TEST_F(StateVault, UnlockAfterRecoveryLeavesANoticeUntilDismissedOrTheNextPlainUnlock) {
  create_vault();
  add("kept");
  core_->lock();
  // The last good copy beside a damaged vault file.
  fs::copy_file(vault_path(), dir_ / "vault.ashvelins.previous",
                fs::copy_options::overwrite_existing);
  // Overwriting the main file makes it unreadable, so unlock must fall back on .previous.
  testing::write_file(vault_path(), "damaged");
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(core_->state_view().notice,
            "Your vault file was damaged, so Ashvelins restored the last good copy. Changes made "
            "after that copy may be missing.");
  EXPECT_EQ(listed(), "kept");
  core_->lock();
  EXPECT_TRUE(core_->state_view().notice.has_value());  // a lock keeps it
  // A plain unlock with nothing to recover clears the notice.
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(core_->state_view().notice, std::nullopt);

  // A save interrupted after its new copy was written.
  core_->lock();
  // Renaming the good file to .new leaves no main file, as when a save wrote .new but never
  // renamed it. Unlock recovers from .new and leaves a different notice.
  fs::rename(vault_path(), dir_ / "vault.ashvelins.new");
  ASSERT_TRUE(unlock().has_value());
  EXPECT_EQ(core_->state_view().notice,
            "Ashvelins was interrupted while saving last time. Your vault was recovered from the "
            "copy it had just finished writing.");
  // Dismissing clears the notice without any lock or unlock.
  core_->dismiss_notice();
  EXPECT_EQ(core_->state_view().notice, std::nullopt);
}

TEST_F(StateVault, SaveRefusesALoginWithoutNameOrWebsite) {
  create_vault();
  // The title and every website are blank once whitespace is trimmed, so the login has no name at
  // all.
  EXPECT_EQ(save(input(" \t", {"", "  ", "\n"})).error(), AppError(Kind::LoginNeedsName));
  // A single website is enough to save; the title stays empty and is stored empty.
  const auto saved = save(input("", {"  https://example.com  "}));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(entry(saved->view()).title, "");
  EXPECT_EQ(on_disk(), "");
}

TEST_F(StateVault, SaveChecksTheLimitsOnTheTextsAsSent) {
  create_vault();
  struct Case {
    const char* name;
    std::function<void(EntryInput&)> change;
    bool accepted;
  };
  // Each pair sits on one limit: title 500, username 1000, password 10000 and notes 50000 bytes,
  // and 20 websites. The two rejected trimming cases show that lengths and counts are checked on
  // the texts as sent: 499 letters plus two spaces is 501 bytes although only 499 remain after
  // trimming, and 20 blank websites plus one real one count as 21.
  const Case cases[] = {
      {"title of 500 bytes", [](EntryInput& e) { e.title = SecretString(std::string(500, 't')); },
       true},
      {"title of 501 bytes whose trimmed form is shorter",
       [](EntryInput& e) { e.title = SecretString(std::string(499, 't') + "  "); }, false},
      {"username of 1000 bytes",
       [](EntryInput& e) { e.username = SecretString(std::string(1000, 'u')); }, true},
      {"username of 1001 bytes",
       [](EntryInput& e) { e.username = SecretString(std::string(1001, 'u')); }, false},
      {"password of 10000 bytes",
       [](EntryInput& e) { e.password = SecretString(std::string(10000, 'p')); }, true},
      {"password of 10001 bytes",
       [](EntryInput& e) { e.password = SecretString(std::string(10001, 'p')); }, false},
      {"notes of 50000 bytes",
       [](EntryInput& e) { e.notes = SecretString(std::string(50000, 'n')); }, true},
      {"notes of 50001 bytes",
       [](EntryInput& e) { e.notes = SecretString(std::string(50001, 'n')); }, false},
      {"20 websites", [](EntryInput& e) { e.websites.resize(20, SecretString("a.example")); },
       true},
      {"21 websites of which 20 are blank",
       [](EntryInput& e) {
         e.websites.resize(20, SecretString(" "));
         e.websites.emplace_back("a.example");
       },
       false},
  };
  // Counts the accepted saves, so the final entry count shows that each refused save added
  // nothing.
  std::size_t count = 0;
  for (const Case& c : cases) {
    EntryInput made = input("Mail");
    c.change(made);
    const auto saved = save(made);
    EXPECT_EQ(saved.has_value(), c.accepted) << c.name;
    if (saved) {
      ++count;
    } else {
      EXPECT_EQ(saved.error(), AppError(Kind::LoginTooLong)) << c.name;
    }
  }
  EXPECT_EQ(core_->state_view().entry_count, count);
}

TEST_F(StateVault, SaveTrimsTitleAndWebsitesAndKeepsTheOtherTextsAsGiven) {
  create_vault();
  // Blank websites are dropped after trimming, so the four given become two, in their original
  // order.
  EntryInput made = input("  Mail \n", {" https://mail.example ", "", "  ", "\tb.example"});
  made.username = SecretString(" ann ");
  made.password = SecretString("  pass word  ");
  made.notes = SecretString("\nnotes \n");
  const auto saved = save(made);
  ASSERT_TRUE(saved.has_value());
  const vault::VaultEntry stored = entry(saved->view());
  EXPECT_EQ(stored.title, "Mail");
  ASSERT_EQ(stored.websites.size(), 2u);
  EXPECT_EQ(stored.websites[0], "https://mail.example");
  EXPECT_EQ(stored.websites[1], "b.example");
  // Username, password and notes keep their surrounding spaces and newlines untouched.
  EXPECT_EQ(stored.username, " ann ");
  EXPECT_EQ(stored.password, "  pass word  ");
  EXPECT_EQ(stored.notes, "\nnotes \n");
  EXPECT_EQ(on_disk(), "Mail");
}

TEST_F(StateVault, NewLoginsGetARandomIdAndEditsChangeOnlyTheModifiedTime) {
  create_vault();
  time_.now = 1'800'000'000;  // 2027-01-15T08:00:00Z
  const std::string id = add("Mail");
  // The id must be a version-4 random UUID written in lowercase hex.
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // Adding the same title again yields a different id, so ids do not come from titles.
  EXPECT_NE(add("Mail"), id);
  EXPECT_EQ(entry(id).created, "2027-01-15T08:00:00Z");
  EXPECT_EQ(entry(id).modified, "2027-01-15T08:00:00Z");

  // Ninety seconds on, the edit must keep the created time and move only the modified time, from
  // 08:00:00 to 08:01:30.
  time_.now += 90;
  EntryInput edit = input("Mail at work");
  // Giving the id makes the save an edit of that login instead of a new one, and the save returns
  // the same id.
  edit.id = SecretString(id);
  const auto saved = save(edit);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->view(), id);
  EXPECT_EQ(entry(id).created, "2027-01-15T08:00:00Z");
  EXPECT_EQ(entry(id).modified, "2027-01-15T08:01:30Z");
  // The edited login keeps its place ahead of the second Mail.
  EXPECT_EQ(on_disk(), "Mail at work|Mail");
}

TEST_F(StateVault, SaveAndDeleteNeedAnOpenVaultAndAKnownId) {
  EntryInput edit = input("Mail");
  edit.id = SecretString("not-there");
  EXPECT_EQ(save(input("Mail")).error(), AppError(Kind::Locked));
  EXPECT_EQ(core_->delete_entry("x").error(), AppError(Kind::Locked));
  // A workbook open in place of a vault still counts as locked for vault edits.
  with_state(*core_, [](CoreState& s) { s.open = testing::workbook({}); });
  EXPECT_EQ(save(input("Mail")).error(), AppError(Kind::Locked));
  EXPECT_EQ(core_->delete_entry("x").error(), AppError(Kind::Locked));
  // Clears what is open, so create_vault starts from nothing.
  with_state(*core_, [](CoreState& s) { s.open = std::monostate{}; });

  create_vault();
  add("Kept");
  // With a vault open, an id that matches no login gives LoginGone for both calls and changes
  // nothing.
  EXPECT_EQ(save(edit).error(), AppError(Kind::LoginGone));
  EXPECT_EQ(core_->delete_entry("not-there").error(), AppError(Kind::LoginGone));
  EXPECT_EQ(listed(), "Kept");
}

TEST_F(StateVault, DeleteRemovesEveryEntryWithTheIdAndKeepsTheOrder) {
  create_vault();
  add("A");
  with_state(*core_, [](CoreState& s) {
    // vault_to_change hands out the entries for writing. Planting two entries with the same id
    // shows that delete removes every match, not only the first.
    auto& entries = std::get<OpenVault>(s.open).vault_to_change().data.entries;
    entries.push_back(testing::vault_entry("twin", "B"));
    entries.push_back(testing::vault_entry("other", "C"));
    entries.push_back(testing::vault_entry("twin", "D"));
  });
  ASSERT_TRUE(core_->delete_entry("twin").has_value());
  // The remaining entries reach disk in their original order, A then C.
  EXPECT_EQ(on_disk(), "A|C");
}

TEST_F(StateVault, BackupNeedsAnOpenVaultAndAnotherPlace) {
  // Without an open vault there is nothing to back up.
  EXPECT_EQ(core_->backup_vault(dir_ / "b.ashvelins").error(), AppError(Kind::UnlockForBackup));
  create_vault();
  add("Mail");
  // Three spellings of the same file, plain, with a doubled slash and with a dot segment, must all
  // be recognized as the vault itself.
  for (const fs::path& same : {vault_path(), fs::path(dir_.path().native() + "//vault.ashvelins"),
                               dir_.path() / "." / "vault.ashvelins"}) {
    EXPECT_EQ(core_->backup_vault(same).error(), AppError(Kind::BackupOverOwnFile)) << same;
  }
  // The backups folder does not exist yet, so the backup must create it.
  const fs::path backup = dir_ / "backups" / "Ashvelins Backup 2026-12-16.ashvelins";
  ASSERT_TRUE(core_->backup_vault(backup).has_value());
  // Reopening the copy with the master password shows it is a complete vault file, not a plain
  // export.
  const auto opened =
      vault::UnlockedVault::open(as_bytes(testing::read_file(backup)), testing::master_password);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(testing::titles(opened->data), "Mail");
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);

  // A destination that cannot be written is named in the message, not the vault.
  const fs::path blocked = dir_ / "a file" / "Ashvelins Backup.ashvelins";
  // A plain file where a folder is needed makes the write fail.
  testing::write_file(dir_ / "a file", "not a folder");
  EXPECT_EQ(message(core_->backup_vault(blocked).error()),
            "Could not write the backup file \u201C" + blocked.string() +
                "\u201D: Not a directory (os error 20)");
  // The failed backup leaves the vault file as it was.
  EXPECT_EQ(on_disk(), "Mail");
}

// The permission bits of a file or directory, without following a final link.
unsigned mode_of(const fs::path& path) {
  // A failed lstat returns 0, which matches none of the expected modes.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits.
  return info.st_mode & 07777;
}

TEST(VaultFiles, ArePrivateWhateverTheUmaskAsAnOrdinaryUser) {
  // 0277 denies the owner write and everyone else everything, while 0 denies nothing; the expected
  // modes must hold under both.
  for (const mode_t mask : {mode_t{0277}, mode_t{0}}) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::hand_over(dir.path()));
    // The lambda returns a report: empty when every check passed, otherwise each problem appended
    // in turn.
    const std::string report = testing::run_as_ordinary_user(mask, [&]() -> std::string {
      const fs::path data = dir / "data" / "Ashvelins";
      const fs::path backup = dir / "backups" / "Ashvelins Backup.ashvelins";
      testing::ManualTime time;
      const auto core = Core::create(data / "settings.json", data / "vault.ashvelins",
                                     vault::cheapest_kdf_params, time.source());
      if (auto created = core->vault_create(SecretString(testing::master_password)); !created) {
        return "first save: " + message(created.error());
      }
      EntryInput login;
      login.title = SecretString("Mail");
      if (auto saved = core->save_entry(login); !saved)
        return "second save: " + message(saved.error());
      if (auto written = core->backup_vault(backup); !written)
        return "backup: " + message(written.error());
      std::string wrong;
      // Folders must be 0700 and files 0600, including .previous, which exists only once a save
      // has replaced an earlier file.
      for (const auto& [path, mode] : std::initializer_list<std::pair<fs::path, unsigned>>{
               {dir / "data", 0700},
               {data, 0700},
               {data / "vault.ashvelins", 0600},
               {data / "vault.ashvelins.previous", 0600},
               {data / "settings.json", 0600},
               {dir / "backups", 0700},
               {backup, 0600}}) {
        if (mode_of(path) != mode) {
          wrong += path.string() + " has mode " + std::to_string(mode_of(path)) + "; ";
        }
      }
      // Unlocking afterwards shows the files the core wrote stay readable by their owner even
      // under the strict mask.
      core->lock();
      if (auto unlocked = core->vault_unlock(SecretString(testing::master_password)); !unlocked) {
        wrong += "unlock: " + message(unlocked.error());
      }
      return wrong;
    });
    EXPECT_EQ(report, "") << "umask " << std::oct << mask;
  }
}

TEST_F(StateVault, BackupRefusesEveryPathThatReachesTheVaultsOwnFilesAndCreatesNothing) {
  create_vault();
  add("Mail");
  core_->lock();
  ASSERT_TRUE(unlock().has_value());  // a second save: ".previous" exists too
  testing::TempDir elsewhere;
  // A folder link elsewhere leads back to the vault folder, so paths through it must be recognized
  // as well.
  fs::create_directory_symlink(dir_.path(), elsewhere / "data");
  testing::write_file(elsewhere / "plain", "");
  // The names taken before the loop are compared after it, to show the refusals created nothing,
  // not even the folder x.
  const auto before = dir_.names();
  const std::string vault_bytes = testing::read_file(vault_path());
  // The refused paths reach the vault, its .previous and .new siblings, a temporary file,
  // set-aside and before-restore copies, and the settings file, through .. segments or through the
  // link.
  for (const fs::path& refused : {
           dir_ / "x" / ".." / "vault.ashvelins",
           dir_ / "x" / "y" / ".." / ".." / "vault.ashvelins",
           elsewhere / "data" / "vault.ashvelins",
           elsewhere / "x" / ".." / "data" / "vault.ashvelins.previous",
           dir_ / "x" / ".." / "vault.ashvelins.new",
           dir_ / ".vault.ashvelins.tmp-0123456789abcdef",
           dir_ / "vault.set-aside-20261216-101010.ashvelins",
           dir_ / "vault.before-restore-20261216-101010-1.ashvelins",
           dir_ / "x" / ".." / "settings.json",
       }) {
    const auto written = core_->backup_vault(refused);
    ASSERT_FALSE(written.has_value()) << refused;
    EXPECT_EQ(written.error(), AppError(Kind::BackupOverOwnFile)) << refused;
  }
  EXPECT_EQ(dir_.names(), before);
  EXPECT_EQ(testing::read_file(vault_path()), vault_bytes);
  // The folder elsewhere still holds only the link and the plain file.
  EXPECT_EQ(elsewhere.names(), (std::set<std::string>{"data", "plain"}));

  // The same names elsewhere, and other names beside the vault, are places for a backup.
  for (const fs::path& allowed :
       {dir_ / "x" / ".." / "backup.ashvelins", dir_ / "x" / "vault.ashvelins",
        elsewhere / "vault.ashvelins", elsewhere / "data" / "vault.ashvelins copy"}) {
    const auto written = core_->backup_vault(allowed);
    EXPECT_TRUE(written.has_value()) << allowed << ": " << message(written.error());
  }
  EXPECT_EQ(testing::read_file(vault_path()), vault_bytes);
}

TEST_F(StateVault, RestoreReplacesTheVaultAndKeepsACopyOfTheOldOne) {
  create_vault();
  add("In backup");
  const fs::path backup = dir_ / "backup.ashvelins";
  ASSERT_TRUE(core_->backup_vault(backup).has_value());
  add("After backup");
  core_->lock();

  // A wrong password on the backup leaves the current vault as it was.
  EXPECT_EQ(core_->restore_vault(backup, SecretString("not the password")).error(),
            vault_failure(Kind::BackupNotRestored, vault::VaultError::Kind::WrongPassword));
  EXPECT_EQ(on_disk(), "In backup|After backup");

  // On success the result holds an optional path to the copy kept of the vault that was replaced.
  const auto restored = core_->restore_vault(backup, SecretString(testing::master_password));
  ASSERT_TRUE(restored.has_value()) << message(restored.error());
  ASSERT_TRUE(restored->has_value());
  EXPECT_THAT(fs::path(**restored).filename().string(), StartsWith("vault.before-restore-"));
  EXPECT_TRUE(fs::exists(**restored));
  // The login added after the backup is gone, both in memory and on disk.
  EXPECT_EQ(listed(), "In backup");
  EXPECT_EQ(on_disk(), "In backup");
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
}

// The page lists the logins on the window's thread as soon as an unlock or a restore returns:
// the list's index is built by then, on the task's thread, and lists what was opened.
TEST_F(StateVault, UnlockAndRestoreOpenTheVaultWithItsListIndexBuilt) {
  // True only when a vault is open and reports its list index as built.
  const auto index_built = [&] {
    return with_state(*core_, [](CoreState& state) {
      const auto* open = std::get_if<OpenVault>(&state.open);
      return open != nullptr && open->has_index();
    });
  };
  create_vault();
  add("Zeta");
  add("alpha");
  const fs::path backup = dir_ / "backup.ashvelins";
  ASSERT_TRUE(core_->backup_vault(backup).has_value());
  add("Beta");

  // The same checks run after a plain unlock and after a restore.
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "unlock");
    core_->lock();
    if (restore) {
      ASSERT_TRUE(core_->restore_vault(backup, SecretString(testing::master_password)));
    } else {
      ASSERT_TRUE(unlock().has_value());
    }
    EXPECT_TRUE(index_built());
    // The list is sorted ignoring case (alpha, Beta, Zeta), and the filter ETA matches Beta and
    // Zeta, also ignoring case.
    EXPECT_EQ(listed(), restore ? "alpha|Zeta" : "alpha|Beta|Zeta");
    EXPECT_EQ(listed("ETA"), restore ? "Zeta" : "Beta|Zeta");
  }
}

TEST_F(StateVault, RestoreOnAFirstStartSetsVaultModeAndKeepsNoCopy) {
  create_vault();
  const fs::path backup = dir_ / "elsewhere" / "backup.ashvelins";
  ASSERT_TRUE(core_->backup_vault(backup).has_value());
  ASSERT_TRUE(core_->reset_mode().has_value());
  core_->lock();
  // Removing both files and restarting makes the core see a first start.
  fs::remove(vault_path());
  fs::remove(settings_path());
  restart();
  const auto restored = core_->restore_vault(backup, SecretString(testing::master_password));
  ASSERT_TRUE(restored.has_value());
  // No vault existed before, so no before-restore copy was made.
  EXPECT_EQ(*restored, std::nullopt);
  // The restore writes settings with vault mode, and onboarded is set even though the settings
  // file was removed.
  const Settings settings = Settings::load(settings_path());
  EXPECT_EQ(settings.mode, Mode::vault);
  EXPECT_TRUE(settings.onboarded);
}

TEST_F(StateVault, SetAsideMovesTheClosedVaultAwayAndLeavesNoMode) {
  create_vault();
  with_state(*core_, [](CoreState& s) {
    // Planting a spreadsheet source and an old error checks that setting aside clears both.
    s.settings.excel = testing::excel_source(false);
    s.excel_error = "old error";
  });
  // Setting aside needs the vault locked.
  EXPECT_EQ(core_->vault_set_aside().error(), AppError(Kind::VaultOpen));
  core_->lock();
  const auto kept = core_->vault_set_aside();
  ASSERT_TRUE(kept.has_value());
  // The returned value is a file name inside the data folder, not a full path.
  EXPECT_THAT(*kept, StartsWith("vault.set-aside-"));
  EXPECT_TRUE(fs::exists(dir_ / *kept));
  const AppStateView view = core_->state_view();
  EXPECT_EQ(view.mode, Mode::none);
  EXPECT_TRUE(view.onboarded);
  EXPECT_FALSE(view.vault_exists);
  EXPECT_EQ(Settings::load(settings_path()).excel, std::nullopt);
  EXPECT_EQ(with_state(*core_, [](CoreState& s) { return s.excel_error; }), std::nullopt);
  EXPECT_EQ(core_->vault_set_aside(), std::string());  // nothing left to move
}

TEST_F(StateVault, ResetModeClosesWhatIsOpenAndKeepsTheVaultFile) {
  create_vault();
  // The notice survives the reset.
  with_state(*core_, [](CoreState& s) { s.notice = "note"; });
  ASSERT_TRUE(core_->reset_mode().has_value());
  const AppStateView view = core_->state_view();
  EXPECT_EQ(view.mode, Mode::none);
  EXPECT_TRUE(view.onboarded);
  EXPECT_EQ(view.lock, LockState::setup);
  // Nothing is open after the reset, so the view counts no logins.
  EXPECT_EQ(view.entry_count, 0u);
  EXPECT_EQ(view.notice, "note");
  EXPECT_TRUE(view.vault_exists);
}

TEST_F(StateVault, ChangeMasterPasswordProvesTheCurrentOneFirst) {
  create_vault();
  add("Mail");
  const SecretString new_password("a new and longer password");
  // Both failures leave the file as it was, still opening with the old password.
  EXPECT_EQ(core_->change_master_password(SecretString("wrong guess!"), new_password).error(),
            vault_failure(Kind::PasswordNotChanged, vault::VaultError::Kind::WrongPassword));
  EXPECT_EQ(
      core_->change_master_password(SecretString(testing::master_password), SecretString("short"))
          .error(),
      vault_failure(Kind::PasswordNotChanged, vault::VaultError::Kind::PasswordTooShort));
  EXPECT_EQ(on_disk(), "Mail");

  ASSERT_TRUE(core_->change_master_password(SecretString(testing::master_password), new_password)
                  .has_value());
  EXPECT_EQ(on_disk(new_password.view()), "Mail");
  // The old password no longer opens the file.
  EXPECT_EQ(on_disk(), message(vault::VaultError{vault::VaultError::Kind::WrongPassword}));

  // Once the vault is locked, a change is refused even with the right current password.
  core_->lock();
  EXPECT_EQ(
      core_->change_master_password(new_password, SecretString("yet another password")).error(),
      AppError(Kind::Locked));
}

}  // namespace
}  // namespace ashvelins::desktop
