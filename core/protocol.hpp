#pragma once

// The browser extension's protocol, version 1, as both programs speak it: the frames on the
// browser's pipes and on the application's socket, the requests and how they are checked, the
// replies and their error codes, the callers that may use the bridge, and the envelope in which
// the native-messaging host relays a request. Every input here comes from outside the user's
// control: each check refuses with a value, never with an exception or a crash.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "core/io_error.hpp"
#include "core/json_writer.hpp"

namespace ashvelins::protocol {

// The protocol's "v": what every reply and envelope carries and every request must carry.
inline constexpr std::uint64_t supported_version = 1;

// ---- Error codes ----------------------------------------------------------------------------

// Every error a reply can carry, refused requests included.
enum class ErrorCode : std::uint8_t {
  BadRequest = 0,
  UnsupportedVersion = 1,
  NotAllowed = 2,
  AppNotRunning = 3,
  Locked = 4,
  SetupRequired = 5,
  NoMatch = 6,
  EntryChanged = 7,
  RateLimited = 8,
  Internal = 9,
};

// The code as sent on the wire ("bad_request") and the sentence shown to the extension's user.
[[nodiscard]] std::string_view code_name(ErrorCode code) noexcept;
[[nodiscard]] std::string_view default_message(ErrorCode code) noexcept;

// ---- Requests -------------------------------------------------------------------------------

enum class CopyField : std::uint8_t { username = 0, password = 1 };

// "username" or "password".
[[nodiscard]] std::string_view field_name(CopyField field) noexcept;

struct StatusRequest {};
struct ListMatchesRequest {
  std::string origin;  // as sent, not its parsed form
};
struct GetFillRequest {
  std::string entry_id;
  std::string origin;
  bool allow_related = false;
};
struct CopyRequest {
  std::string entry_id;
  CopyField field = CopyField::username;
  std::string origin;
  bool allow_related = false;
};
struct OpenAppRequest {};

using RequestKind =
    std::variant<StatusRequest, ListMatchesRequest, GetFillRequest, CopyRequest, OpenAppRequest>;

// A request that passed every check.
struct Request {
  std::string id;
  RequestKind kind;
};

// A refused request; `id` is present only when the request's own "id" was valid.
struct RequestError {
  using Kind = ErrorCode;
  Kind kind = Kind::BadRequest;
  std::optional<std::string> id = {};

  friend bool operator==(const RequestError&, const RequestError&) = default;
};

// The code's default message.
[[nodiscard]] std::string message(const RequestError& error);

// Checks one parsed request; the first failed check is the result.
[[nodiscard]] std::expected<Request, RequestError> parse_request_value(const nlohmann::json& value);

// ---- Replies --------------------------------------------------------------------------------

// {"id", "ok": true, "result", "v": 1}; `result` goes in unchanged.
[[nodiscard]] nlohmann::json ok_response(std::string_view id, nlohmann::json result);
// {"error": {"code", "message"}, "id" (or null), "ok": false, "v": 1}; without a message the
// code's default message.
[[nodiscard]] nlohmann::json error_response(std::optional<std::string_view> id, ErrorCode code,
                                            std::optional<std::string_view> message = {});

// One text member of a reply's result object that holds a secret (a login's password).
struct SecretMember {
  std::string_view name;
  std::string_view value;
};

// The compact text of ok_response(id, an object of these text members), written by the secret
// JSON writer so the secret never passes through a JSON value, whose strings are not wiped.
// Its error when a text is not valid UTF-8.
[[nodiscard]] std::expected<SecretString, json_writer::WriteError> ok_response_text(
    std::string_view id, std::span<const SecretMember> result);

// Compact JSON text: no white space, members in sorted key order. Nothing when a text in the
// value is not valid UTF-8.
[[nodiscard]] std::optional<std::string> to_compact_text(const nlohmann::json& value);

// ---- Callers and the allow-list -------------------------------------------------------------

enum class Browser : std::uint8_t { chrome = 0, firefox = 1 };

// "chrome" or "firefox".
[[nodiscard]] std::string_view browser_name(Browser browser) noexcept;

// The extension that started the native-messaging host.
struct Caller {
  Browser browser = Browser::chrome;
  // Chrome family: "chrome-extension://" + id + "/" as the browser passed it; Firefox: the
  // add-on id.
  std::string extension;

  [[nodiscard]] bool is_allowed() const;
  // {"browser", "extension"}.
  [[nodiscard]] nlohmann::json to_json() const;
  [[nodiscard]] static std::optional<Caller> from_json(const nlohmann::json& value);

