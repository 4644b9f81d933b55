// Reads the settings file from arbitrary bytes. Whatever is read must be written in the file
// form and read back unchanged; nothing may crash on the way.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fatal.hpp"
#include "desktop/app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = desktop::parse_settings(text);
  if (settings) {
    const auto again = desktop::parse_settings(desktop::to_file_text(*settings));
    if (!again || *again != *settings) fatal("written settings do not read back the same");
  }
  return 0;
}
