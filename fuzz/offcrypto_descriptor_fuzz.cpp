// Any text as the XML descriptor of agile encryption, and its parameter checks.

#include <cstddef>
#include <cstdint>

#include "core/offcrypto_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  const auto info = offcrypto::parse_encryption_info(as_text(ByteView(data, size)));
  if (!info) return 0;
  (void)offcrypto::check_params(info->key_data);
  if (info->password_encryptor) (void)offcrypto::check_params(info->password_encryptor->params);
  return 0;
}