  friend bool operator==(const Caller&, const Caller&) = default;
};

// The caller named by the host's command line (program path first), or nothing.
[[nodiscard]] std::optional<Caller> caller_from_args(std::span<const std::string> args);

// The allow-list, built into the library: "chrome-extension://" + id + "/" for each of the two
// Chrome extension ids in their fixed order, and the one Firefox add-on id.
[[nodiscard]] std::vector<std::string> chrome_allowed_origins();
[[nodiscard]] std::string firefox_allowed_addon_id();

// ---- Envelope -------------------------------------------------------------------------------

// A request as the host relays it to the application, after both were checked.
struct Envelope {
  Caller caller;
  Request request;
};

// {"caller", "request": the request's JSON as received, "v": 1}.
[[nodiscard]] nlohmann::json make_envelope(const Caller& caller, const nlohmann::json& request);
// The application's check of one envelope frame; the first failed check is the result, so a
// malformed request wins over a caller that is not allowed.
[[nodiscard]] std::expected<Envelope, RequestError> parse_envelope(ByteView frame);

// ---- Message frames -------------------------------------------------------------------------

// One JSON text on the wire: a 4-byte unsigned length in native byte order, then that many
// bytes. Each hop's reader refuses a longer length before it reads the body; a length equal to
// the limit is accepted.
struct MessageFrame {
  static constexpr std::uint32_t request_limit = 8192;   // browser to host
  static constexpr std::uint32_t envelope_limit = 9216;  // host to application
  static constexpr std::uint32_t reply_limit = 65536;    // application to host, host to browser
};

// Where frames come from: `read_some` fills part of `buffer` and returns how many bytes it
// read, 0 only at the end of the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read_some(
      std::span<std::uint8_t> buffer) = 0;
};

// Where frames go: `write_all` writes every byte or fails; `flush` pushes buffered bytes out.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual std::expected<void, IoError> write_all(ByteView bytes) = 0;
  [[nodiscard]] virtual std::expected<void, IoError> flush() { return {}; }
};

// A file descriptor (pipe or socket) as a source and a sink; it does not own the descriptor.
// With a deadline, every read and write waits at most until then and fails with ETIMEDOUT
// after it, so a caller can bound a whole frame; without one, the descriptor's own time-outs
// (SO_RCVTIMEO, SO_SNDTIMEO) apply. Writes to a socket never raise SIGPIPE.
class FdStream final : public ByteSource, public ByteSink {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit FdStream(int fd, std::optional<Deadline> deadline = {}) noexcept
      : fd_(fd), deadline_(deadline) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read_some(
      std::span<std::uint8_t> buffer) override;
  [[nodiscard]] std::expected<void, IoError> write_all(ByteView bytes) override;

 private:
  [[nodiscard]] std::expected<void, IoError> wait_until_ready(short events) const;

  int fd_;
  std::optional<Deadline> deadline_;
};

// Why a frame could not be read or written.
struct FrameError {
  enum class Kind : std::uint8_t {
    Closed,     // the stream ended before a whole length arrived (the host's clean end)
    TooLarge,   // a length above the reader's limit, or a body no length can describe
    Truncated,  // the stream ended inside the body
    Io,         // the stream failed; see `io`
  };
  Kind kind = Kind::Io;
  std::optional<IoError> io = {};

  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// "closed", "message too large", "message cut short", or the stream's own error.
[[nodiscard]] std::string message(const FrameError& error);

// Reads frames one after the other from one stream, each at most `limit` bytes long.
class FrameReader {
 public:
  FrameReader(ByteSource& source, std::uint32_t limit) noexcept : source_(source), limit_(limit) {}

  [[nodiscard]] std::expected<Bytes, FrameError> read();
  // For frames that may carry a secret (a reply to a fill request).
  [[nodiscard]] std::expected<SecretBytes, FrameError> read_secret();

 private:
  template <class Buffer>
  [[nodiscard]] std::expected<Buffer, FrameError> read_into();
  [[nodiscard]] std::expected<std::uint32_t, FrameError> read_length();
  [[nodiscard]] std::expected<void, FrameError> read_body(std::span<std::uint8_t> body);

  ByteSource& source_;
  std::uint32_t limit_;
};

// Writes frames to one stream; each frame is flushed once written.
class FrameWriter {
 public:
  explicit FrameWriter(ByteSink& sink) noexcept : sink_(sink) {}

  [[nodiscard]] std::expected<void, FrameError> write(ByteView body);

 private:
  ByteSink& sink_;
};

}  // namespace ashvelins::protocol
