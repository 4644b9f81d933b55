// Fuzzes the outer vault file reader. Besides not crashing: looks_like_vault agrees with
// parse_file, and whatever is accepted is written back by our writer and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/vault.hpp"
#include "core/vault_internal.hpp"

using namespace ashvelins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  const auto parsed = vault::parse_file(file);
  if (parsed.has_value() != vault::looks_like_vault(file)) std::abort();
  if (!parsed) return 0;
  const Bytes written =
      vault::detail::write_file(parsed->header, parsed->payload_nonce, parsed->payload_ciphertext);
  const auto again = vault::parse_file(written);
  if (!again || again->header != parsed->header || again->payload_nonce != parsed->payload_nonce ||
      again->payload_ciphertext != parsed->payload_ciphertext) {
    std::abort();
  }
  return 0;
}
