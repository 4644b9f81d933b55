// The host's request loop with a scripted application peer. The input holds the caller, the
// outcome of open_app, the bytes on standard input and, for each connection in turn, what the
// application does: write given bytes (a length prefix of their own choosing included) then
// close, close at once, or refuse the connection. Beyond not crashing: exactly one reply per
// request frame (and one for an unreadable frame), every reply a JSON object of version 1 no
// longer than the browser's limit, every envelope one the application accepts, nothing relayed
// or started for a caller that is not allowed, and the reply check agreeing with the JSON
// library.
//
// Layout: caller (1 byte), launch (1), input length (2, little-endian), input, then per
// connection: action (1), length (3, little-endian: a reply of the largest size the host reads
// needs more than 2), bytes. fuzz/make_native_host_corpus.py and fuzz/make_limit_seeds.py write
// the seeds.

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/protocol.hpp"
#include "json_oracle.hpp"
#include "native-host/host.hpp"
#include "native-host/reply_scan.hpp"

namespace {

using ashvelins::Bytes;
using ashvelins::ByteView;
using ashvelins::IoError;
using ashvelins::UniqueFd;
namespace host = ashvelins::host;
namespace protocol = ashvelins::protocol;

void check(bool condition) {
  if (!condition) std::abort();
}

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  std::size_t u8() { return take(1).empty() ? 0 : data_[position_ - 1]; }
  // A little-endian number of `width` bytes; 0 when fewer are left.
  std::size_t number(std::size_t width) {
    const auto bytes = take(width);
    if (bytes.size() < width) return 0;
    std::size_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
  }
  ByteView take(std::size_t count) {
    count = std::min(count, data_.size() - position_);
    const auto bytes = data_.subspan(position_, count);
    position_ += count;
    return bytes;
  }
  [[nodiscard]] bool done() const { return position_ == data_.size(); }

 private:
  ByteView data_;
  std::size_t position_ = 0;
};

class MemorySource final : public protocol::ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), bytes_.size());
    std::memcpy(buffer.data(), bytes_.data(), count);
    bytes_ = bytes_.subspan(count);
    return count;
  }

 private:
  ByteView bytes_;
};

class MemorySink final : public protocol::ByteSink {
 public:
  std::expected<void, IoError> write_all(ByteView bytes) override {
    output.insert(output.end(), bytes.begin(), bytes.end());
    return {};
  }
  Bytes output;
};

struct Connection {
  enum class Action : std::uint8_t { write, close, refuse };
  Action action = Action::refuse;
  ByteView bytes;
};

std::uint32_t length_at(ByteView bytes) {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data(), sizeof length);
  return length;
}

// How many replies the host owes for this input: one per whole frame, one for an unreadable
// frame (after which it stops), none for a partial length at the end.
std::size_t replies_owed(ByteView input) {
  std::size_t owed = 0;
  while (input.size() >= 4) {
    const auto length = length_at(input);
    ++owed;
    if (length > protocol::MessageFrame::request_limit || input.size() - 4 < length) break;
    input = input.subspan(4 + length);
  }
  return owed;
}

// The document as the JSON library holds it (each object a map of its members in sorted
// order), every number as 0 where one lies beyond the library's range.
nlohmann::json library_value(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return nlohmann::json::parse(ashvelins::fuzz::detail::numbers_as_zero(text));
  }
}

// The reply check accepts what the JSON library accepts as strict JSON with unique member
// names (numbers of any range), when it is an object; written again, the reply holds the same
// document, and written a second time it stays as it is.
void check_scan_agrees(ByteView text) {
  const auto library = ashvelins::fuzz::library_events(ashvelins::as_text(text), true);
  const auto reply = host::scan_reply(text);
  check(reply.has_value() == (library.has_value() && library->front().kind == '{'));
  if (!reply) return;
  const auto again = host::scan_reply(ashvelins::as_bytes(reply->text.view()));
  check(again.has_value() && again->text == reply->text && again->facts == reply->facts);
  check(ashvelins::fuzz::library_events(reply->text.view(), true).has_value());
  check(library_value(reply->text.view()) == library_value(ashvelins::as_text(text)));
}

