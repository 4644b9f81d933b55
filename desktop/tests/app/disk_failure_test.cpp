// A data directory that turns read-only under a running application: the operation answers
// the file system's error, nothing in memory is lost, and the next successful write catches
// the file up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::desktop {
namespace {

// The data directory is made immutable partway through a test, so writes into it fail while the
// running core keeps its state in memory.
class DiskFailure : public testing::CoreTest {
 protected:
  // Skipping here means no test body runs on a file system or process that cannot set the
  // immutable flag.
  void SetUp() override {
    if (!testing::can_make_immutable(dir_.path())) {
      GTEST_SKIP() << "this file system or process cannot make a directory immutable";
    }
  }
  // The flag is cleared so the temporary directory can be removed. The result is ignored because a
  // failed or skipped test may never have set it.
  void TearDown() override { (void)testing::set_immutable(dir_.path(), false); }

  // Reads the vault file afresh through a separate VaultStore rather than the core's memory. A
  // failed unlock comes back as its message, so it shows up as a mismatch against the expected
  // titles.
  [[nodiscard]] std::string on_disk() const {
    const auto unlocked = vault::VaultStore(vault_path()).unlock(testing::master_password);
    if (!unlocked) return message(unlocked.error());
    return testing::titles(unlocked->vault.data);
  }
};

// Expected texts are built from EPERM, the error that writes into the immutable directory give.
const std::string read_only_message = message(vault::VaultError{
    .kind = vault::VaultError::Kind::Io, .io = IoError{IoError::Kind::Os, EPERM}});
const std::string settings_read_only = message(IoError{IoError::Kind::Os, EPERM});

TEST_F(DiskFailure, SaveEntryAnswersTheVaultsMessageAndKeepsTheChangeForTheNextSave) {
  create_vault();
  add("Before");
  ASSERT_TRUE(testing::set_immutable(dir_.path(), true));

  EntryInput input;
  input.title = SecretString("While read-only");
  const auto saved = core_->save_entry(input);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), AppError(AppError::Kind::VaultNotSaved, {}, read_only_message));
  // An unknown id answers LoginGone rather than VaultNotSaved, so the lookup is checked before any
  // write is tried.
  EXPECT_EQ(core_->delete_entry("no such id").error(), AppError(AppError::Kind::LoginGone));
  EXPECT_EQ(listed(), "Before|While read-only");
  EXPECT_EQ(core_->state_view().entry_count, 2u);
  EXPECT_EQ(on_disk(), "Before");

  ASSERT_TRUE(testing::set_immutable(dir_.path(), false));
  add("After");
  EXPECT_EQ(on_disk(), "Before|While read-only|After");
}

TEST_F(DiskFailure, DeleteAndPasswordChangeStayInMemoryUntilTheNextSave) {
  create_vault();
  const std::string id = add("Doomed");
  ASSERT_TRUE(testing::set_immutable(dir_.path(), true));
  EXPECT_EQ(core_->delete_entry(id).error(),
            AppError(AppError::Kind::VaultNotSaved, {}, read_only_message));
  const SecretString new_password("a brand new master password");
  EXPECT_EQ(
      core_->change_master_password(SecretString(testing::master_password), new_password).error(),
      AppError(AppError::Kind::VaultNotSaved, {}, read_only_message));
  // Both failed saves still took effect in memory: the list is empty, and the file opened below
  // needs the new password.
  EXPECT_EQ(listed(), "");

  ASSERT_TRUE(testing::set_immutable(dir_.path(), false));
  add("Kept");
  const auto unlocked = vault::VaultStore(vault_path()).unlock(new_password.view());
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_EQ(testing::titles(unlocked->vault.data), "Kept");
}

TEST_F(DiskFailure, SettingsWriteAnswersItsMessageAndKeepsTheChangeInMemory) {
  // The arguments are idle-lock minutes, clipboard seconds, browser integration and a fourth left
  // unset; the view checked below bears out the first three.
  ASSERT_TRUE(core_->set_preferences(5, std::nullopt, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(testing::set_immutable(dir_.path(), true));

  EXPECT_EQ(core_->set_preferences(std::nullopt, 120, std::nullopt, std::nullopt).error(),
            AppError(AppError::Kind::SettingsNotSaved, {}, settings_read_only));
  EXPECT_EQ(core_->finish_browser_step().error(),
            AppError(AppError::Kind::SettingsNotSaved, {}, settings_read_only));
  const AppStateView view = core_->state_view();
  EXPECT_EQ(view.clipboard_clear_seconds, 120u);
  EXPECT_TRUE(view.browser_step_done);
  // The file still holds 30 seconds, not the 120 that is in memory.
  EXPECT_EQ(Settings::load(settings_path()).clipboard_clear_seconds, 30u);

  ASSERT_TRUE(testing::set_immutable(dir_.path(), false));
  // This write changes only browser integration, yet the file then holds every earlier in-memory
  // change: 5 minutes, 120 seconds and the finished browser step.
  ASSERT_TRUE(core_->set_preferences(std::nullopt, std::nullopt, false, std::nullopt).has_value());
  const Settings on_disk = Settings::load(settings_path());
  EXPECT_EQ(on_disk.idle_lock_minutes, 5u);
  EXPECT_EQ(on_disk.clipboard_clear_seconds, 120u);
  EXPECT_TRUE(on_disk.browser_step_done);
  EXPECT_FALSE(on_disk.browser_integration);
}

TEST_F(DiskFailure, UnlockStandsWhenOnlyTheSettingsCannotBeWritten) {
  create_vault();
  add("Mail");
  core_->lock();
  ASSERT_TRUE(core_->reset_mode().has_value());
  ASSERT_TRUE(testing::set_immutable(dir_.path(), true));
  // Unlocking writes the settings, and that write fails here. The call answers SettingsNotSaved
  // even though the lock state is unlocked and the logins are listed.
  const auto unlocked = core_->vault_unlock(SecretString(testing::master_password));
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error(), AppError(AppError::Kind::SettingsNotSaved, {}, settings_read_only));
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
  EXPECT_EQ(listed(), "Mail");
}

}  // namespace
}  // namespace ashvelins::desktop
