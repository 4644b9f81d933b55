// Shows that no secret of the vault (password, derived key, data key, decrypted texts) is left
// in memory that goes back to the heap: every block released while the check runs is searched
// for the secrets (test_support/released_blocks.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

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

// The buffers the wiping containers take while `taken` is set.
struct Taken {
  void* data;
  std::size_t size;
};
std::vector<Taken>* taken_now = nullptr;
void record_taken(void* data, std::size_t size) { taken_now->push_back({data, size}); }

// The buffers wiping containers take while `action` runs, as many as it is not told of.
template <class Action>
std::vector<Taken> buffers_taken(Action&& action) {
  std::vector<Taken> list;
  taken_now = &list;
  ashvelins::detail::allocation_observer = record_taken;
  action();
  ashvelins::detail::allocation_observer = nullptr;
  taken_now = nullptr;
  return list;
}

bool holds(const Taken& buffer, std::string_view text) {
  const std::string_view memory(static_cast<const char*>(buffer.data), buffer.size);
  return memory.find(text) != std::string_view::npos;
}

// A save writes its payload into room the vault keeps, so that a vault of tens of megabytes
// takes no new buffer per save: the room holds only the encrypted payload between saves, and
// goes back wiped when the vault goes or outgrows it.
TEST(VaultMemory, SavesReuseTheVaultsRoomWhichHoldsNoPlaintextAndGoesBackWiped) {
  auto vault = UnlockedVault::create(password, cheapest_kdf_params);
  ASSERT_TRUE(vault.has_value());
  const auto add_logins = [&](int count) {
    for (int i = 0; i < count; ++i) {
      vault->data.entries.push_back(testing::vault_entry(
          std::to_string(i), "title", {"https://x.example"}, "", entry_password, entry_notes));
    }
  };
  add_logins(300);
  const std::size_t payload = detail::write_payload(vault->data)->size();

  std::vector<Taken> first = buffers_taken([&] { ASSERT_TRUE(vault->file_bytes()); });
  const auto largest = std::max_element(first.begin(), first.end(),
                                        [](auto& a, auto& b) { return a.size < b.size; });
  ASSERT_NE(largest, first.end());
  const Taken room = *largest;
  ASSERT_GE(room.size, payload);
  EXPECT_FALSE(holds(room, entry_password)) << "the room holds the payload encrypted only";
  EXPECT_FALSE(holds(room, entry_notes));

  // A save of about the same size, and one a login larger, write into the same room.
  for (const int more : {0, 1}) {
    add_logins(more);
    vault->data.entries.front().title = SecretString("another title");
    std::expected<ByteView, VaultError> bytes;
    const std::vector<Taken> again = buffers_taken([&] { bytes = vault->file_bytes(); });
    ASSERT_TRUE(bytes.has_value());
    const auto opened = UnlockedVault::open(*bytes, password);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->data.entries.front().title, "another title");
    EXPECT_EQ(opened->data.entries.size(), vault->data.entries.size());
    EXPECT_FALSE(std::any_of(again.begin(), again.end(),
                             [&](const Taken& buffer) { return buffer.size >= payload / 2; }))
        << "a save of " << more << " more logins took a new payload buffer";
    EXPECT_FALSE(holds(room, entry_password));
  }

  // A vault twice as large outgrows the room: the old one goes back wiped, and the new one
  // with the vault.
  testing::ReleaseRecorder recorder;
  add_logins(300);
  ASSERT_TRUE(vault->file_bytes().has_value());
  const auto released = [&](const void* data) {
    return std::find_if(recorder.releases().begin(), recorder.releases().end(),
                        [&](const auto& release) { return release.data == data; });
  };
  ASSERT_NE(released(room.data), recorder.releases().end());
  EXPECT_TRUE(released(room.data)->zeroed);
  EXPECT_EQ(released(room.data)->wiped, room.size);
  const std::size_t before_close = recorder.releases().size();
  { const UnlockedVault closing = std::move(*vault); }
  recorder.stop();
  const auto larger =
      std::max_element(recorder.releases().begin() + static_cast<std::ptrdiff_t>(before_close),
                       recorder.releases().end(), [](auto& a, auto& b) { return a.size < b.size; });
  ASSERT_NE(larger, recorder.releases().end());
  EXPECT_GE(larger->size, 2 * payload);
  EXPECT_TRUE(larger->filled && larger->zeroed);
  EXPECT_TRUE(recorder.all_zeroed());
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
