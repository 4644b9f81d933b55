// Shows that the passwords crossing the application state (the master password at create,
// unlock and change, a login's password on its way in through save_entry and out through
// entry_field, the list and the detail) stay in wiping buffers from the operation's argument
// to the vault: this program replaces the global operator new and delete, and every block
// released while the check runs is searched for the secrets.

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "desktop/app/state.hpp"
#include "desktop/tests/support/core_fixture.hpp"

// The replacement operators below allocate with malloc and release with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

constexpr std::size_t header_size = 16;  // keeps the blocks 16-byte aligned

std::array<std::string_view, 8> secrets;
std::size_t secret_count = 0;
bool checking = false;
int blocks_with_secrets = 0;

void check_released(const void* block, std::size_t size) {
  if (!checking) return;
  for (std::size_t i = 0; i < secret_count; ++i) {
    if (::memmem(block, size, secrets[i].data(), secrets[i].size()) != nullptr) {
      ++blocks_with_secrets;
      return;
    }
  }
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  auto* base = static_cast<unsigned char*>(std::malloc(size + header_size));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return base + header_size;
}

void* operator new(std::size_t size) {
  void* block = operator new(size, std::nothrow);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* base = static_cast<unsigned char*>(block) - header_size;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  check_released(block, size);
  std::free(base);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace ashvelins::desktop {
namespace {

constexpr std::string_view master = "MARKER-master-password";
constexpr std::string_view new_master = "MARKER-changed-master-password";
constexpr std::string_view login_password = "MARKER-login-password";
constexpr std::string_view edited_password = "MARKER-edited-password";

class StateMemory : public testing::CoreTest {};

TEST_F(StateMemory, PasswordsNeverReachAPlainBuffer) {
  for (std::string_view secret : {master, new_master, login_password, edited_password}) {
    secrets.at(secret_count++) = secret;
  }

  // The check itself: a plain string holding a secret is found when it is released.
  checking = true;
  { const std::string plain(login_password); }
  checking = false;
  ASSERT_EQ(blocks_with_secrets, 1);
  blocks_with_secrets = 0;

  checking = true;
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

    const auto rows = core_->list_entries("mail");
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
  checking = false;
  EXPECT_EQ(blocks_with_secrets, 0);
}

}  // namespace
}  // namespace ashvelins::desktop
