#include "native-host/host.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "base/fatal.hpp"
#include "core/json_reading.hpp"
#include "core/version.hpp"
#include "native-host/relay.hpp"

namespace ashvelins::host {
namespace {

using protocol::ErrorCode;

// A reply the host built, or the application's, read and written again compactly.
using Reply = std::variant<nlohmann::json, SecretString>;

// Only a reply that names the request and speaks version 1 answers it; the application's
// refusals of an untrusted peer or a malformed envelope carry id null and end here.
bool answers(const ReplyFacts& facts, const std::string& request_id) {
  return facts.id == request_id && facts.version_supported;
}

Reply relay_request(const HostIo& io, const protocol::Caller& caller,
                    const nlohmann::json& request_value, const protocol::Request& request) {
  const auto envelope = protocol::to_compact_text(protocol::make_envelope(caller, request_value));
  // The request was parsed from JSON text, so every text in it is valid UTF-8.
  if (!envelope) fatal("assertion failed: a parsed request serialises");

  std::expected<RelayedReply, RelayError> relayed =
      std::unexpected(RelayError{RelayError::Kind::Unreachable});
  if (auto connection = io.connect_app()) {
    relayed = exchange(std::move(*connection), as_bytes(*envelope));
  }
  if (!relayed) {
    if (std::holds_alternative<protocol::StatusRequest>(request.kind)) {
      return protocol::ok_response(request.id, fallback_status());
    }
    return protocol::error_response(request.id, ErrorCode::AppNotRunning);
  }
  if (!answers(relayed->facts, request.id)) {
    return protocol::error_response(request.id, ErrorCode::Internal);
  }
  return std::move(relayed->text);
}

Reply answer(ByteView body, const std::optional<protocol::Caller>& caller, const HostIo& io) {
  // The core's one reader: what it refuses (a NUL and what follows it, a member given twice)
  // must never reach the application as something else.
  const auto parsed = json_reading::parse(as_text(body));
  if (!parsed) return protocol::error_response({}, ErrorCode::BadRequest);
  const nlohmann::json& value = *parsed;
  const auto request = protocol::parse_request_value(value);
  if (!request) return protocol::error_response(request.error().id, request.error().kind);
  if (!caller || !caller->is_allowed()) {
    return protocol::error_response(request->id, ErrorCode::NotAllowed);
  }
  if (std::holds_alternative<protocol::OpenAppRequest>(request->kind)) {
    if (!io.launch_app()) {
      return protocol::error_response(request->id, ErrorCode::Internal, open_app_failed_message);
    }
    return protocol::ok_response(request->id, {{"launched", true}});
  }
  return relay_request(io, *caller, value, *request);
}

std::expected<void, protocol::FrameError> deliver(protocol::ByteSink& output, const Reply& reply) {
  if (const auto* built = std::get_if<nlohmann::json>(&reply)) return send_reply(output, *built);
  // The application's reply was read with the browser's limit, but its numbers respelt can
  // make it longer (1E2 is 100.0): past the limit it is answered as any oversized reply is.
  const std::string_view text = std::get<SecretString>(reply).view();
  if (text.size() > protocol::MessageFrame::reply_limit) {
    return send_reply(output, protocol::error_response({}, ErrorCode::Internal));
  }
  return protocol::FrameWriter(output).write(as_bytes(text));
}

}  // namespace

nlohmann::json fallback_status() {
  return {{"app", "not_running"},
          {"app_version", product_version()},
          {"mode", "none"},
          {"state", "unknown"}};
}

std::expected<void, protocol::FrameError> send_reply(protocol::ByteSink& output,
                                                     const nlohmann::json& reply) {
  auto text = protocol::to_compact_text(reply);
  if (!text) fatal("assertion failed: the host's replies hold valid UTF-8");
  if (text->size() > protocol::MessageFrame::reply_limit) {
    text = protocol::to_compact_text(protocol::error_response({}, ErrorCode::Internal));
  }
  return protocol::FrameWriter(output).write(as_bytes(*text));
}

void run_host(std::span<const std::string> args, const HostIo& io) {
  const auto caller = protocol::caller_from_args(args);
  protocol::FrameReader requests(io.input, protocol::MessageFrame::request_limit);
  for (;;) {
    const auto body = requests.read();
    if (!body) {
      // Past an unreadable frame the stream has lost its place: answer once and stop.
      if (body.error().kind != protocol::FrameError::Kind::Closed) {
        (void)send_reply(io.output, protocol::error_response({}, ErrorCode::BadRequest));
      }
      return;
    }
    if (!deliver(io.output, answer(*body, caller, io))) return;
  }
}

}  // namespace ashvelins::host
