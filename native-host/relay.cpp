#include "native-host/relay.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/platform.hpp"
#include "core/protocol.hpp"
#include "native-host/platform_internal.hpp"

namespace ashvelins::host {
namespace {

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_usec = static_cast<suseconds_t>(micros.count());
  return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

}  // namespace

std::expected<UniqueFd, IoError> connect_app_socket(const std::filesystem::path& socket_path,
                                                    std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socket_path.native();
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return std::unexpected(IoError{IoError::Kind::Os, ENAMETOOLONG});
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  UniqueFd fd(new_unix_stream_socket());
  if (!fd.valid()) return std::unexpected(IoError{IoError::Kind::Os, errno});
  if (!set_timeout(fd.get(), SO_RCVTIMEO, timeout) ||
      !set_timeout(fd.get(), SO_SNDTIMEO, timeout)) {
    return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
  // Only the user's own application may hear the extension's requests and answer them: a
  // socket that another user planted (in a data directory they could create first, such as
  // the temporary directory's) counts as no application at all.
  const auto peer = platform::peer_credentials(fd.get());
  if (!peer || peer->uid != ::geteuid()) return std::unexpected(IoError{IoError::Kind::Os, EACCES});
  return fd;
}

std::expected<RelayedReply, RelayError> exchange(UniqueFd connection, ByteView envelope) {
  // No deadline of its own: the socket's time-outs bound every read and write.
  protocol::FdStream stream(connection.get());
  if (!protocol::FrameWriter(stream).write(envelope)) {
    return std::unexpected(RelayError{RelayError::Kind::WriteFailed});
  }
  auto reply = protocol::FrameReader(stream, protocol::MessageFrame::reply_limit).read_secret();
  if (!reply) {
    return std::unexpected(reply.error().kind == protocol::FrameError::Kind::Closed
                               ? RelayError{RelayError::Kind::Closed}
                               : RelayError{RelayError::Kind::ReadFailed});
  }
  auto compact = scan_reply(*reply);
  if (!compact) return std::unexpected(RelayError{RelayError::Kind::BadResponse});
  return std::move(*compact);
}

}  // namespace ashvelins::host
