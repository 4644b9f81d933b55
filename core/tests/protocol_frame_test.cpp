/*
 * Exercises length-prefixed framing, where each frame is a four-byte length in native byte order
 * followed by exactly that many body bytes. FrameReader checks the declared length against the
 * limit it was given before it reads any of the body. It reports an end of stream as Closed or
 * Truncated, depending on where the stream ended. FrameWriter sends the length and body in a
 * single write and then flushes. MemoryStream plays both source and sink in memory, with chunked
 * reads and injectable errors, and the SocketPair tests run the same classes over FdStream on a
 * Unix socket pair.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "core/protocol.hpp"

namespace ashvelins::protocol {
namespace {

// An in-memory stream that hands out at most `chunk` bytes per read and can fail on demand.
class MemoryStream final : public ByteSource, public ByteSink {
 public:
  // The default chunk of 1 << 20 is larger than any frame limit, so reads are bounded only by the
  // caller's buffer and the input that remains.
  explicit MemoryStream(Bytes input = {}, std::size_t chunk = 1 << 20)
      : input_(std::move(input)), chunk_(chunk) {}

  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) override {
    // The error is returned before anything is consumed, so the position stays where it was.
    if (read_error) return std::unexpected(*read_error);
    // Once the input is exhausted this yields 0, which the reader must treat as an end of stream
    // (see the Closed and Truncated cases below).
    const std::size_t count = std::min({buffer.size(), chunk_, input_.size() - position_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
    position_ += count;
    return count;
  }
  std::expected<void, IoError> write_all(ByteView bytes) override {
    if (write_error) return std::unexpected(*write_error);
    // Only successful writes are counted, so the once-per-frame check counts calls that actually
    // reached the output.
    ++writes;
    output.insert(output.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, IoError> flush() override {
    ++flushes;
    return {};
  }

  // Lets a test see how far the reader got, for example exactly 4 bytes after a refused length.
  std::size_t consumed() const { return position_; }

  std::optional<IoError> read_error;
  std::optional<IoError> write_error;
  Bytes output;
  int flushes = 0;
  int writes = 0;

 private:
  Bytes input_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

// Copies the integer's in-memory bytes, so the prefix is in native byte order, the same order the
// writer is expected to emit.
Bytes length_prefix(std::uint32_t length) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

// The declared length is independent of the body size, so callers can build frames that are
// shorter than they claim. For example, framed(10, 9) gives 13 bytes that declare 10.
Bytes framed(std::uint32_t declared, std::size_t body_size) {
  Bytes bytes(4 + body_size, '{');
  std::memcpy(bytes.data(), &declared, 4);
  return bytes;
}

// For each limit, a frame of exactly that size is read whole. One byte more is refused as TooLarge
// after only the 4 length bytes have been consumed.
TEST(FrameReader, AcceptsEachHopsLimitAndRefusesOneByteMoreBeforeReadingTheBody) {
  for (const std::uint32_t limit :
       {MessageFrame::request_limit, MessageFrame::envelope_limit, MessageFrame::reply_limit}) {
    MemoryStream at_limit(framed(limit, limit));
    const auto body = FrameReader(at_limit, limit).read();
    ASSERT_TRUE(body.has_value()) << limit;
    EXPECT_EQ(body->size(), limit);

    MemoryStream over(framed(limit + 1, limit + 1));
    const auto refused = FrameReader(over, limit).read();
    ASSERT_FALSE(refused.has_value()) << limit;
    EXPECT_EQ(refused.error().kind, FrameError::Kind::TooLarge);
    EXPECT_EQ(message(refused.error()), "message too large");
    EXPECT_EQ(over.consumed(), 4u);  // the body was never read
  }
  // Pins the three limits, so that a change to any of them shows up here.
  EXPECT_EQ(MessageFrame::request_limit, 8192u);
  EXPECT_EQ(MessageFrame::envelope_limit, 9216u);
  EXPECT_EQ(MessageFrame::reply_limit, 65536u);
}

// An end before all four length bytes have arrived counts as Closed. An end after the length but
// before the declared body is complete counts as Truncated.
TEST(FrameReader, TellsAnEndBeforeTheLengthFromOneInsideTheBody) {
  struct Case {
    const char* what;
    Bytes input;
    FrameError::Kind kind;
  };
  const Case cases[] = {
      {"empty stream", {}, FrameError::Kind::Closed},
      {"two bytes of length", {8, 0}, FrameError::Kind::Closed},
      {"body cut short", framed(10, 9), FrameError::Kind::Truncated},
      {"no body at all", framed(1, 0), FrameError::Kind::Truncated},
  };
  for (const auto& c : cases) {
    MemoryStream stream(c.input);
    const auto body = FrameReader(stream, MessageFrame::request_limit).read();
    ASSERT_FALSE(body.has_value()) << c.what;
    EXPECT_EQ(body.error().kind, c.kind) << c.what;
  }

  // The read error is wrapped as Kind::Io with the IoError unchanged, and the message is the
  // IoError's own message.
  MemoryStream failing(framed(2, 2));
  failing.read_error = IoError{IoError::Kind::Os, EIO};
  const auto body = FrameReader(failing, MessageFrame::request_limit).read();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), (FrameError{FrameError::Kind::Io, IoError{IoError::Kind::Os, EIO}}));
  EXPECT_EQ(message(body.error()), message(IoError{IoError::Kind::Os, EIO}));
}

TEST(FrameReader, ReadsFramesOneAfterAnotherFromShortReads) {
  // The input starts with a zero-length frame and is followed by two real frames. A chunk of 1
  // makes every read_some return a single byte, so the reader has to loop.
  Bytes input = length_prefix(0);
  for (const std::string body : {"{\"a\":1}", "[]"}) {
    const Bytes frame = length_prefix(static_cast<std::uint32_t>(body.size()));
    input.insert(input.end(), frame.begin(), frame.end());
    input.insert(input.end(), body.begin(), body.end());
  }
  MemoryStream stream(input, /*chunk=*/1);
  FrameReader reader(stream, MessageFrame::request_limit);
  const auto empty = reader.read();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());  // a length of 0 is read; the empty body then fails as JSON
  // read_secret continues from the same stream position as read, so the two can be interleaved
  // frame by frame.
  const auto first = reader.read_secret();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(as_text(*first), "{\"a\":1}");
  const auto second = reader.read();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(as_text(*second), "[]");
  // When the stream ends exactly on a frame boundary, the next read reports Closed, not Truncated.
  EXPECT_EQ(reader.read().error().kind, FrameError::Kind::Closed);
}

