/*
 * Replaces the global operator new and delete so that each block carries its requested size just
 * before it, letting delete search exactly the bytes the caller owned. The search runs only
 * between start() and stop(), and every block found holding any watched secret adds one to the
 * count. Secrets are meant to be registered with watch() before start(). The secrets, the on/off
 * switch and the count are plain file-level variables shared by all the operators.
 */
#include "test_support/released_blocks.hpp"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.hpp"

// The replacement operators below allocate with malloc and release with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// The size word sits at the front of this header, so a 40-byte request mallocs 56 bytes and hands
// out base + 16.
constexpr std::size_t header_size = 16;  // keeps the blocks 16-byte aligned

struct Secret {
  std::array<unsigned char, 64> bytes{};
  std::size_t size = 0;
};
std::array<Secret, 8> secrets;
std::size_t secret_count = 0;
bool checking = false;
int blocks_with_secrets = 0;

// A block counts once however many secrets it holds, because the first match returns.
void check_released(const void* block, std::size_t size) {
  if (!checking) return;
  for (std::size_t i = 0; i < secret_count; ++i) {
    if (::memmem(block, size, secrets[i].bytes.data(), secrets[i].size) != nullptr) {
      ++blocks_with_secrets;
      return;
    }
  }
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  auto* base = static_cast<unsigned char*>(std::malloc(size + header_size));
  if (base == nullptr) return nullptr;
  // Stored because plain delete receives no size, and the sized delete's argument is ignored in
  // favour of this copy.
  std::memcpy(base, &size, sizeof size);
  return base + header_size;
}

void* operator new(std::size_t size) {
  void* block = operator new(size, std::nothrow);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // The block must come from the unaligned operator new above, since its size is read from 16
  // bytes before it.
  unsigned char* base = static_cast<unsigned char*>(block) - header_size;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  // Searched before free, while the bytes are still the caller's.
  check_released(block, size);
  std::free(base);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

// Over-aligned blocks (large wiping buffers start on a huge page): the size is kept in the
// alignment's worth of room before the block.
void* operator new(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // Making the header at least the alignment keeps base + header aligned; with alignment 64 it
  // allocates 64 + size, writes the size at base + 48 and returns base + 64.
  const std::size_t header = std::max(align, header_size);
  void* allocated = nullptr;
  if (::posix_memalign(&allocated, header, header + size) != 0) throw std::bad_alloc();
  auto* base = static_cast<unsigned char*>(allocated);
  std::memcpy(base + header - header_size, &size, sizeof size);
  return base + header;
}

void operator delete(void* block, std::align_val_t alignment) noexcept {
  if (block == nullptr) return;
  // The header is recomputed from the alignment, so this delete needs the same alignment the block
  // was allocated with.
  const std::size_t header = std::max(static_cast<std::size_t>(alignment), header_size);
  unsigned char* base = static_cast<unsigned char*>(block) - header;
  std::size_t size = 0;
  std::memcpy(&size, base + header - header_size, sizeof size);
  check_released(block, size);
  std::free(base);
}

void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  operator delete(block, alignment);
}

namespace ashvelins::testing::released_blocks {

void watch(std::string_view secret) {
  for (std::size_t i = 0; i < secret_count; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(secrets[i].bytes.data()), secrets[i].size) ==
        secret) {
      return;  // each test may watch what another test of its program watches already
    }
  }
  // Past 8 secrets or 64 bytes the program stops, rather than leaving a secret unwatched.
  if (secret_count == secrets.size() || secret.size() > Secret{}.bytes.size()) {
    ashvelins::fatal("released_blocks::watch: too many or too long secrets");
  }
  Secret& kept = secrets[secret_count++];
  kept.size = secret.size();
  std::memcpy(kept.bytes.data(), secret.data(), secret.size());
}

void start() {
  // Zeroed here so each check reports only the blocks released during it.
  blocks_with_secrets = 0;
  checking = true;
}

int stop() {
  checking = false;
  return blocks_with_secrets;
}

}  // namespace ashvelins::testing::released_blocks
