#include "core/secret.hpp"

#include <sodium.h>

namespace ashvelins {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace ashvelins
