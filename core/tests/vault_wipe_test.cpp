// Shows that no secret of the vault (password, derived key, data key, decrypted texts) is left
// in memory that goes back to the heap: every block released while the check runs is searched
// for the secrets (test_support/released_blocks.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "test_support/release_recorder.hpp"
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

// A payload large enough to be read in parts on threads of their own: each part's texts go back
// wiped, seen by the hooks of the thread that read it.
TEST(VaultMemory, EntriesReadOnSeveralThreadsAreWipedWhenDropped) {
  constexpr std::size_t count = 400;
  VaultData data;
  for (std::size_t i = 0; i < count; ++i) {
    data.entries.push_back(testing::vault_entry(std::to_string(i), "title", {"https://x.example"},
                                                "user", entry_password, entry_notes));
  }
  data.saved = SecretString("2026-01-02T03:04:05Z");
  const auto written = detail::write_payload(data);
  ASSERT_TRUE(written.has_value());

  testing::ReleaseRecorder recorder;
  {
    const auto read = detail::read_payload_layout(as_text(*written), 4);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->entries.size(), count);
    EXPECT_EQ(read->entries.back().notes, entry_notes);
  }
  recorder.stop();
  // Eight texts and a list of websites per entry, each taken while recording, most of them on
  // the parts' own threads.
  const auto taken = std::count_if(recorder.releases().begin(), recorder.releases().end(),
                                   [](const auto& release) { return release.filled; });
  EXPECT_GE(static_cast<std::size_t>(taken), count * 9);
  EXPECT_TRUE(recorder.all_zeroed());
}

// The store's unlock of a vault whose payload is read in parts leaves no secret behind either.
TEST(VaultMemory, AnUnlockReadingInPartsReleasesNoSecretInAPlainBuffer) {
  const testing::TempDir dir;
  const VaultStore store(dir / "vault.ashvelins");
  {
    auto vault = UnlockedVault::create(password, cheapest_kdf_params);
    ASSERT_TRUE(vault.has_value());
    // Over a megabyte of payload: more than one part.
    const std::string long_notes = std::string(entry_notes) + std::string(20'000, 'n');
    for (int i = 0; i < 80; ++i) {
      vault->data.entries.push_back(
          testing::vault_entry(std::to_string(i), "title", {"w"}, "", entry_password, long_notes));
    }
    ASSERT_TRUE(store.save(*vault).has_value());
  }
  testing::released_blocks::watch(password);
  testing::released_blocks::watch(entry_password);
  testing::released_blocks::watch(entry_notes);
  testing::released_blocks::start();
  {
    const auto unlocked = store.unlock(password);
    ASSERT_TRUE(unlocked.has_value());
    ASSERT_EQ(unlocked->vault.data.entries.size(), 80u);
    EXPECT_EQ(unlocked->vault.data.entries.at(79).password, entry_password);
  }
  EXPECT_EQ(testing::released_blocks::stop(), 0);
}

// Argon2's memory is ours to allocate (in huge pages); libargon2 must give it back wiped.
TEST(VaultMemory, KeyDerivationMemoryGoesBackWiped) {
  const Bytes salt = testing::counting(0xE0, 16);
  testing::ReleaseRecorder recorder;
  const auto key = derive_key(password, salt, cheapest_kdf_params);
  recorder.stop();
  ASSERT_TRUE(key.has_value());
  const std::size_t memory = std::size_t{cheapest_kdf_params.memory_kib} * 1024;
  const auto& releases = recorder.releases();
  const auto argon2 = std::find_if(releases.begin(), releases.end(),
                                   [&](const auto& release) { return release.size == memory; });
  ASSERT_NE(argon2, releases.end());
  EXPECT_TRUE(argon2->filled);
  EXPECT_TRUE(argon2->zeroed);
  EXPECT_TRUE(recorder.all_zeroed());
}

}  // namespace
}  // namespace ashvelins::vault
