// Page origins and stored addresses from arbitrary bytes. Besides staying free of crashes
// and sanitizer reports, every origin that parses must classify as exact against itself
// read back as a stored address (a page never fails to match its own login), the
// classification's short cuts must agree with its plain definition below, and classifying
// with both hosts' keys worked out beforehand must agree with classifying from scratch.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/matching.hpp"

namespace {

using namespace ashvelins;

// Host comparison without any short cut: equal hosts once "www." is stripped, else equal
// registrable domains, exact when the entry is that domain itself.
matching::MatchKind compare_hosts(const matching::PageOrigin& page,
                                  const matching::SiteRule& entry) {
  const std::string_view entry_site = matching::strip_www(entry.host.view(), entry.is_ip);
  if (entry_site == matching::strip_www(page.host, page.is_ip)) return matching::MatchKind::exact;
  const auto page_domain = matching::registrable_domain(page.host, page.is_ip);
  const auto entry_domain = matching::registrable_domain(entry.host.view(), entry.is_ip);
  if (!page_domain || !entry_domain || page_domain->view() != entry_domain->view()) {
    return matching::MatchKind::none;
  }
  return entry_site == entry_domain->view() ? matching::MatchKind::exact
                                            : matching::MatchKind::related;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  if (page && entry) {
    std::optional<SecretString> page_domain;
    std::optional<SecretString> entry_domain;
    const auto page_keys = matching::host_keys(page->host, page->is_ip, page_domain);
    const auto entry_keys = matching::host_keys(entry->host.view(), entry->is_ip, entry_domain);
    if (matching::classify(*page, *entry) !=
        matching::classify(*page, page_keys, *entry, entry_keys)) {
      std::abort();
    }
    if (page->is_ip == entry->is_ip) {
      // On https with equal ports only the host comparison decides.
      matching::PageOrigin https_page = *page;
      https_page.https = true;
      https_page.port = entry->port;
      if (matching::classify(https_page, *entry) != compare_hosts(https_page, *entry)) {
        std::abort();
      }
    }
  }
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
