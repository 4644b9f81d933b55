// Shows that no secret of the vault (password, derived key, data key, decrypted texts) is left
// in memory that goes back to the heap: this program replaces the global operator new and
// delete, and every block released while the check runs is searched for the secrets.

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/random.hpp"
#include "core/tests/support/vault_fixtures.hpp"
#include "core/vault.hpp"

// The replacement operators below allocate with malloc and release with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

constexpr std::size_t header_size = 16;  // keeps the blocks 16-byte aligned

struct Secret {
  std::array<unsigned char, 64> bytes{};
  std::size_t size = 0;
};
std::array<Secret, 8> secrets;
std::size_t secret_count = 0;
bool checking = false;
int blocks_with_secrets = 0;

void watch(std::string_view bytes) {
  Secret& secret = secrets.at(secret_count++);
  secret.size = bytes.size();
  std::memcpy(secret.bytes.data(), bytes.data(), bytes.size());
}

void check_released(const void* block, std::size_t size) {
  if (!checking) return;
  for (std::size_t i = 0; i < secret_count; ++i) {
    if (::memmem(block, size, secrets[i].bytes.data(), secrets[i].size) != nullptr) {
      ++blocks_with_secrets;
      return;
    }
  }
}

}  // namespace

void* operator new(std::size_t size) {
  auto* base = static_cast<unsigned char*>(std::malloc(size + header_size));
  if (base == nullptr) throw std::bad_alloc();
  std::memcpy(base, &size, sizeof size);
  return base + header_size;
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
    watch(secret);
  }
  watch(as_text(data_key));
  watch(as_text(*key_encryption_key));

  // The check itself: a plain string holding a secret is found when it is released.
  checking = true;
  { const std::string plain(entry_notes); }
  checking = false;
  ASSERT_EQ(blocks_with_secrets, 1);
  blocks_with_secrets = 0;

  checking = true;
  {
    auto vault = UnlockedVault::create(password, cheapest_kdf_params);
    ASSERT_TRUE(vault.has_value());
    for (int i = 0; i < 50; ++i) {  // enough entries for the buffers to grow and move
      vault->data.entries.push_back(
          testing::make_entry(std::to_string(i), "title", {"https://x.example"}, entry_password));
      vault->data.entries.back().notes = SecretString(entry_notes);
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
  }
  checking = false;
  EXPECT_EQ(blocks_with_secrets, 0);
}

}  // namespace
}  // namespace ashvelins::vault
