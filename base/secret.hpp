#pragma once

// Wiping containers for secrets: master and spreadsheet passwords, keys, decrypted payloads,
// entry texts. Every byte they ever wrote is zeroed before its buffer goes back to the heap,
// so neither a reallocation nor a release leaves a copy behind: SecretBytes and SecretBuffer
// zero their whole capacity (their data() may have written any of it), SecretString the bytes
// up to the furthest it ever wrote (room reserved and never written holds nothing). There is
// no short-string buffer (every byte lives on the heap), and nothing converts implicitly to
// a plain std::string.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bulk.hpp"

namespace ashvelins {

// Zeroes memory in a way the optimiser may not remove.
void secure_zero(void* data, std::size_t size) noexcept;

namespace detail {
// Test seams. The allocation observer sees each new buffer before anything is written into
// it; the release observer sees each buffer after its first `wiped` bytes were zeroed and
// before it is freed, with its whole size: the rest of it was never written.
using AllocationObserver = void (*)(void* data, std::size_t size);
using ReleaseObserver = void (*)(const void* data, std::size_t wiped, std::size_t size);
inline thread_local AllocationObserver allocation_observer = nullptr;
inline thread_local ReleaseObserver release_observer = nullptr;
}  // namespace detail

// Storage through allocate_bulk: a wiping array that grows to megabytes (a review's keys, a
// vault's records) is on huge pages.
template <class T>
struct WipingAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    T* pointer = static_cast<T*>(detail::allocate_bulk(count * sizeof(T)));
    if (detail::allocation_observer != nullptr)
      detail::allocation_observer(pointer, count * sizeof(T));
    return pointer;
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t size = count * sizeof(T);
    secure_zero(pointer, size);
    if (detail::release_observer != nullptr) detail::release_observer(pointer, size, size);
    detail::deallocate_bulk(pointer, size);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Secret binary data (keys, decrypted bytes).
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A WipingAllocator whose resize() leaves new elements uninitialised, for buffers that are
// overwritten at once (a file read whole): zero-filling them first only costs page faults.
template <class T>
struct UninitialisedWipingAllocator : WipingAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedWipingAllocator<U>;
  };
  UninitialisedWipingAllocator() noexcept = default;
  template <class U>
  UninitialisedWipingAllocator(const UninitialisedWipingAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <class U, class... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }
};

// Secret bytes read straight into place (see UninitialisedWipingAllocator).
using SecretBuffer = std::vector<std::uint8_t, UninitialisedWipingAllocator<std::uint8_t>>;

// Secret text (passwords, decrypted entry fields, cell texts), UTF-8. Appending copies with
// memcpy and grows geometrically, so it also serves as the store of a whole sheet's cells.
// It keeps the mark of the furthest byte it wrote into its buffer and wipes up to there on
// release and reallocation: a large text reserved once to its final size is wiped once, over
// what it holds, whatever room was left over.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) { append(text); }
  SecretString(const SecretString& other) { append(other.view()); }
  SecretString& operator=(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() { release(); }

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  void reserve(std::size_t capacity);
  void append(std::string_view text);
  // Byte by byte is how texts are lower-cased and decoded: no call while there is room.
  void push_back(char c) {
    if (size_ < capacity_) {
      data_[size_++] = c;
      if (size_ > written_) written_ = size_;
    } else {
      append(std::string_view(&c, 1));
    }
  }
  // Zeroes every byte written so far at once; the capacity stays for reuse.
  void clear() noexcept;
  // Keeps the first `size` bytes and zeroes the rest of what was written (no-op when longer).
  void truncate(std::size_t size) noexcept;
  // Replaces the contents, in the room already there when it is enough: what the new text does
  // not overwrite of the old is zeroed.
  void assign(std::string_view text);

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  // The furthest byte written into data_ since it was last zeroed: [written_, capacity_)
  // was never written and holds nothing.
  std::size_t written_ = 0;
  std::size_t capacity_ = 0;
};

// A list of secret texts whose element storage is wiped too.
using SecretList = std::vector<SecretString, WipingAllocator<SecretString>>;

}  // namespace ashvelins
