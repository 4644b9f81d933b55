// Message frames over byte streams, and file descriptors as such streams.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/platform.hpp"
#include "core/protocol.hpp"

namespace ashvelins::protocol {
namespace {

constexpr std::size_t length_size = sizeof(std::uint32_t);

FrameError stream_failed(const IoError& error) { return {FrameError::Kind::Io, error}; }

}  // namespace

std::string message(const FrameError& error) {
  switch (error.kind) {
    case FrameError::Kind::Closed:
      return "closed";
    case FrameError::Kind::TooLarge:
      return "message too large";
    case FrameError::Kind::Truncated:
      return "message cut short";
    case FrameError::Kind::Io:
      break;
  }
  return error.io ? message(*error.io) : "input/output error";
}

std::expected<void, IoError> FdStream::wait_until_ready(short events) const {
  if (!deadline_) return {};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(IoError{IoError::Kind::Os, ETIMEDOUT});
    const int timeout_ms =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) return {};  // readable, writable, or an error the next call reports
    if (ready < 0 && errno != EINTR) return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
}

std::expected<std::size_t, IoError> FdStream::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    if (auto ready = wait_until_ready(POLLIN); !ready) return std::unexpected(ready.error());
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
}

std::expected<void, IoError> FdStream::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    if (auto ready = wait_until_ready(POLLOUT); !ready) return std::unexpected(ready.error());
    // A peer that went away must end in an error here, not in SIGPIPE for the whole process.
    ssize_t count = platform::send_without_sigpipe(fd_, bytes.data(), bytes.size());
    if (count < 0 && errno == ENOTSOCK) count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{IoError::Kind::Os, errno});
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<std::uint32_t, FrameError> FrameReader::read_length() {
  std::array<std::uint8_t, length_size> raw{};
  std::size_t filled = 0;
  while (filled < raw.size()) {
    const auto count = source_.read_some(std::span(raw).subspan(filled));
    if (!count) return std::unexpected(stream_failed(count.error()));
    if (*count == 0) return std::unexpected(FrameError{FrameError::Kind::Closed, {}});
    filled += *count;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, raw.data(), raw.size());  // native byte order
  if (length > limit_) return std::unexpected(FrameError{FrameError::Kind::TooLarge, {}});
  return length;
}

std::expected<void, FrameError> FrameReader::read_body(std::span<std::uint8_t> body) {
  std::size_t filled = 0;
  while (filled < body.size()) {
    const auto count = source_.read_some(body.subspan(filled));
    if (!count) return std::unexpected(stream_failed(count.error()));
    if (*count == 0) return std::unexpected(FrameError{FrameError::Kind::Truncated, {}});
    filled += *count;
  }
  return {};
}

template <class Buffer>
std::expected<Buffer, FrameError> FrameReader::read_into() {
  const auto length = read_length();
  if (!length) return std::unexpected(length.error());
  Buffer body(*length);
  if (auto done = read_body(body); !done) return std::unexpected(done.error());
  return body;
}

std::expected<Bytes, FrameError> FrameReader::read() { return read_into<Bytes>(); }

std::expected<SecretBytes, FrameError> FrameReader::read_secret() {
  return read_into<SecretBytes>();
}

std::expected<void, FrameError> FrameWriter::write(ByteView body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(FrameError{FrameError::Kind::TooLarge, {}});
  }
  const auto length = static_cast<std::uint32_t>(body.size());
  // Length and body in one write: written apart, the reader (the browser, or the application's
  // socket task) wakes for the length alone and then waits again for the body. The body may
  // be a reply that carries a password, so the frame is put together in a wiping buffer.
  SecretBytes frame(length_size + body.size());
  std::memcpy(frame.data(), &length, length_size);  // native byte order
  if (!body.empty()) std::memcpy(frame.data() + length_size, body.data(), body.size());
  if (auto done = sink_.write_all(frame); !done)
    return std::unexpected(stream_failed(done.error()));
  if (auto done = sink_.flush(); !done) return std::unexpected(stream_failed(done.error()));
  return {};
}

}  // namespace ashvelins::protocol
