// Import into the vault: the review of a picked file's rows against the unlocked vault and
// the commit of the chosen rows, with the vault as it is saved on disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/io_error.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/workbook_files.hpp"

namespace ashvelins::testing {
namespace {

namespace fs = std::filesystem;
using desktop::AppError;
using mapping::Field;
using ::testing::ElementsAre;

const AppError unlock_first(AppError::Kind::UnlockToImport);
const AppError nothing_to_import(AppError::Kind::NothingToImport);
const AppError list_changed(AppError::Kind::ImportListChanged);

// Title, website, username, password: what the vault keeps of each imported row.
struct Saved {
  std::string title;
  std::string websites;
  std::string username;
  std::string password;
  std::string notes;
  friend bool operator==(const Saved&, const Saved&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Saved& s) {
    return out << s.title << "|" << s.websites << "|" << s.username << "|" << s.password << "|"
               << s.notes;
  }
};

std::vector<Saved> saved_entries(const vault::VaultData& data) {
  std::vector<Saved> saved;
  for (const vault::VaultEntry& entry : data.entries) {
    std::string websites;
    for (const SecretString& website : entry.websites) {
      websites += (websites.empty() ? "" : " ") + std::string(website.view());
    }
    saved.push_back({std::string(entry.title.view()), websites, std::string(entry.username.view()),
                     std::string(entry.password.view()), std::string(entry.notes.view())});
  }
  return saved;
}

class ImportTest : public CoreTest {
 protected:
  // A CSV file of logins outside the data directory, picked in the wizard.
  void pick_csv(std::string_view text) {
    const fs::path path = files_ / "export.csv";
    write_file(path, text);
    const auto info = core_->inspect_file(path.native(), std::nullopt);
    ASSERT_TRUE(info.has_value()) << message(info.error());
  }
  void pick_logins() {
    pick_csv(
        "Service,URL,Login,Email,Password\n"
        "Bank,https://bank.example.com,alice,,bank-pw\n"
        "Mail,mail.example.org,,alice@example.org,mail-pw\n"
        "Shop,shop.example,al,al@example.org,\n");
  }
  // The matching the page sends for the CSV sheet "export".
  static mapping::SheetMapping page(std::vector<mapping::ColumnMapping> columns) {
    return {"export", 0, std::move(columns)};
  }
  static mapping::SheetMapping all_columns() {
    return page({{0, "", Field::title},
                 {1, "", Field::website},
                 {2, "", Field::username},
                 {3, "", Field::email},
                 {4, "", Field::password}});
  }

  std::string review(const mapping::SheetMapping& mapping) {
    const auto candidates = core_->import_review(mapping);
    if (!candidates) return message(candidates.error());
    return std::string(mapping::to_json(*candidates)->view());
  }
  // Why the review was refused; nothing when it was not.
  std::optional<AppError> review_refused(const mapping::SheetMapping& mapping) {
    const auto candidates = core_->import_review(mapping);
    if (candidates) return std::nullopt;
    return candidates.error();
  }

  [[nodiscard]] std::vector<Saved> on_disk() const {
    const auto unlocked = vault::VaultStore(vault_path()).unlock(master_password);
    EXPECT_TRUE(unlocked.has_value());
    return unlocked ? saved_entries(unlocked->vault.data) : std::vector<Saved>{};
  }
  [[nodiscard]] std::vector<Saved> in_memory() {
    return with_state(*core_, [](const desktop::CoreState& state) {
      return saved_entries(state.open_vault()->data);
    });
  }
  [[nodiscard]] bool pending() {
    return with_state(*core_,
                      [](const desktop::CoreState& state) { return state.pending.has_value(); });
  }

