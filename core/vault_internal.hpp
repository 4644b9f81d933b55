#pragma once

// Pieces shared by the vault's sources and its tests; not part of the module's interface.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/vault.hpp"

namespace ashvelins::vault::detail {

// The costs a file may carry and create and change_password accept.
[[nodiscard]] inline bool in_accepted_range(const KdfParams& kdf) noexcept {
  return kdf.memory_kib >= 19456 && kdf.memory_kib <= 1048576 && kdf.iterations >= 2 &&
         kdf.iterations <= 20 && kdf.parallelism >= 1 && kdf.parallelism <= 16;
}

// ---- Payload plaintext ----

inline constexpr std::size_t padding_block = 4096;

// The compact JSON of `data`, padded with spaces to a whole number of 4096-byte blocks (at
// least one). The buffer has room for the 16-byte tag behind it, so it can be encrypted in
// place without a second copy. nullopt when a text is not valid UTF-8.
[[nodiscard]] std::optional<SecretBuffer> write_payload(const VaultData& data);
// The same into `out`, whose room is reused when it is enough (false, with nothing written,
// when a text is not valid UTF-8). Room that falls short is replaced with an eighth to spare,
// so that a vault which grows by a login per save does not get a new buffer each time: a
// buffer of tens of megabytes is mapped afresh by the allocator, and each of its pages is
// faulted in again on its first write.
[[nodiscard]] bool write_payload_into(const VaultData& data, SecretBuffer& out);

// Strict reader of the decrypted payload: only the members of VaultData and VaultEntry, each
// at most once; whitespace may follow the JSON, nothing else. Strings are decoded straight
// into wiping buffers. nullopt on any fault.
[[nodiscard]] std::optional<VaultData> read_payload(std::string_view text);
// read_payload's two readers. The first reads only the writer's own layout, its entries in up
// to `parts` pieces on threads of their own, and gives nullopt for anything else, whether or
// not the second would read it; what it reads, the second reads the same.
[[nodiscard]] std::optional<VaultData> read_payload_layout(std::string_view text,
                                                           std::size_t parts);
[[nodiscard]] std::optional<VaultData> read_payload_any_layout(std::string_view text);

// ---- Outer file ----

// The file text: the pretty-printed record and a final line feed.
[[nodiscard]] Bytes write_file(const VaultHeader& header, const Nonce& payload_nonce,
                               ByteView payload_ciphertext);
// The same into `out`, replacing what it held in the room it has, as write_payload_into keeps
// its room.
void write_file_into(const VaultHeader& header, const Nonce& payload_nonce,
                     ByteView payload_ciphertext, Bytes& out);
// The room for `needed` bytes in a buffer a save reuses: the capacity it has when that is
// enough, else `needed` with an eighth to spare.
[[nodiscard]] std::size_t reused_room(std::size_t capacity, std::size_t needed) noexcept;

// ---- Opening a file in its own buffer ----

// A file parsed in place: `payload` is its ciphertext, decoded over its own base64 inside the
// file's buffer; file.payload_ciphertext is empty.
struct ParsedInPlace {
  ParsedFile file;
  std::span<std::uint8_t> payload;
};

// parse_file for a file whose text is not needed afterwards, laid out as write_file lays it
// out: the megabytes of the payload need no buffer of their own. nullopt for any other layout
// (parse_file then judges it); the verdicts are parse_file's.
// `alongside`, when given, is called with the header once every check of it has passed, while
// another thread decodes the payload (Argon2 is the long pole of an unlock), and not at all when
// the header fails.
using HeaderTask = std::function<void(const VaultHeader&)>;
[[nodiscard]] std::optional<std::expected<ParsedInPlace, VaultError>> parse_file_in_place(
    std::span<std::uint8_t> file, const HeaderTask& alongside = {});

// open_in_place_with_key (vault.hpp) is open_with_key for a file parsed in place: the payload
// is decrypted where it lies, so the buffer that holds the file must wipe itself.

// ---- Test seam for the store ----

enum class Step : std::uint8_t {
  SaveCreateDirectory,
  SaveWriteNew,
  SaveWritePrevious,
  SaveRename,
  SaveSyncDirectory,
  SaveDone,
  RestoreWriteBeforeRestore,
  RestoreWriteVault,
  RestoreRemoveNew,
  RestoreDone,
};

// Called before each step of save and restore. A non-zero result makes that step fail with
// that error number, as a failing disk would; a crash test ends the process here instead.
using StepHook = int (*)(Step step);
inline thread_local StepHook step_hook = nullptr;

}  // namespace ashvelins::vault::detail
