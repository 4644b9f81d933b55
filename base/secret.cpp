/*
 * Implements SecretString's storage and the zeroing that every wiping container uses. Buffers come
 * from allocate_bulk and go back through deallocate_bulk with the same capacity, passing the
 * thread's test observers on the way. written_ marks how far the buffer was ever written. Every
 * step that shrinks, replaces or drops the contents zeroes up to that mark before it lowers the
 * mark or frees the buffer.
 */
#include "base/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ashvelins {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

// The self check keeps clear from wiping the very text about to be copied. The existing buffer is
// reused, and append grows it only when the other text needs more room.
SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    clear();
    append(other.view());
  }
  return *this;
}

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      written_(std::exchange(other.written_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  // The old buffer is wiped and freed first. The moved-from string is left empty, with no buffer.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    written_ = std::exchange(other.written_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretString::release() noexcept {
  if (data_ == nullptr) return;
  secure_zero(data_, written_);
  if (detail::release_observer != nullptr) detail::release_observer(data_, written_, capacity_);
  detail::deallocate_bulk(data_, capacity_);
  data_ = nullptr;
  size_ = written_ = capacity_ = 0;
}

void SecretString::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // A whole sheet's cell texts fill megabytes.
  char* grown = static_cast<char*>(detail::allocate_bulk(capacity));
  if (detail::allocation_observer != nullptr) detail::allocation_observer(grown, capacity);
  // Only size_ bytes are copied, so the new buffer's mark equals size_. release then wipes the old
  // buffer up to its own mark.
  if (size_ > 0) std::memcpy(grown, data_, size_);
  const std::size_t size = size_;
  release();
  data_ = grown;
  size_ = written_ = size;
  capacity_ = capacity;
}

void SecretString::append(std::string_view text) {
  if (text.empty()) return;
  // Growth at least doubles: with 10 of 16 bytes used and 20 to add, reserve gets max(30, 32),
  // that is 32.
  if (text.size() > capacity_ - size_) reserve(std::max(size_ + text.size(), capacity_ * 2));
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
  written_ = std::max(written_, size_);
}

void SecretString::assign(std::string_view text) {
  // A text longer than the room goes through clear and append, which allocate a new buffer.
  if (text.size() > capacity_) {
    clear();
    append(text);
    return;
  }
  // The text may be a part of this one: memmove.
  if (!text.empty()) std::memmove(data_, text.data(), text.size());
  // Replacing a 10-byte text with 4 bytes zeroes bytes 4 to 9, and the mark falls to 4.
  if (written_ > text.size()) secure_zero(data_ + text.size(), written_ - text.size());
  size_ = written_ = text.size();
}

void SecretString::clear() noexcept {
  secure_zero(data_, written_);
  size_ = written_ = 0;
}

void SecretString::truncate(std::size_t size) noexcept {
  if (size >= size_) return;
  // Zeroes up to written_, not just size_, so bytes left from an earlier, longer text go too.
  secure_zero(data_ + size, written_ - size);
  size_ = written_ = size;
}

}  // namespace ashvelins