  TempDir files_;
};

const Saved bank{"Bank", "https://bank.example.com", "alice", "bank-pw", ""};
const Saved mail{"Mail", "mail.example.org", "alice@example.org", "mail-pw", ""};
const Saved shop{"Shop", "shop.example", "al", "", "Email: al@example.org"};

TEST_F(ImportTest, ReviewNeedsAnUnlockedVaultBeforeAnythingElse) {
  EXPECT_EQ(review_refused(all_columns()), unlock_first);  // no file picked either
  pick_logins();
  EXPECT_EQ(review_refused(all_columns()), unlock_first);

  // Spreadsheet mode's open logins are not a vault.
  with_state(*core_, [](desktop::CoreState& state) { state.open = desktop::OpenWorkbook{}; });
  EXPECT_EQ(review_refused(all_columns()), unlock_first);

  create_vault();
  core_->lock();
  EXPECT_EQ(review_refused(all_columns()), unlock_first);
}

TEST_F(ImportTest, ReviewNeedsAPickedFileAndItsSheetAndAValidMatching) {
  create_vault();
  EXPECT_EQ(review_refused(all_columns()), AppError(AppError::Kind::ChooseFileFirst));
  pick_logins();
  EXPECT_EQ(review_refused({"Sheet1", 0, {}}),
            AppError(AppError::Kind::SheetNotFound, {},
                     sheet::message({sheet::SheetError::Kind::SheetMissing, "Sheet1"})));
  // Columns the page does not send are ignored: no name column is left.
  EXPECT_EQ(review_refused(page({{4, "", Field::password}})),
            AppError(AppError::Kind::MappingNotUsable, {},
                     "Choose which column holds the name of the account or the website."));
  EXPECT_TRUE(pending());
}

TEST_F(ImportTest, ReviewOfACsvFileListsTheRowsAgainstTheVault) {
  create_vault();
  add("Old bank", {"https://www.bank.example.com/login"}, "alice", "old");
  pick_logins();
  EXPECT_EQ(
      review(all_columns()),
      R"([{"index":0,"row":2,"title":"Bank","website":"https://bank.example.com","username":"alice",)"
      R"("has_password":true,"duplicate_of":"Old bank","warnings":["Looks like a login already in your vault."],"selected":false},)"
      R"({"index":1,"row":3,"title":"Mail","website":"mail.example.org","username":"alice@example.org",)"
      R"("has_password":true,"duplicate_of":null,"warnings":[],"selected":true},)"
      R"({"index":2,"row":4,"title":"Shop","website":"shop.example","username":"al",)"
      R"("has_password":false,"duplicate_of":null,"warnings":["No password in this row."],"selected":true}])");
  // The reviewed rows stay with the pending file, by their sheet rows; the headings came from
  // the file.
  with_state(*core_, [](const desktop::CoreState& state) {
    ASSERT_TRUE(state.pending.has_value());
    EXPECT_EQ(state.pending->reviewed_rows, (std::vector<std::uint64_t>{1, 2, 3}));
    ASSERT_TRUE(state.pending->reviewed_matching.has_value());
    EXPECT_EQ(state.pending->reviewed_matching->sheet, "export");
  });
  // The same file cannot become the spreadsheet source.
  EXPECT_EQ(core_->excel_accept(all_columns()).error(), AppError(AppError::Kind::CsvAsSource));
}

// The vault's duplicate keys are kept between reviews: every change of the vault must show in
// the next review, which must read exactly as a review against the changed vault from scratch.
TEST_F(ImportTest, AReviewAfterAVaultChangeComparesWithTheChangedVault) {
  create_vault();
  const std::string bank_id = add("Old bank", {"https://www.bank.example.com/login"}, "alice");
  pick_logins();
  const auto duplicates = [&] {
    const std::string json = review(all_columns());
    std::vector<std::string> found;
    for (std::size_t at = json.find("\"duplicate_of\":"); at != std::string::npos;
         at = json.find("\"duplicate_of\":", at + 1)) {
      found.push_back(json.substr(at + 15, json.find(",\"warnings\"", at) - at - 15));
    }
    return found;
  };
  // Each answer is also compared with a fresh Core over the saved vault, which keeps no keys.
  const auto as_from_scratch = [&] {
    const std::string kept = review(all_columns());
    const auto fresh = desktop::Core::create(settings_path(), vault_path(),
                                             vault::cheapest_kdf_params, time_.source());
    EXPECT_TRUE(fresh->vault_unlock(SecretString(master_password)).has_value());
    EXPECT_TRUE(fresh->inspect_file((files_ / "export.csv").native(), std::nullopt).has_value());
    const auto reviewed = fresh->import_review(all_columns());
    EXPECT_TRUE(reviewed.has_value());
    return reviewed && kept == mapping::to_json(*reviewed)->view();
  };
  EXPECT_THAT(duplicates(), ElementsAre(R"("Old bank")", "null", "null"));

  // Edited: renamed under the same key, then under another login name.
  const auto edit = [&](std::string_view username) {
    desktop::EntryInput edited;
    edited.id = SecretString(bank_id);
    edited.title = SecretString("Bank account");
    edited.websites.emplace_back("bank.example.com");
    edited.username = SecretString(username);
    ASSERT_TRUE(core_->save_entry(edited).has_value());
  };
  edit("ALICE");
  EXPECT_THAT(duplicates(), ElementsAre(R"("Bank account")", "null", "null"));
  edit("bob");
  EXPECT_THAT(duplicates(), ElementsAre("null", "null", "null"));
  EXPECT_TRUE(as_from_scratch());

  // Added: a login saved later, and then the edited one under the same key again, which comes
  // first in the vault and so is the one named.
  add("Second bank", {"bank.example.com"}, "alice");
  const std::string mail_id = add("Webmail", {"https://mail.example.org"}, "alice@example.org");
  EXPECT_THAT(duplicates(), ElementsAre(R"("Second bank")", R"("Webmail")", "null"));
  edit("alice");
  EXPECT_THAT(duplicates(), ElementsAre(R"("Bank account")", R"("Webmail")", "null"));
  EXPECT_TRUE(as_from_scratch());

  // Deleted: the later login of the same key is named now.
  ASSERT_TRUE(core_->delete_entry(bank_id).has_value());
  ASSERT_TRUE(core_->delete_entry(mail_id).has_value());
  EXPECT_THAT(duplicates(), ElementsAre(R"("Second bank")", "null", "null"));
  EXPECT_TRUE(as_from_scratch());

  // Imported: the same rows again are all in the vault now.
  const std::uint64_t all[] = {0, 1, 2};
  ASSERT_EQ(core_->import_commit(all), 3u);
  pick_logins();
  EXPECT_THAT(duplicates(), ElementsAre(R"("Second bank")", R"("Mail")", R"("Shop")"));
  EXPECT_TRUE(as_from_scratch());
}

TEST_F(ImportTest, CommitAddsTheChosenRowsInTheOrderGivenRepeatsIncluded) {
  create_vault();
  add("Kept");
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  const std::uint64_t indexes[] = {2, 0, 2};
  const std::int64_t activity = last_activity(*core_);
  time_.now += 100;
  ASSERT_EQ(core_->import_commit(indexes), 3u);
  EXPECT_EQ(last_activity(*core_), activity) << "importing is not user activity";

  const Saved kept{"Kept", "", "", "", ""};
  EXPECT_THAT(on_disk(), ElementsAre(kept, shop, bank, shop));
  EXPECT_EQ(listed(), "Bank|Kept|Shop|Shop");
  EXPECT_FALSE(pending());
  EXPECT_EQ(core_->import_commit(indexes).error(), nothing_to_import);
}

// The page lists the logins on the window's thread as soon as the commit returns: the list's
// index of the vault with the new rows is built by then, on the task's thread.
TEST_F(ImportTest, CommitLeavesTheListIndexBuiltWithTheNewRows) {
  create_vault();
  add("Kept", {}, "kept-alice");
  EXPECT_EQ(listed(), "Kept");
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  const std::uint64_t indexes[] = {1, 0};
  ASSERT_EQ(core_->import_commit(indexes), 2u);

  EXPECT_TRUE(with_state(*core_, [](const desktop::CoreState& state) {
    const auto* open = std::get_if<desktop::OpenVault>(&state.open);
    return open != nullptr && open->has_index();
  }));
  EXPECT_EQ(listed(), "Bank|Kept|Mail");
  EXPECT_EQ(listed("ALICE"), "Bank|Kept|Mail");
  EXPECT_EQ(listed("example.org"), "Mail");
  // The index follows the next change as one built on first use would.
  add("Atlas");
  EXPECT_EQ(listed(), "Atlas|Bank|Kept|Mail");
}

TEST_F(ImportTest, AnIndexBeyondTheReviewAddsNothingAndEndsTheImport) {
  create_vault();
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  const std::uint64_t indexes[] = {0, 3};
  EXPECT_EQ(core_->import_commit(indexes).error(), list_changed);
  EXPECT_THAT(on_disk(), ElementsAre());
  EXPECT_EQ(core_->import_commit(indexes).error(), nothing_to_import);
}

// A pending file whose rows no longer make the reviewed logins (the reader's fault, or the
// file replaced under the review) is the list having changed, not the end of the application.
TEST_F(ImportTest, AReviewedRowThatNoLongerMakesALoginIsAChangedList) {
  create_vault();
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  with_state(*core_, [](desktop::CoreState& state) { state.pending->workbook = {}; });
  const std::uint64_t first[] = {0};
  EXPECT_EQ(core_->import_commit(first).error(), list_changed);
  EXPECT_THAT(on_disk(), ElementsAre());
}

TEST_F(ImportTest, CommitBeforeAnyReviewHasNoRowsToChoose) {
  create_vault();
  pick_logins();
  const std::uint64_t first[] = {0};
  EXPECT_EQ(core_->import_commit(first).error(), list_changed);
}

TEST_F(ImportTest, AnEmptyCommitSavesTheVaultUnchanged) {
  create_vault();
  add("Only");
  const auto before = fs::last_write_time(vault_path());
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  fs::last_write_time(vault_path(), before - std::chrono::hours(1));
  ASSERT_EQ(core_->import_commit({}), 0u);
  EXPECT_GT(fs::last_write_time(vault_path()), before - std::chrono::hours(1)) << "saved again";
  EXPECT_THAT(on_disk(), ElementsAre(Saved{"Only", "", "", "", ""}));
}

TEST_F(ImportTest, ASecondReviewWithAnotherMatchingReplacesTheRows) {
  create_vault();
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  // Now the Login column is left out and the e-mail column is the username.
  const mapping::SheetMapping second =
      page({{0, "", Field::title}, {3, "", Field::username}, {4, "", Field::password}});
  ASSERT_THAT(review(second), ::testing::StartsWith("[{"));
  const std::uint64_t indexes[] = {1, 0};
  ASSERT_EQ(core_->import_commit(indexes), 2u);
  EXPECT_THAT(on_disk(), ElementsAre(Saved{"Mail", "", "alice@example.org", "mail-pw", ""},
                                     Saved{"Bank", "", "", "bank-pw", ""}));
}

TEST_F(ImportTest, LockingBetweenReviewAndCommitDropsTheImport) {
  create_vault();
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  core_->lock();
  ASSERT_TRUE(core_->vault_unlock(SecretString(master_password)).has_value());
  const std::uint64_t indexes[] = {0};
  EXPECT_EQ(core_->import_commit(indexes).error(), nothing_to_import);
}

TEST_F(ImportTest, CommitWithoutAnOpenVaultAnswersLockedAndEndsTheImport) {
  pick_logins();  // a file can be picked before the vault is open
  EXPECT_EQ(core_->import_commit({}).error(), AppError(AppError::Kind::Locked));
  EXPECT_FALSE(pending());
}

TEST_F(ImportTest, AFailedSaveKeepsTheImportedLoginsInTheOpenVault) {
  if (!testing::can_make_immutable(dir_.path())) {
    GTEST_SKIP() << "this file system or process cannot make a directory immutable";
  }
  create_vault();
  pick_logins();
  ASSERT_THAT(review(all_columns()), ::testing::StartsWith("[{"));
  ASSERT_TRUE(set_immutable(dir_.path(), true));
  const std::uint64_t indexes[] = {0, 1};
  const auto committed = core_->import_commit(indexes);
  ASSERT_TRUE(set_immutable(dir_.path(), false));
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error(),
            AppError(AppError::Kind::VaultNotSaved, {},
                     vault::message(vault::VaultError{.kind = vault::VaultError::Kind::Io,
                                                      .io = IoError{IoError::Kind::Os, EPERM}})));
  EXPECT_THAT(in_memory(), ElementsAre(bank, mail));
  EXPECT_EQ(listed(), "Bank|Mail");
  EXPECT_THAT(on_disk(), ElementsAre());
  // The next successful save writes them.
  add("Later");
  EXPECT_EQ(on_disk().size(), 3u);
}

}  // namespace
}  // namespace ashvelins::testing
