#pragma once

// The application's socket server running for real: its own run time (test_runtime.hpp), a
// Core over a fresh data directory, a clipboard that records, and a plain client that speaks
// frames on the socket.

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "core/protocol.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/request_doubles.hpp"
#include "desktop_test_support/test_runtime.hpp"
#include "test_support/host_harness.hpp"

namespace ashvelins::testing {

using namespace std::chrono_literals;
using host::testing::frame;
using host::testing::HostProcess;

// A connected client of the socket, of this (untrusted) test program.
inline UniqueFd connect_to(const std::filesystem::path& socket_path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

inline bool send_bytes(int fd, std::string_view bytes) {
  protocol::FdStream stream(fd, std::chrono::steady_clock::now() + 10s);
  return stream.write_all(as_bytes(bytes)).has_value();
}

// The next reply on the connection; the error says whether it closed or stayed silent.
inline std::expected<std::string, protocol::FrameError> read_reply(
    int fd, std::chrono::milliseconds timeout = 10s) {
  protocol::FdStream stream(fd, std::chrono::steady_clock::now() + timeout);
  auto body = protocol::FrameReader(stream, protocol::MessageFrame::reply_limit).read();
  if (!body) return std::unexpected(body.error());
  return std::string(as_text(*body));
}

// Closing a Unix-domain socket with bytes still unread resets the connection instead of
// ending it; either way nothing was answered.
inline bool closed_without_reply(const std::expected<std::string, protocol::FrameError>& reply) {
  if (reply) return false;
  const protocol::FrameError& error = reply.error();
  return error.kind == protocol::FrameError::Kind::Closed ||
         (error.kind == protocol::FrameError::Kind::Io && error.io &&
          error.io->os_error == ECONNRESET);
}

// The descriptors this process has open.
inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// An envelope as the host writes it, from an allowed Chrome caller.
inline std::string envelope(std::string_view request) {
  return R"({"caller":{"browser":"chrome","extension":")" + protocol::chrome_allowed_origins()[0] +
         R"("},"request":)" + std::string(request) + R"(,"v":1})";
}

// The host program beside this test program: the one the server trusts.
inline std::filesystem::path trusted_host() {
  const auto path = desktop::browser::native_host_path();
  if (!path) fatal("no path for the native host");
  return *path;
}

class ServerTest : public CoreTest {
 protected:
  ServerTest() { std::filesystem::create_directories(data_dir()); }
  ~ServerTest() override { runtime_.reset(); }

  [[nodiscard]] std::filesystem::path data_dir() const { return dir_ / "data"; }
  [[nodiscard]] std::filesystem::path socket_path() const { return data_dir() / "av.sock"; }

  // Starts the server; a short frame time-out keeps the time-out tests quick.
  void start(std::chrono::milliseconds frame_timeout = 10s,
             desktop::browser::BlockingExecutor blocking = nullptr,
             desktop::browser::HostLocator native_host = nullptr) {
    runtime_ = std::make_unique<TestRuntime>();
    desktop::browser::Services services{
        .core = core_,
        .notify = [this] { ++notified_; },
        .clipboard = clipboard_.function(),
        .blocking = blocking ? std::move(blocking) : runtime_->blocking(),
    };
    const auto served =
        desktop::browser::serve(runtime_->context(), std::move(services),
                                {socket_path(), frame_timeout, std::move(native_host)});
    ASSERT_TRUE(served.has_value()) << message(served.error());
  }

  // A host run by the browser for the allowed Chrome extension.
  [[nodiscard]] std::unique_ptr<HostProcess> run_host(const std::filesystem::path& program) {
    return std::make_unique<HostProcess>(
        program, std::vector<std::string>{protocol::chrome_allowed_origins()[0]}, data_dir());
  }

  // One request through a host, and its reply.
  std::string through_host(const std::filesystem::path& program, std::string_view request) {
    auto host = run_host(program);
    if (!host->send(request)) return "<not sent>";
    return host->read_reply().value_or("<no reply>");
  }

  std::atomic<int> notified_{0};
  ClipboardCopies clipboard_;
  std::unique_ptr<TestRuntime> runtime_;
};

}  // namespace ashvelins::testing
