#include "base/bulk.hpp"

#include <sanitizer/asan_interface.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/platform.hpp"

namespace ashvelins::detail {
namespace {

// Large blocks lately freed, kept for the next request of the same size: a workbook or a
// vault read again (a refresh, the next unlock) then lands in pages already faulted in, where
// a fresh block has the kernel clear tens of megabytes first, which costs more than reading
// them. Two, for a read's file and the largest array it leaves; only from kept_size on:
// smaller ones come and go as a read grows its arrays, and keeping those would only raise its
// peak. A kept block holds nothing: a wiping allocator zeroes what it frees, and the others
// never hold a secret.

class KeptBlocks {
 public:
  // A kept block of this size, or null.
  void* take(std::size_t size) noexcept {
    const std::lock_guard lock(mutex_);
    for (Block& block : blocks_) {
      if (block.data == nullptr || block.size != size) continue;
      ASAN_UNPOISON_MEMORY_REGION(block.data, size);
      return std::exchange(block.data, nullptr);
    }
    return nullptr;
  }
  // Keeps `data` in place of the block kept longest, which it gives back to be freed.
  void* keep(void* data, std::size_t size) noexcept {
    ASAN_POISON_MEMORY_REGION(data, size);  // a use after the free is still caught
    const std::lock_guard lock(mutex_);
    Block& oldest = blocks_[0].kept_at <= blocks_[1].kept_at ? blocks_[0] : blocks_[1];
    Block& place = blocks_[0].data == nullptr   ? blocks_[0]
                   : blocks_[1].data == nullptr ? blocks_[1]
                                                : oldest;
    void* const before = std::exchange(place.data, data);
    if (before != nullptr) ASAN_UNPOISON_MEMORY_REGION(before, place.size);
    place.size = size;
    place.kept_at = ++kept_;
    return before;
  }

 private:
  struct Block {
    void* data = nullptr;
    std::size_t size = 0;
    std::uint64_t kept_at = 0;
  };
  std::mutex mutex_;
  std::array<Block, 2> blocks_{};
  std::uint64_t kept_ = 0;
};

// Never destroyed: blocks may be freed while the program exits.
KeptBlocks& kept_blocks() {
  static KeptBlocks& blocks = *new KeptBlocks;
  return blocks;
}

void free_huge(void* data) noexcept { ::operator delete (data, std::align_val_t{huge_page_size}); }

}  // namespace

void advise_huge_pages(void* data, std::size_t size) noexcept {
  platform::advise_huge_pages(data, size);
}

void* allocate_bulk(std::size_t size) {
  if (size < huge_page_size) return ::operator new(size);
  if (size >= kept_size) {
    size = whole_huge_pages(size);
    if (void* const kept = kept_blocks().take(size)) return kept;
  }
  void* data = ::operator new (size, std::align_val_t{huge_page_size});
  advise_huge_pages(data, size);
  return data;
}

void deallocate_bulk(void* data, std::size_t size) noexcept {
  if (size < huge_page_size) {
    ::operator delete(data);
  } else if (size >= kept_size) {
    if (void* const before = kept_blocks().keep(data, whole_huge_pages(size))) free_huge(before);
  } else {
    free_huge(data);
  }
}

}  // namespace ashvelins::detail
