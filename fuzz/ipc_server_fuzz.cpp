// The application's side of one socket connection: the frame reader, the envelope checks and
// Core's handler, over a real socket pair with a spreadsheet of logins open. The first byte
// says whether the peer passed the peer check; the rest is what the peer sends before it
// stops writing. Beyond not crashing: at most one reply; a reply only after a whole frame of
// at most 9216 bytes; every reply one JSON object of version 1 whose "id" is null or the
// request's; an untrusted peer always gets not_allowed with id null, and Core is asked only
// for envelopes that pass the checks.

#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/protocol.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/browser/ipc_connection.hpp"
#include "desktop_test_support/open_data.hpp"
#include "desktop_test_support/request_doubles.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace desktop = ashvelins::desktop;
namespace testing = ashvelins::testing;
namespace protocol = ashvelins::protocol;
using ashvelins::SecretString;

void check(bool condition) {
  if (!condition) std::abort();
}

// A Core over a temporary folder, in spreadsheet mode with a few logins; the monotonic clock
// moves on with every reading so that the rate limit never shuts the handler out.
struct World {
  testing::TempDir folder;
  std::shared_ptr<desktop::Core> core = desktop::Core::create(
      folder / "settings.json", folder / "vault.ashvelins", ashvelins::vault::cheapest_kdf_params,
      testing::time_without_rate_limit());
  std::atomic<int> notified{0};

  World() {
    with_state(*core, [](desktop::CoreState& state) {
      testing::open_workbook(state,
                             {testing::credential("s1r2", "Mail", {"example.com"}, "me", "pw"),
                              testing::credential("s1r3", "Mail", {"example.com"}, "me", "pw")});
    });
  }
};

World& world() {
  static World instance;
  return instance;
}

// Everything the other end wrote until it closed.
std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A peer that sends more than a socket buffer would block this single thread.
  if (size == 0 || size > 65536) return 0;
  const bool trusted = (data[0] & 1) != 0;
  const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  World& state = world();
  const int notified_before = state.notified.load();

  asio::io_context context;
  desktop::browser::Socket server(context);
  desktop::browser::Socket client(context);
  asio::local::connect_pair(server, client);
  check(::write(client.native_handle(), sent.data(), sent.size()) ==
        static_cast<ssize_t>(sent.size()));
  ::shutdown(client.native_handle(), SHUT_WR);

  auto services = std::make_shared<const desktop::browser::Services>(desktop::browser::Services{
      .core = state.core,
      .notify = [&state] { ++state.notified; },
      .clipboard = [](SecretString, std::uint32_t) -> desktop::Result<void> { return {}; },
      .blocking = [](std::move_only_function<void()> job) { job(); },
      .frame_timeout = std::chrono::seconds(5),
  });
  asio::co_spawn(context, desktop::browser::handle_connection(std::move(server), services, trusted),
                 asio::detached);
  context.run();
  const std::string reply = drain(client.native_handle());

  std::uint32_t length = 0;
  const bool whole_frame = sent.size() >= 4 && (std::memcpy(&length, sent.data(), 4), true) &&
                           length <= protocol::MessageFrame::envelope_limit &&
                           sent.size() - 4 >= length;
  if (!whole_frame) {
    check(reply.empty());
    check(state.notified.load() == notified_before);
    return 0;
  }
  std::uint32_t reply_length = 0;
  check(reply.size() >= 4);
  std::memcpy(&reply_length, reply.data(), 4);
  check(reply.size() == 4 + std::size_t{reply_length});
  const auto body = nlohmann::json::parse(reply.substr(4), nullptr, false);
  check(body.is_object() && body["v"] == 1);
  const auto envelope = protocol::parse_envelope(ashvelins::as_bytes(sent.substr(4, length)));
  if (!trusted) {
    check(body["ok"] == false && body["id"].is_null() && body["error"]["code"] == "not_allowed");
    check(state.notified.load() == notified_before);
  } else if (!envelope) {
    check(body["ok"] == false &&
          body["error"]["code"] == std::string(protocol::code_name(envelope.error().kind)));
    check(state.notified.load() == notified_before);
  } else {
    check(body["id"] == envelope->request.id);
    check(state.notified.load() == notified_before + 1);
  }
  return 0;
}
