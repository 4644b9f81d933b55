#pragma once

// Site matching: whether a login's stored web address belongs to the page on which the
// browser extension asks for logins. A wrong "exact" offers a login to the wrong site, so
// every step errs towards "none".
//
// Pure functions: no state, no input or output; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace ashvelins::matching {

// A page origin sent by the extension, after parsing.
struct PageOrigin {
  // ASCII form: a lower-case domain with "xn--" labels and no trailing dot, an IPv4 address
  // in dotted decimal, or an IPv6 address in compressed form without brackets.
  std::string host;
  std::optional<std::uint16_t> port;  // only when not the scheme's default
  bool https = false;
  bool is_ip = false;
};

// How a stored web address names its scheme.
enum class SiteScheme : std::uint8_t { http = 0, https = 1, unstated = 2 };

// One stored web address, after parsing. Its host is login data, so it wipes.
struct SiteRule {
  SecretString host;                  // as in PageOrigin
  std::optional<std::uint16_t> port;  // as in PageOrigin
  bool is_ip = false;
  SiteScheme scheme = SiteScheme::unstated;  // unstated is read as https

  // The host in Unicode form, for display.
  [[nodiscard]] SecretString host_unicode() const;
};

enum class MatchKind : std::uint8_t { exact = 0, related = 1, none = 2 };

// Accepts only an origin in canonical form ("https://example.com", trailing "/" allowed);
// nothing for anything else.
[[nodiscard]] std::optional<PageOrigin> parse_page_origin(std::string_view text);

// Reads a stored address with or without a scheme ("example.com/login", "http://..."), or
// gives nothing when it names no usable http or https site.
[[nodiscard]] std::optional<SiteRule> parse_entry_website(std::string_view text);

// How the stored address relates to the page: the page always comes first.
[[nodiscard]] MatchKind classify(const PageOrigin& page, const SiteRule& entry);

// What classify works out about one host: for a host that is classified many times (a page
// against every stored address, or a stored address kept parsed), worked out once.
struct HostKeys {
  std::string_view same_site;              // strip_www of the host
  std::optional<std::string_view> domain;  // registrable_domain of the host
};

// The keys of a host; `domain_text` keeps the registrable domain that the keys view.
[[nodiscard]] HostKeys host_keys(std::string_view host, bool is_ip,
                                 std::optional<SecretString>& domain_text);

// The same as classify, given the keys of both hosts.
[[nodiscard]] MatchKind classify(const PageOrigin& page, const HostKeys& page_keys,
                                 const SiteRule& entry, const HostKeys& entry_keys);

// The host without a leading "www." when what is left has a registrable domain; otherwise
// the host itself. A view into `host`.
[[nodiscard]] std::string_view strip_www(std::string_view host, bool is_ip);

// The public suffix (built-in Public Suffix List, unlisted top-level labels being suffixes)
// plus one label; nothing for an IP address or a host that is itself a public suffix.
[[nodiscard]] std::optional<SecretString> registrable_domain(std::string_view host, bool is_ip);

// The host in Unicode form (UTS #46 ToUnicode); the host unchanged if that reports an error.
[[nodiscard]] SecretString to_unicode(std::string_view host);

}  // namespace ashvelins::matching
