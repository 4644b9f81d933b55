// Power-cut safety of the store: on a file system that forgets at a cut whatever was not
// flushed (file data until the file's flush, names until their directory's flush), a save,
// restore, recovery or backup cut before or after any of its flushes leaves files from which unlock
// opens either the old or the new contents, and once it has returned, the new ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "core/vault.hpp"
#include "support/vault_store_fixture.hpp"
#include "test_support/power_cut_mount.hpp"

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;
using testing::CutPoint;
using testing::shared_vault;
using testing::vault_password;
using testing::vault_text;

// The titles unlock finds, or its error message.
std::string unlock_outcome(const VaultStore& store) {
  const auto unlocked = store.unlock(vault_password);
  return unlocked ? testing::titles(unlocked->vault.data) : message(unlocked.error());
}

enum class Operation { save, restore, recover, backup };

// Which files the user has before the operation, named by what they hold.
enum class Files {
  none,
  vault_and_previous,
  private_vault_and_previous,  // a vault file as the store writes it: 0600, one name
  vault_and_torn_new,
  backup,
  vault_and_backup,
  only_new,
  damaged_vault_and_previous
};

struct StoreCase {
  const char* name;
  Files files;
  Operation operation;
  const char* vault_file;   // the store's file (a backup's file for a backup), in the folder
  const char* old_outcome;  // what unlock finds before the operation
  const char* new_outcome;  // and after it
};

void PrintTo(const StoreCase& entry, std::ostream* out) { *out << entry.name; }

constexpr const char* no_vault = "No vault was found.";
constexpr const char* vault_file = "vault.ashvelins";

const StoreCase store_cases[] = {
    {"FirstSave", Files::none, Operation::save, vault_file, no_vault, "new"},
    {"FirstSaveIntoAFolderNotYetMade", Files::none, Operation::save, "data/vault.ashvelins",
     no_vault, "new"},
    {"SaveOverAVault", Files::vault_and_previous, Operation::save, vault_file, "old", "new"},
    {"SaveOverAPrivateVault", Files::private_vault_and_previous, Operation::save, vault_file, "old",
     "new"},
    {"SaveBesideATornNewFromAKilledSave", Files::vault_and_torn_new, Operation::save, vault_file,
     "old", "new"},
    {"RestoreOverAVault", Files::vault_and_backup, Operation::restore, vault_file, "old", "backup"},
    {"RestoreWithNoVault", Files::backup, Operation::restore, vault_file, no_vault, "backup"},
    {"RecoveryFromNew", Files::only_new, Operation::recover, vault_file, "old", "old"},
    {"RecoveryFromPrevious", Files::damaged_vault_and_previous, Operation::recover, vault_file,
     "older", "older"},
    {"BackupOverABackup", Files::backup, Operation::backup, "backup.ashvelins", "backup", "new"},
    {"BackupIntoAFolderNotYetMade", Files::none, Operation::backup, "Backups/2026/backup.ashvelins",
     no_vault, "new"},
};

void put_files(const fs::path& folder, Files files) {
  const auto put = [&](const char* name, const std::string& contents) {
    testing::write_file(folder / name, contents);
  };
  switch (files) {
    case Files::none:
      break;
    case Files::vault_and_previous:
      put("vault.ashvelins", vault_text({"old"}));
      put("vault.ashvelins.previous", vault_text({"older"}));
      break;
    case Files::private_vault_and_previous:
      put("vault.ashvelins", vault_text({"old"}));
      put("vault.ashvelins.previous", vault_text({"older"}));
      fs::permissions(folder / "vault.ashvelins", fs::perms::owner_read | fs::perms::owner_write);
      break;
    case Files::vault_and_torn_new:
      put("vault.ashvelins", vault_text({"old"}));
      put("vault.ashvelins.new", vault_text({"torn"}).substr(0, 40));
      break;
    case Files::backup:
      put("backup.ashvelins", vault_text({"backup"}));
      break;
    case Files::vault_and_backup:
      put("vault.ashvelins", vault_text({"old"}));
      put("backup.ashvelins", vault_text({"backup"}));
      break;
    case Files::only_new:
      put("vault.ashvelins.new", vault_text({"old"}));
      break;
    case Files::damaged_vault_and_previous:
      put("vault.ashvelins", testing::damaged_text());
      put("vault.ashvelins.previous", vault_text({"older"}));
      break;
  }
}

class VaultPowerCut : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    if (const std::string why = testing::fuse_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(mount_.start(), "") << "the power-cut file system";
  }
  void TearDown() override { EXPECT_EQ(mount_.stop(), "") << "the power-cut file system"; }

  testing::PowerCutMount mount_;
};

TEST_P(VaultPowerCut, EveryCutLeavesTheOldOrTheNewVault) {
  const StoreCase& entry = GetParam();
  const auto prepare = [&](const fs::path& folder) { put_files(folder, entry.files); };
  const auto operation = [&](const fs::path& folder) {
    const VaultStore store(folder / entry.vault_file);
    switch (entry.operation) {
      case Operation::save:
        testing::set_titles(shared_vault(), {"new"});
        return store.save(shared_vault()).has_value();
      case Operation::backup:
        testing::set_titles(shared_vault(), {"new"});
        return VaultStore::write_backup(shared_vault(), store.path()).has_value();
      case Operation::restore:
        return store.restore_backup(folder / "backup.ashvelins", vault_password).has_value();
      case Operation::recover:
        return store.unlock(vault_password).has_value();
    }
    return false;
  };
  const auto check = [&](const fs::path& folder, const CutPoint& point) {
    const VaultStore store(folder / entry.vault_file);
    const std::string outcome = unlock_outcome(store);
    if (point.kind == CutPoint::Kind::after_return) {
      EXPECT_EQ(outcome, entry.new_outcome);
    } else {
      EXPECT_TRUE(outcome == entry.old_outcome || outcome == entry.new_outcome) << outcome;
    }
    // Whatever unlock recovered must open by itself the next time.
    const auto again = store.unlock(vault_password);
    if (again) {
      EXPECT_EQ(testing::titles(again->vault.data), outcome);
      EXPECT_FALSE(again->recovered.has_value());
    } else {
      EXPECT_EQ(message(again.error()), outcome);
    }
  };
  testing::cut_at_every_flush(mount_, prepare, operation, check);
}

INSTANTIATE_TEST_SUITE_P(Store, VaultPowerCut, ::testing::ValuesIn(store_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ashvelins::vault
