// Fuzzes the outer vault file reader. Besides not crashing: looks_like_vault agrees with
// parse_file, and so does the reader that decodes the payload over its own text (unlock's);
// whatever is accepted is written back by our writer and read again unchanged, in place too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/vault.hpp"
#include "core/vault_internal.hpp"

using namespace ashvelins;

namespace {

// Whether the in-place reader, given a copy of `file`, comes to parse_file's verdict `whole`.
bool in_place_agrees(ByteView file,
                     const std::expected<vault::ParsedFile, vault::VaultError>& whole) {
  Bytes copy(file.begin(), file.end());
  const auto parsed = vault::detail::parse_file_in_place(copy);
  if (!parsed) return true;  // left to parse_file
  if (!*parsed || !whole) return !*parsed && !whole && parsed->error() == whole.error();
  return (*parsed)->file.header == whole->header &&
         (*parsed)->file.payload_nonce == whole->payload_nonce &&
         std::ranges::equal((*parsed)->payload, whole->payload_ciphertext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  const auto parsed = vault::parse_file(file);
  if (parsed.has_value() != vault::looks_like_vault(file)) std::abort();
  if (!in_place_agrees(file, parsed)) std::abort();
  if (!parsed) return 0;
  const Bytes written =
      vault::detail::write_file(parsed->header, parsed->payload_nonce, parsed->payload_ciphertext);
  const auto again = vault::parse_file(written);
  if (!again || again->header != parsed->header || again->payload_nonce != parsed->payload_nonce ||
      again->payload_ciphertext != parsed->payload_ciphertext || !in_place_agrees(written, again)) {
    std::abort();
  }
  return 0;
}
