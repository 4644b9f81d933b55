// Any bytes: classification never fails, crashes or reads beyond its limits.

#include <cstddef>
#include <cstdint>

#include "core/offcrypto.hpp"
#include "libgsf_leaks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  (void)offcrypto::classify(ByteView(data, size));
  return 0;
}
