#include "core/secret.hpp"

#include <sodium.h>
#include <sys/mman.h>

#include <cstdint>

namespace ashvelins {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

namespace detail {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
  // Only a hint: without huge pages the buffer works the same.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace detail

}  // namespace ashvelins
