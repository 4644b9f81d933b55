#pragma once

// A bounds-checked cursor over binary data. Every read says whether it succeeded and a
// failed read moves nothing, so parsers never do offset arithmetic of their own.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace ashvelins {

class ByteReader {
 public:
  explicit ByteReader(ByteView data) noexcept : data_(data) {}

  [[nodiscard]] std::size_t position() const noexcept { return position_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - position_; }
  [[nodiscard]] bool empty() const noexcept { return remaining() == 0; }
  [[nodiscard]] ByteView rest() const noexcept { return data_.subspan(position_); }

  [[nodiscard]] std::optional<ByteView> take(std::size_t count) noexcept {
    if (count > remaining()) return std::nullopt;
    const ByteView taken = data_.subspan(position_, count);
    position_ += count;
    return taken;
  }
  [[nodiscard]] bool skip(std::size_t count) noexcept { return take(count).has_value(); }

  [[nodiscard]] std::optional<std::uint8_t> u8() noexcept { return read<std::uint8_t, 1>(); }
  [[nodiscard]] std::optional<std::uint16_t> u16le() noexcept { return read<std::uint16_t, 2>(); }
  [[nodiscard]] std::optional<std::uint32_t> u32le() noexcept { return read<std::uint32_t, 4>(); }
  [[nodiscard]] std::optional<std::uint64_t> u64le() noexcept { return read<std::uint64_t, 8>(); }

 private:
  // The file formats read with it are little-endian.
  template <class T, std::size_t Width>
  std::optional<T> read() noexcept {
    const auto bytes = take(Width);
    if (!bytes) return std::nullopt;
    T value = 0;
    for (std::size_t i = Width; i > 0; --i) value = static_cast<T>(value << 8 | (*bytes)[i - 1]);
    return value;
  }

  ByteView data_;
  std::size_t position_ = 0;
};

}  // namespace ashvelins
