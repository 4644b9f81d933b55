// Any bytes, decrypted with a fixed password (the seeds' own, so that mutations reach the
// integrity check and the package).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/offcrypto_internal.hpp"
#include "libgsf_leaks.hpp"

namespace {

using namespace ashvelins;

// The product accepts spin counts up to ten million (seconds of hashing each); the fuzzer
// skips inputs that ask for more than this, so that every run stays fast.
constexpr std::uint32_t max_fuzz_spin_count = 1000;

bool too_costly(ByteView bytes) {
  const auto file = offcrypto::CompoundFile::open(bytes);
  if (!file) return false;
  const auto info =
      offcrypto::read_stream(*file, "/EncryptionInfo", offcrypto::encryption_info_limit);
  if (!info || info->size() < 8) return false;
  std::string_view text = as_text(ByteView(*info).subspan(8));
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto parsed = offcrypto::parse_encryption_info(text);
  return parsed && parsed->password_encryptor &&
         parsed->password_encryptor->spin_count > max_fuzz_spin_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (too_costly(bytes)) return 0;
  (void)offcrypto::decrypt_agile(bytes, "Password1234_");
  return 0;
}
