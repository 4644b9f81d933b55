#pragma once

// One request relayed to the desktop application: one new connection to its socket, one
// envelope frame out, one reply frame back. Nothing is retried.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "base/unique_fd.hpp"
#include "core/io_error.hpp"
#include "native-host/reply_scan.hpp"

namespace ashvelins::host {

// How long each read and each write on the application's socket may block.
inline constexpr std::chrono::seconds app_socket_timeout{20};

// A new Unix-domain stream connection to `socket_path`, refused unless the listener runs as
// the same user as the host. The read and write time-outs are set before connecting, so that a
// listener whose queue is full cannot hold the host either.
[[nodiscard]] std::expected<UniqueFd, IoError> connect_app_socket(
    const std::filesystem::path& socket_path, std::chrono::milliseconds timeout);

// Why a relay failed; each counts as "the application cannot be reached".
struct RelayError {
  enum class Kind : std::uint8_t {
    Unreachable,  // no connection
    WriteFailed,  // the envelope could not be written (time-out included)
    Closed,       // the connection ended before a reply's length
    ReadFailed,   // a reply over the limit, cut short, timed out or unreadable
    BadResponse,  // a reply that is not one JSON object the core's JSON cursor reads
  };
  Kind kind;

  friend bool operator==(const RelayError&, const RelayError&) = default;
};

// A reply as the application wrote it, read and written again compactly in a wiping buffer
// (it may carry a password).
using RelayedReply = CompactReply;

// Writes the envelope on the connection and reads one reply of at most 65536 bytes.
[[nodiscard]] std::expected<RelayedReply, RelayError> exchange(UniqueFd connection,
                                                               ByteView envelope);

}  // namespace ashvelins::host
