// Shows that no secret of the vault (password, derived key, data key, decrypted texts) is left
// in memory that goes back to the heap: every block released while the check runs is searched
// for the secrets (test_support/released_blocks.hpp).

#include <gtest/gtest.h>

#include <string>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "test_support/released_blocks.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::vault {
namespace {

constexpr std::string_view password = "MARKER-master-password";
constexpr std::string_view new_password = "MARKER-changed-password";
constexpr std::string_view entry_password = "MARKER-entry-password";
constexpr std::string_view entry_notes = "MARKER-entry-notes";

TEST(VaultMemory, ReleasesNoSecretInAPlainBuffer) {
  const Bytes data_key = testing::counting(0xC0, 32);
  const Bytes salt = testing::counting(0xE0, 16);
  Bytes stream = data_key;
  stream.insert(stream.end(), salt.begin(), salt.end());
  random::ScopedSource source{testing::ByteStream(stream)};
  const auto key_encryption_key = derive_key(password, salt, cheapest_kdf_params);
  ASSERT_TRUE(key_encryption_key.has_value());

  for (std::string_view secret : {password, new_password, entry_password, entry_notes}) {
    testing::released_blocks::watch(secret);
  }
  testing::released_blocks::watch(as_text(data_key));
  testing::released_blocks::watch(as_text(*key_encryption_key));

  // The check itself: a plain string holding a secret is found when it is released.
  testing::released_blocks::start();
  { const std::string plain(entry_notes); }
  ASSERT_EQ(testing::released_blocks::stop(), 1);

  testing::released_blocks::start();
  {
    auto vault = UnlockedVault::create(password, cheapest_kdf_params);
    ASSERT_TRUE(vault.has_value());
    for (int i = 0; i < 50; ++i) {  // enough entries for the buffers to grow and move
      vault->data.entries.push_back(testing::vault_entry(
          std::to_string(i), "title", {"https://x.example"}, "", entry_password, entry_notes));
    }
    const auto bytes = vault->to_bytes();
    ASSERT_TRUE(bytes.has_value());
    auto opened = UnlockedVault::open(*bytes, password);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->data.entries.at(49).notes, entry_notes);
    ASSERT_TRUE(opened->change_password(new_password, cheapest_kdf_params).has_value());
    const auto changed = opened->to_bytes();
    ASSERT_TRUE(changed.has_value());
    ASSERT_TRUE(UnlockedVault::open(*changed, new_password).has_value());
    EXPECT_FALSE(UnlockedVault::open(*changed, password).has_value());
    // The store's unlock decrypts the payload inside the buffer the vault file was read into.
    const testing::TempDir dir;
    const VaultStore store(dir / "vault.ashvelins");
    ASSERT_TRUE(store.save(*opened).has_value());
    const auto unlocked = store.unlock(new_password);
    ASSERT_TRUE(unlocked.has_value());
    EXPECT_EQ(unlocked->vault.data.entries.at(49).notes, entry_notes);
  }
  EXPECT_EQ(testing::released_blocks::stop(), 0);
}

}  // namespace
}  // namespace ashvelins::vault
