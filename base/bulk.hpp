#pragma once

// Storage for buffers that may fill megabytes (a sheet's cells, a review's lines, a vault's
// texts): on huge pages, so that filling one costs a page fault per 2 MiB rather than per
// 4 KiB. A page fault costs more than the filling it waits for.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace ashvelins {

namespace detail {
// Asks the kernel for huge pages over the whole pages of a large buffer that is about to be
// filled.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// From a huge page (2 MiB) on, a buffer starts on a huge page and asks for huge pages over all
// of it; below that it comes from the heap. From 16 MiB on, the two blocks last freed are
// kept, empty, for the next requests of their sizes. Freed with the same size.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;
inline constexpr std::size_t kept_size = std::size_t{16} << 20;  // kept when freed from here on
[[nodiscard]] void* allocate_bulk(std::size_t size);
void deallocate_bulk(void* data, std::size_t size) noexcept;
}  // namespace detail

// The room to reserve for an array of `bytes` that is filled at once (a review's lines and
// keys): from half a huge page on, whole huge pages, so that none of it is faulted in 4 KiB at
// a time. A huge page is held whole once touched, so what fills slowly or lasts long (a
// sheet's cells) takes its own size.
[[nodiscard]] constexpr std::size_t whole_huge_pages(std::size_t bytes) noexcept {
  if (bytes < detail::huge_page_size / 2) return bytes;
  return (bytes + detail::huge_page_size - 1) / detail::huge_page_size * detail::huge_page_size;
}
// The room to reserve for a buffer of megabytes made afresh again and again (the login list's
// answer): from a quarter of the kept size on, that size at least, so that the next buffer
// lands in the pages this one faulted in rather than in fresh ones. Room never touched costs
// only address space.
[[nodiscard]] constexpr std::size_t reused_room(std::size_t bytes) noexcept {
  const std::size_t room = whole_huge_pages(bytes);
  if (bytes < detail::kept_size / 4 || room >= detail::kept_size) return room;
  return detail::kept_size;
}
// The number of `T` that whole_huge_pages gives room for: `count` at least.
template <class T>
[[nodiscard]] constexpr std::size_t whole_huge_pages_of(std::size_t count) noexcept {
  return whole_huge_pages(count * sizeof(T)) / sizeof(T);
}

// An allocator through allocate_bulk, for arrays that grow with a file or a vault and hold
// nothing secret.
template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_bulk(count * sizeof(T)));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    detail::deallocate_bulk(pointer, count * sizeof(T));
  }
  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};
template <class T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

}  // namespace ashvelins
