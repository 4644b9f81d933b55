// echo_native_host: the reference of the browser benchmark (browser_bridge_bench.js), never
// shipped. The least a native-messaging host can do: it answers every framed message on its
// standard input with the same frame on its standard output, until the input ends. Built like
// the real host (C++, the same compiler and flags), so that what the benchmark compares is the
// work the real host and the application do per message, not the language's start-up.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool read_exactly(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(STDIN_FILENO, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exactly(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  // The browser sends at most 4 GiB in theory; the benchmark's messages are a few hundred bytes.
  constexpr std::uint32_t largest = 1U << 20;
  std::vector<std::uint8_t> frame;
  for (;;) {
    std::uint8_t length_bytes[4];
    if (!read_exactly(length_bytes, sizeof length_bytes)) return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, length_bytes, sizeof length);
    if (length > largest) return 1;
    frame.resize(sizeof length_bytes + length);
    std::memcpy(frame.data(), length_bytes, sizeof length_bytes);
    if (!read_exactly(frame.data() + sizeof length_bytes, length)) return 0;
    if (!write_exactly(frame.data(), frame.size())) return 0;
  }
}
