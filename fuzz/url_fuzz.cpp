// The URL parser on arbitrary bytes: no crash, no sanitizer report, and whatever parses
// serialises to an origin that parses again to the same origin.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = url::parse(input);
  if (!parsed) return 0;
  const SecretString origin = url::origin_ascii(*parsed);
  const auto again = url::parse(origin.view());
  if (!again || url::origin_ascii(*again).view() != origin.view() ||
      again->host.kind != parsed->host.kind) {
    std::abort();
  }
  return 0;
}
