#include "base/bulk.hpp"

#include "base/platform.hpp"

namespace ashvelins::detail {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  platform::advise_huge_pages(data, size);
}

void* allocate_bulk(std::size_t size) {
  if (size < huge_page_size) return ::operator new(size);
  void* data = ::operator new (size, std::align_val_t{huge_page_size});
  advise_huge_pages(data, size);
  return data;
}

void deallocate_bulk(void* data, std::size_t size) noexcept {
  if (size < huge_page_size) {
    ::operator delete(data);
  } else {
    ::operator delete (data, std::align_val_t{huge_page_size});
  }
}

}  // namespace ashvelins::detail
