// The self-update component's parsers of what the update server sends: the first byte picks
// the parser, the rest is its input. No crash, no sanitizer report; a parsed manifest's
// version parses as a semantic version, and versions order consistently.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins::update;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto manifest = parse_manifest(input, "linux-x86_64");
      if (manifest && !parse_version(manifest->version)) std::abort();
      break;
    }
    case 1: {
      const auto signature = parse_signature(input);
      if (signature) static_cast<void>(check_signed_version(*signature, "0.2.0", true));
      break;
    }
    case 2:
      static_cast<void>(parse_public_key(input));
      break;
    default: {
      // Two versions separated by a space: comparing them either way round must agree.
      const std::size_t space = input.find(' ');
      const auto a = parse_version(input.substr(0, space));
      if (!a) break;
      if (compare(*a, *a) != std::strong_ordering::equal) std::abort();
      if (space == std::string_view::npos) break;
      const auto b = parse_version(input.substr(space + 1));
      if (b && compare(*a, *b) != (0 <=> compare(*b, *a))) std::abort();
      break;
    }
  }
  return 0;
}