const std::vector<std::vector<std::string>>& caller_args() {
  static const std::vector<std::vector<std::string>> args = {
      {"host", protocol::chrome_allowed_origins()[0]},
      {"host", "/m/com.ashvelins.native.json", protocol::firefox_allowed_addon_id()},
      {"host", "chrome-extension://" + std::string(32, 'a') + "/"},
      {"host"},
  };
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader reader(ByteView(data, size));
  const auto& args = caller_args()[reader.u8() % caller_args().size()];
  const bool allowed = &args == &caller_args()[0] || &args == &caller_args()[1];
  const bool launch_works = (reader.u8() & 1) != 0;
  const ByteView input = reader.take(reader.number(2));
  std::vector<Connection> script;
  while (!reader.done()) {
    const auto action = static_cast<Connection::Action>(reader.u8() % 3);
    script.push_back({action, reader.take(reader.number(3))});
  }
  for (const auto& connection : script) {
    if (connection.action == Connection::Action::write && connection.bytes.size() >= 4) {
      check_scan_agrees(connection.bytes.subspan(4));
    }
  }

  std::size_t next = 0;
  std::size_t launches = 0;
  std::vector<UniqueFd> peers;  // the application's ends, read once the run is over
  MemorySource source(input);
  MemorySink sink;
  const host::HostIo io{
      .input = source,
      .output = sink,
      .connect_app = [&]() -> std::expected<UniqueFd, IoError> {
        const auto connection = next < script.size() ? script[next] : Connection{};
        ++next;
        if (connection.action == Connection::Action::refuse) {
          return std::unexpected(IoError{IoError::Kind::Os, ECONNREFUSED});
        }
        int ends[2];
        check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        UniqueFd ours(ends[0]);
        UniqueFd theirs(ends[1]);
        if (connection.action == Connection::Action::write && !connection.bytes.empty()) {
          // Far below the socket's buffer: written at once, read by the host later.
          check(::write(theirs.get(), connection.bytes.data(), connection.bytes.size()) ==
                static_cast<ssize_t>(connection.bytes.size()));
        }
        ::shutdown(theirs.get(), SHUT_WR);
        peers.push_back(std::move(theirs));
        return ours;
      },
      .launch_app = [&]() -> std::expected<void, host::LaunchError> {
        ++launches;
        if (launch_works) return {};
        return std::unexpected(host::LaunchError{host::LaunchError::Kind::NotFound});
      },
  };
  host::run_host(args, io);

  // One reply per request, each a JSON object of version 1 within the browser's limit.
  std::size_t replies = 0;
  ByteView output(sink.output);
  while (!output.empty()) {
    check(output.size() >= 4);
    const auto length = length_at(output);
    check(length <= protocol::MessageFrame::reply_limit && output.size() - 4 >= length);
    const auto reply = host::scan_reply(output.subspan(4, length));
    check(reply.has_value() && reply->facts.version_supported);
    output = output.subspan(4 + length);
    ++replies;
  }
  check(replies == replies_owed(input));
  check(next <= replies);
  if (!allowed) check(next == 0 && launches == 0);

  // Every envelope is one frame that the application accepts.
  for (const auto& peer : peers) {
    Bytes received(protocol::MessageFrame::envelope_limit + 8);
    const ssize_t count = ::read(peer.get(), received.data(), received.size());
    check(count >= 4);
    received.resize(static_cast<std::size_t>(count));
    check(length_at(received) == received.size() - 4);
    const auto envelope = protocol::parse_envelope(ByteView(received).subspan(4));
    check(envelope.has_value() && envelope->caller == protocol::caller_from_args(args));
  }
  return 0;
}
