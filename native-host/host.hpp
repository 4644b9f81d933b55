#pragma once

// The native-messaging host's loop: one request frame in from the browser, one reply frame
// out, strictly one after another on one thread. The checks are the core protocol's; the host
// adds the relay to the application, its own replies when the application cannot be reached,
// and starting the application for open_app.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "core/io_error.hpp"
#include "core/protocol.hpp"
#include "native-host/launch.hpp"

namespace ashvelins::host {

// The message of the internal error when open_app cannot start the application.
inline constexpr std::string_view open_app_failed_message =
    "Couldn't open the Ashvelins app. Open it from your Applications or Start menu.";

// The outside world of one run. The program passes the browser's pipes, the application's
// socket and the real start of the application; tests and the fuzzer pass scripted ones.
struct HostIo {
  protocol::ByteSource& input;  // the browser's requests
  protocol::ByteSink& output;   // the replies; nothing else is ever written here
  // A new connection to the application, its time-outs already set.
  std::function<std::expected<UniqueFd, IoError>()> connect_app;
  std::function<std::expected<void, LaunchError>()> launch_app;
};

// Answers requests until the input ends, a request frame cannot be read (answered with
// bad_request first) or a reply cannot be written. `args` is the command line, program first.
void run_host(std::span<const std::string> args, const HostIo& io);

// Writes one reply frame in compact JSON; a reply longer than the browser's limit goes out as
// the internal error without an id instead.
[[nodiscard]] std::expected<void, protocol::FrameError> send_reply(protocol::ByteSink& output,
                                                                   const nlohmann::json& reply);

// The status the host gives when the application cannot be reached.
[[nodiscard]] nlohmann::json fallback_status();

}  // namespace ashvelins::host
