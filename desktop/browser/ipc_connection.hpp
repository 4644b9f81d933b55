#pragma once

// The task of one connection to the application's socket, and the frames it reads and writes.
// A separate header because it brings in Asio, which only the server, its tests and its fuzz
// target need.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/bytes.hpp"
#include "desktop/browser/ipc_server.hpp"

namespace ashvelins::desktop::browser {

using Socket = asio::local::stream_protocol::socket;

// One frame of at most protocol::MessageFrame::envelope_limit bytes (0 and the limit itself
// are accepted): a longer length fails with invalid data, the end of the stream before all
// bytes with the end-of-file error.
[[nodiscard]] asio::awaitable<std::expected<Bytes, std::error_code>> read_frame(Socket& socket);

// The reply's length in native byte order, then the reply.
[[nodiscard]] asio::awaitable<std::error_code> write_frame(Socket& socket, std::string_view reply);

// Reads the one frame within the time-out (or closes without a reply), answers an untrusted
// peer or a refused envelope at once, otherwise has Core answer (at once when nothing in the
// answer can wait, else on the blocking pool) and then notifies the page; writes the reply within
// the time-out and closes. The socket's executor must be a strand (or a one-thread context): the
// time-outs close the socket from a timer.
[[nodiscard]] asio::awaitable<void> handle_connection(Socket socket,
                                                      std::shared_ptr<const Services> services,
                                                      bool trusted);

}  // namespace ashvelins::desktop::browser
