// Page origins and stored addresses from arbitrary bytes. Besides staying free of crashes
// and sanitizer reports, every origin that parses must classify as exact against itself
// read back as a stored address: a page never fails to match its own login.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/matching.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The first line is read as a page origin, the rest as a stored address; each is also
  // read as the other kind.
  const std::size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const auto page = matching::parse_page_origin(first);
  const auto entry = matching::parse_entry_website(rest);
  const auto first_as_entry = matching::parse_entry_website(first);
  if (page && entry) (void)matching::classify(*page, *entry);
  if (entry) {
    (void)entry->host_unicode();
    (void)matching::registrable_domain(entry->host.view(), entry->is_ip);
  }
  if (page && first_as_entry &&
      matching::classify(*page, *first_as_entry) != matching::MatchKind::exact) {
    std::abort();
  }
  if (const auto rest_page = matching::parse_page_origin(rest)) {
    const auto rest_entry = matching::parse_entry_website(rest);
    if (rest_entry && matching::classify(*rest_page, *rest_entry) != matching::MatchKind::exact) {
      std::abort();
    }
  }
  return 0;
}
