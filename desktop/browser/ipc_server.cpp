#include "desktop/browser/ipc_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Asio's scheduler counts work through its thread's call-stack entry, which an optimising
// GCC 12 cannot prove is there on the reactor's path: a warning about Asio, not about this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#pragma GCC diagnostic pop

#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/fatal.hpp"
#include "core/fsutil.hpp"
#include "desktop/browser/ipc_connection.hpp"

namespace ashvelins::desktop::browser {
namespace {

namespace fs = std::filesystem;
using Acceptor = asio::local::stream_protocol::acceptor;

// Children that the application starts (a browser for a store page) must not inherit the
// listener or a connection: Asio opens and accepts without close-on-exec.
void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Failures of one accept that say nothing about the listener itself: running out of
// descriptors or memory under a burst of connections, or a peer that gave up while queued.
bool accept_error_passes(const std::error_code& error) {
  if (error.category() != asio::error::get_system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> accept_connections(asio::io_context& context,
                                         std::unique_ptr<Acceptor> acceptor,
                                         std::shared_ptr<const Services> services, uid_t own_uid,
                                         NativeHostIdentity host) {
  // Only this task checks peers, so the host's resolution needs no lock.
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(
        asio::make_strand(context), asio::experimental::as_tuple(asio::use_awaitable));
    if (error) {
      if (!accept_error_passes(error)) co_return;  // the listener ends until the next start
      // Let the connections in progress finish and give their descriptors back.
      asio::steady_timer pause(context, std::chrono::milliseconds(50));
      (void)co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    close_on_exec(socket.native_handle());
    // Decided here, before the connection's task exists, and never changed.
    const bool trusted = peer_is_trusted(socket.native_handle(), own_uid, host);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, handle_connection(std::move(socket), services, trusted),
                   asio::detached);
  }
}

IoError io_error(const std::error_code& error) { return IoError{IoError::Kind::Os, error.value()}; }

}  // namespace

std::expected<void, IoError> serve(asio::io_context& context, Services services,
                                   const ServerOptions& options) {
  const fs::path& path = options.socket_path;
  if (const fs::path directory = path.parent_path(); !directory.empty()) {
    if (auto made = fsutil::create_private_directories(directory); !made) return made;
    if (::chmod(directory.c_str(), 0700) != 0)
      return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
  std::error_code ignored;
  fs::remove(path, ignored);

  // The endpoint's constructor throws on a path too long for a socket address.
  if (path.native().empty() || path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(IoError{IoError::Kind::Os, ENAMETOOLONG});
  }
  auto acceptor = std::make_unique<Acceptor>(context);
  const asio::local::stream_protocol::endpoint endpoint(path.native());
  std::error_code error;
  if (acceptor->open(endpoint.protocol(), error); error) return std::unexpected(io_error(error));
  close_on_exec(acceptor->native_handle());
  if (acceptor->bind(endpoint, error); error) return std::unexpected(io_error(error));
  if (acceptor->listen(asio::socket_base::max_listen_connections, error); error) {
    return std::unexpected(io_error(error));
  }
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(IoError{IoError::Kind::Os, errno});

  services.frame_timeout = options.frame_timeout;
  auto shared = std::make_shared<const Services>(std::move(services));
  // Resolved now, while nobody is connected yet; again later only when it no longer holds.
  NativeHostIdentity host(options.native_host ? options.native_host : native_host_path);
  asio::co_spawn(context,
                 accept_connections(context, std::move(acceptor), std::move(shared), ::getuid(),
                                    std::move(host)),
                 asio::detached);
  return {};
}

FrameVerdict judge_frame(ByteView frame, bool trusted) {
  std::optional<protocol::RequestError> refusal;
  if (!trusted) {
    refusal = protocol::RequestError{protocol::ErrorCode::NotAllowed, std::nullopt};
  } else if (auto envelope = protocol::parse_envelope(frame); envelope) {
    return std::move(*envelope);
  } else {
    refusal = std::move(envelope.error());
  }
  std::optional<std::string_view> id;
  if (refusal->id) id = *refusal->id;
  auto text = protocol::to_compact_text(protocol::error_response(id, refusal->kind));
  // Refusals carry only a checked id and our own message.
  if (!text) fatal("a refusal could not be written");
  return SecretString(*text);
}

bool peer_is_trusted(int socket_fd, uid_t own_uid, NativeHostIdentity& host) {
  const auto peer = peer_credentials(socket_fd);
  if (!peer || peer->uid != own_uid) return false;
  return host.matches(peer_executable(peer->pid));
}

}  // namespace ashvelins::desktop::browser
