// Reads generator options from arbitrary bytes: the first byte picks the record, the rest is
// the JSON text. Whatever is read must still give a password or passcode within the limits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fatal.hpp"
#include "core/generator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto options = generator::read_password_options(text);
    if (options && generator::password(*options).size() != options->effective_length()) {
      fatal("password length differs from the effective length");
    }
  } else {
    const auto options = generator::read_passcode_options(text);
    if (options && generator::passcode(*options).empty()) fatal("empty passcode");
  }
  return 0;
}
