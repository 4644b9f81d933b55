// Shows that the passwords crossing the application state (the master password at create,
// unlock and change, a login's password on its way in through save_entry and out through
// entry_field, the list and the detail) stay in wiping buffers from the operation's argument
// to the vault: every block released while the check runs is searched for the secrets
// (test_support/released_blocks.hpp).

#include <gtest/gtest.h>

#include <string>

#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/released_blocks.hpp"

namespace ashvelins::desktop {
namespace {

constexpr std::string_view master = "MARKER-master-password";
constexpr std::string_view new_master = "MARKER-changed-master-password";
constexpr std::string_view login_password = "MARKER-login-password";
constexpr std::string_view edited_password = "MARKER-edited-password";

class StateMemory : public testing::CoreTest {};

TEST_F(StateMemory, PasswordsNeverReachAPlainBuffer) {
  for (std::string_view secret : {master, new_master, login_password, edited_password}) {
    testing::released_blocks::watch(secret);
  }

  // The check itself: a plain string holding a secret is found when it is released.
  testing::released_blocks::start();
  { const std::string plain(login_password); }
  ASSERT_EQ(testing::released_blocks::stop(), 1);

  testing::released_blocks::start();
  {
    ASSERT_TRUE(core_->vault_create(SecretString(master)).has_value());
    EntryInput input;
    input.title = SecretString("Mail");
    input.websites.emplace_back("https://mail.example");
    input.username = SecretString("ann");
    input.password = SecretString(login_password);
    const auto id = core_->save_entry(input);
    ASSERT_TRUE(id.has_value());
    for (int i = 0; i < 40; ++i) {  // enough logins for the vault's buffers to grow and move
      ASSERT_TRUE(core_->save_entry(input).has_value());
    }

    input.id = *id;
    input.password = SecretString(edited_password);
    ASSERT_TRUE(core_->save_entry(input).has_value());

    const auto rows = list_entries(*core_, "mail");
    ASSERT_TRUE(rows.has_value());
    (void)to_json(*rows);
    const auto view = core_->get_entry(id->view());
    ASSERT_TRUE(view.has_value());
    (void)to_json(*view);
    const auto password = core_->entry_field(id->view(), "password");
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->view(), edited_password);

    core_->lock();
    ASSERT_TRUE(core_->vault_unlock(SecretString(master)).has_value());
    ASSERT_TRUE(
        core_->change_master_password(SecretString(master), SecretString(new_master)).has_value());
    const std::filesystem::path backup = dir_ / "backup.ashvelins";
    ASSERT_TRUE(core_->backup_vault(backup).has_value());
    core_->lock();
    ASSERT_TRUE(core_->restore_vault(backup, SecretString(new_master)).has_value());
    (void)to_json(core_->state_view());
    core_->lock();
  }
  EXPECT_EQ(testing::released_blocks::stop(), 0);
}

}  // namespace
}  // namespace ashvelins::desktop