TEST(FrameWriter, WritesTheLengthInNativeByteOrderThenTheBodyAndFlushes) {
  MemoryStream stream;
  const std::string body = R"({"id":"r1","ok":true,"result":{"launched":true},"v":1})";
  ASSERT_TRUE(FrameWriter(stream).write(as_bytes(body)).has_value());
  Bytes expected = length_prefix(static_cast<std::uint32_t>(body.size()));
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(stream.output, expected);
  EXPECT_EQ(stream.writes, 1);  // the reader wakes once per frame
  EXPECT_EQ(stream.flushes, 1);

  MemoryStream broken;
  // A write failure surfaces as Kind::Io carrying the sink's IoError.
  broken.write_error = IoError{IoError::Kind::Os, EPIPE};
  const auto failed = FrameWriter(broken).write(as_bytes(body));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (FrameError{FrameError::Kind::Io, IoError{IoError::Kind::Os, EPIPE}}));
}

TEST(FrameWriter, RefusesABodyNoLengthCanDescribeAndWritesNothing) {
  // Address space only: the writer must refuse before it touches a byte.
  const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  void* reserved =
      ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  MemoryStream stream;
  const auto result =
      FrameWriter(stream).write(ByteView(static_cast<std::uint8_t*>(reserved), size));
  ::munmap(reserved, size);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FrameError::Kind::TooLarge);
  EXPECT_TRUE(stream.output.empty());
}

// A closed descriptor is set to -1 so that TearDown skips it instead of closing it twice.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_peer() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, CarriesAFrameBetweenDescriptors) {
  FdStream near(fds_[0]);
  // Only the receiving end gets a deadline, set an hour ahead so that it never fires during the
  // test.
  FdStream far(fds_[1], std::chrono::steady_clock::now() + std::chrono::hours(1));
  const std::string body = R"({"caller":{},"request":null,"v":1})";
  ASSERT_TRUE(FrameWriter(near).write(as_bytes(body)).has_value());
  const auto received = FrameReader(far, MessageFrame::envelope_limit).read();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(as_text(*received), body);
}

TEST_F(SocketPair, AReadPastItsDeadlineFailsInsteadOfWaiting) {
  // A deadline of now has already passed when the read begins, so the read must fail with
  // ETIMEDOUT rather than block on a silent peer.
  FdStream stream(fds_[0], std::chrono::steady_clock::now());
  const auto body = FrameReader(stream, MessageFrame::envelope_limit).read();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(),
            (FrameError{FrameError::Kind::Io, IoError{IoError::Kind::Os, ETIMEDOUT}}));
}

TEST_F(SocketPair, WritingToAClosedPeerIsAnErrorNotASignal) {
  close_peer();
  FdStream stream(fds_[0]);
  // Writing to a socket whose peer has closed would normally raise SIGPIPE. The test expects an
  // EPIPE error instead of a killed process.
  const auto result = FrameWriter(stream).write(as_bytes("{}"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (FrameError{FrameError::Kind::Io, IoError{IoError::Kind::Os, EPIPE}}));
}

TEST_F(SocketPair, APeerThatClosesBeforeALengthIsAClosedStream) {
  close_peer();
  FdStream stream(fds_[0]);
  // A closed peer gives a zero-byte read before any length arrives, which the reader reports as
  // Closed, with the message "closed".
  const auto body = FrameReader(stream, MessageFrame::request_limit).read();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(message(body.error()), "closed");
}

}  // namespace
}  // namespace ashvelins::protocol
