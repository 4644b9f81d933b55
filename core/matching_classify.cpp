// Classification of a stored address against a page: the plain-http rule, then ports and
// address kinds, then equal hosts (a leading "www." aside), then registrable domains.

#include <libpsl.h>

#include <algorithm>

#include "core/ascii.hpp"
#include "core/matching.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"

namespace ashvelins::matching {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Addresses that only a local network can reach, where plain http is the norm.
bool is_private_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    const auto address = url::parse_ipv6(host);
    if (!address) return false;
    const url::Ipv6Address loopback{0, 0, 0, 0, 0, 0, 0, 1};
    return *address == loopback || ((*address)[0] & 0xFE00) == 0xFC00;  // ::1, fc00::/7
  }
  const auto address = url::parse_ipv4(host);
  if (!address) return false;
  const auto in = [&](std::uint32_t network, int prefix) {
    return (*address >> (32 - prefix)) == (network >> (32 - prefix));
  };
  return *address == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16);
}

// On a plain-http page only addresses stored with http, or local names and addresses
// stored without a scheme, may match.
bool passes_plain_http_rule(const SiteRule& entry) {
  switch (entry.scheme) {
    case SiteScheme::http:
      return true;
    case SiteScheme::https:
      return false;
    case SiteScheme::unstated:
      break;
  }
  const std::string_view host = entry.host.view();
  if (entry.is_ip) return is_private_address(host);
  return host == "localhost" || ends_with(host, ".local");
}

// Whether the two hosts can be equal once a leading "www." is stripped from either: a cheap
// test that spares the list look-ups of the stripping for most pairs.
bool may_be_same_site(std::string_view a, std::string_view b) {
  const auto without_www = [](std::string_view host) {
    return host.starts_with("www.") ? host.substr(4) : host;
  };
  return a == b || without_www(a) == b || a == without_www(b) || without_www(a) == without_www(b);
}

// Whether `suffix` is `host` or its last labels.
bool is_label_suffix(std::string_view host, std::string_view suffix) {
  return host == suffix ||
         (ends_with(host, suffix) && host[host.size() - suffix.size() - 1] == '.');
}

// Number of whole labels that the two hosts share at their ends.
std::size_t shared_trailing_labels(std::string_view a, std::string_view b) {
  std::size_t labels = 0;
  std::size_t length = 0;
  while (length < a.size() && length < b.size() &&
         a[a.size() - 1 - length] == b[b.size() - 1 - length]) {
    ++length;
    if (a[a.size() - length] == '.') ++labels;
  }
  const bool at_boundary = (length == a.size() || a[a.size() - 1 - length] == '.') &&
                           (length == b.size() || b[b.size() - 1 - length] == '.');
  if (at_boundary && length > 0) ++labels;
  return labels;
}

}  // namespace

std::optional<SecretString> registrable_domain(std::string_view host, bool is_ip) {
  if (is_ip || host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  // libpsl gives nothing for a host with an empty label (".example.com", "www..example.com"),
  // which the URL Standard accepts. No list rule holds an empty label, so the suffix and the
  // label left of it lie after the last one; when that label would be the empty one itself,
  // there is no registrable domain.
  if (const std::size_t last_empty = host.rfind(".."); last_empty != host.npos) {
    host.remove_prefix(last_empty + 2);
  } else if (host.starts_with('.')) {
    host.remove_prefix(1);
  }
  if (host.empty()) return std::nullopt;
  // The list's rules are lower-case.
  const bool lower_ascii = std::all_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !ascii::is_upper(c);
  });
  SecretString lowered = lower_ascii ? SecretString(host) : unicode::to_lower(host);
  const std::size_t length = lowered.size();
  lowered.push_back('\0');
  const char* found = psl_registrable_domain(psl_builtin(), lowered.data());
  if (found == nullptr) return std::nullopt;
  const auto offset = static_cast<std::size_t>(found - lowered.data());
  return SecretString(std::string_view(found, length - offset));
}

std::string_view strip_www(std::string_view host, bool is_ip) {
  if (is_ip || !host.starts_with("www.")) return host;
  const std::string_view rest = host.substr(4);
  return registrable_domain(rest, false) ? rest : host;
}

namespace {

// The classification, with each key of the two hosts asked of `keys` only when a step needs
// it: most pairs are settled before any list look-up.
template <class Keys>
MatchKind classify_with(const PageOrigin& page, const SiteRule& entry, Keys&& keys) {
  if (!page.https && !passes_plain_http_rule(entry)) return MatchKind::none;
  if (page.port != entry.port || page.is_ip != entry.is_ip) return MatchKind::none;

  if (may_be_same_site(page.host, entry.host.view()) &&
      keys.entry_same_site() == keys.page_same_site()) {
    return MatchKind::exact;
  }

  // Equal registrable domains share at least two trailing labels; most hosts do not, and
  // need no list look-up.
  if (page.is_ip || shared_trailing_labels(page.host, entry.host.view()) < 2) {
    return MatchKind::none;
  }
  const std::optional<std::string_view> page_domain = keys.page_domain();
  if (!page_domain || !is_label_suffix(entry.host.view(), *page_domain)) return MatchKind::none;
  const std::optional<std::string_view> entry_domain = keys.entry_domain();
  if (!entry_domain || *page_domain != *entry_domain) return MatchKind::none;
  return keys.entry_same_site() == *entry_domain ? MatchKind::exact : MatchKind::related;
}

// Works each key out when asked. Neither host is an IP address by the time a domain is asked
// for.
struct KeysWorkedOut {
  const PageOrigin& page;
  const SiteRule& entry;
  std::optional<SecretString> page_domain_text;
  std::optional<SecretString> entry_domain_text;

  std::string_view page_same_site() const { return strip_www(page.host, page.is_ip); }
  std::string_view entry_same_site() const { return strip_www(entry.host.view(), entry.is_ip); }
  std::optional<std::string_view> page_domain() {
    page_domain_text = registrable_domain(page.host, false);
    return page_domain_text ? std::optional(page_domain_text->view()) : std::nullopt;
  }
  std::optional<std::string_view> entry_domain() {
    entry_domain_text = registrable_domain(entry.host.view(), false);
    return entry_domain_text ? std::optional(entry_domain_text->view()) : std::nullopt;
  }
};

struct KeysGiven {
  const HostKeys& page;
  const HostKeys& entry;

  std::string_view page_same_site() const { return page.same_site; }
  std::string_view entry_same_site() const { return entry.same_site; }
  std::optional<std::string_view> page_domain() const { return page.domain; }
  std::optional<std::string_view> entry_domain() const { return entry.domain; }
};

}  // namespace

MatchKind classify(const PageOrigin& page, const SiteRule& entry) {
  return classify_with(page, entry, KeysWorkedOut{page, entry, {}, {}});
}

HostKeys host_keys(std::string_view host, bool is_ip, std::optional<SecretString>& domain_text) {
  domain_text = registrable_domain(host, is_ip);
  return {strip_www(host, is_ip), domain_text ? std::optional(domain_text->view()) : std::nullopt};
}

MatchKind classify(const PageOrigin& page, const HostKeys& page_keys, const SiteRule& entry,
                   const HostKeys& entry_keys) {
  return classify_with(page, entry, KeysGiven{page_keys, entry_keys});
}

}  // namespace ashvelins::matching
