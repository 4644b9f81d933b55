// Fuzzes opening a vault after the key derivation, which is done once (fixed password, the
// cheapest accepted costs) so that each run is fast.
//
// First input byte odd: the rest is a payload plaintext, encrypted under the vault's data key,
// so the strict payload reader sees arbitrary JSON; whatever opens must survive a write and a
// second open with the same entries, and the reader of the writer's own layout, in any number of
// parts, must read only what the general reader reads, the same. Even: the rest is a payload
// ciphertext, which must never open.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

using namespace ashvelins;

namespace {

struct Fixture {
  vault::ParsedFile file;
  SecretBytes key_encryption_key;
  SecretBytes data_key;
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture result;
    result.data_key = SecretBytes(vault::data_key_size, 0x5A);
    random::ScopedSource source([&, first = true](std::span<std::uint8_t> out) mutable {
      // The data key is the first draw; everything after it may be anything.
      for (auto& byte : out) byte = first ? 0x5A : 0x11;
      first = false;
    });
    auto created = vault::UnlockedVault::create("fuzzing password", vault::cheapest_kdf_params);
    if (!created) std::abort();
    auto bytes = created->to_bytes();
    if (!bytes) std::abort();
    auto parsed = vault::parse_file(*bytes);
    if (!parsed) std::abort();
    result.file = std::move(*parsed);
    auto key =
        vault::derive_key("fuzzing password", result.file.header.salt, result.file.header.kdf);
    if (!key) std::abort();
    result.key_encryption_key = std::move(*key);
    return result;
  }();
  return made;
}

bool same_entries(const vault::VaultData& a, const vault::VaultData& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (x.id != y.id || x.title != y.title || x.websites != y.websites ||
        x.username != y.username || x.password != y.password || x.notes != y.notes ||
        x.created != y.created || x.modified != y.modified) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Fixture& base = fixture();
  vault::ParsedFile file = base.file;
  const ByteView rest(data + 1, size - 1);

  if ((data[0] & 1) == 0) {
    file.payload_ciphertext.assign(rest.begin(), rest.end());
    if (vault::detail::open_with_key(file, base.key_encryption_key)) std::abort();
    return 0;
  }

  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (const auto layout = vault::detail::read_payload_layout(text, 1 + rest.size() % 3)) {
    const auto general = vault::detail::read_payload_any_layout(text);
    if (!general || !same_entries(*layout, *general) || layout->saved != general->saved) {
      std::abort();
    }
  }

  file.payload_ciphertext.resize(rest.size() + vault::tag_size);
  const Bytes aad = vault::payload_aad(file.header);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.payload_ciphertext.data(), &length, rest.data(),
                                             rest.size(), aad.data(), aad.size(), nullptr,
                                             file.payload_nonce.data(), base.data_key.data());
  auto opened = vault::detail::open_with_key(file, base.key_encryption_key);
  if (!opened) return 0;

  const auto written = opened->to_bytes();
  if (!written) std::abort();  // the reader takes UTF-8 only, so everything it read can be written
  const auto parsed = vault::parse_file(*written);
  if (!parsed) std::abort();
  const auto reopened = vault::detail::open_with_key(*parsed, base.key_encryption_key);
  if (!reopened || !same_entries(reopened->data, opened->data)) std::abort();
  return 0;
}
