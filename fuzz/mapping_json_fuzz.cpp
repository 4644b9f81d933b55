// Reads a column matching from arbitrary bytes (as the settings file or a command argument
// would hold it). Whatever is read must be written back and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fatal.hpp"
#include "core/mapping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mapping = mapping::read_sheet_mapping(text);
  if (mapping) {
    const auto again = mapping::read_sheet_mapping(mapping::to_json(*mapping));
    // The reader accepts only well-formed UTF-8, so the texts come back byte for byte.
    if (!again || *again != *mapping) fatal("a written matching does not read back the same");
    (void)mapping::validate_mapping(*again);
  }
  (void)mapping::read_column_mapping(text);
  return 0;
}
