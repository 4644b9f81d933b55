// Parsing of page origins and stored web addresses into matching hosts, and the Unicode form
// of a host for display.

#include "core/matching.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace ashvelins::matching {
namespace {

constexpr std::size_t max_address_bytes = 2048;

struct HostText {
  SecretString text;
  bool is_ip = false;
};

// The URL's host as matching compares it: a domain without trailing dots, lower-case; an IP
// address in its textual form. Nothing for a domain of dots only.
std::optional<HostText> host_text(url::Url&& parsed) {
  SecretString& text = parsed.host.text;
  if (parsed.host.kind != url::HostKind::domain) return HostText{std::move(text), true};
  std::string_view domain = text.view();
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return std::nullopt;
  const bool lower_case = std::none_of(domain.begin(), domain.end(), ascii::is_upper);
  if (lower_case && domain.size() == text.size()) return HostText{std::move(text), false};
  HostText host;
  host.text.reserve(domain.size());
  for (const char c : domain) {
    host.text.push_back(ascii::lower(c));
  }
  return host;
}

SiteScheme scheme_kind(const url::Url& parsed) {
  return parsed.scheme == url::Scheme::http ? SiteScheme::http : SiteScheme::https;
}

// The code points of `text`, each ill-formed sequence as -1.
template <class Visit>
bool any_code_point(std::string_view text, Visit&& visit) {
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, at);
    at += decoded.length;
    if (visit(decoded.well_formed ? static_cast<std::int32_t>(decoded.code_point) : -1)) {
      return true;
    }
  }
  return false;
}

bool is_white_space(std::int32_t c) {
  return c >= 0 && unicode::is_white_space(static_cast<char32_t>(c));
}

// True when any code point is White_Space or a C0 or C1 control. Ill-formed UTF-8 counts too.
bool has_space_or_control(std::string_view text) {
  return any_code_point(text, [](std::int32_t c) {
    return c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c);
  });
}

bool has_white_space(std::string_view text) {
  return any_code_point(text, [](std::int32_t c) { return is_white_space(c); });
}

}  // namespace

std::optional<PageOrigin> parse_page_origin(std::string_view text) {
  if (text.size() > max_address_bytes || has_space_or_control(text)) return std::nullopt;
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  // Only the canonical form is accepted, so that the origin the extension names is exactly
  // the one compared.
  std::string_view bare = text;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  if (url::origin_ascii(*parsed).view() != bare || parsed->has_credentials) return std::nullopt;
  const auto port = parsed->port;
  const bool https = parsed->scheme == url::Scheme::https;
  auto host = host_text(std::move(*parsed));
  if (!host) return std::nullopt;
  return PageOrigin{std::string(host->text.view()), port, https, host->is_ip};
}

std::optional<SiteRule> parse_entry_website(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.size() > max_address_bytes) return std::nullopt;
  std::optional<url::Url> parsed;
  SiteScheme scheme = SiteScheme::unstated;
  if (trimmed.find("://") != std::string_view::npos) {
    parsed = url::parse(trimmed);
    if (!parsed) return std::nullopt;
    scheme = scheme_kind(*parsed);
  } else {
    // Without a scheme the host part must be a plain host: no user information, no blanks
    // (which the URL parser would drop or refuse elsewhere).
    const std::string_view host_part = trimmed.substr(0, trimmed.find('/'));
    if (host_part.empty() || host_part.find('@') != std::string_view::npos ||
        has_white_space(host_part)) {
      return std::nullopt;
    }
    SecretString with_scheme("https://");
    with_scheme.append(trimmed);
    parsed = url::parse(with_scheme.view());
    if (!parsed) return std::nullopt;
  }
  const auto port = parsed->port;
  auto host = host_text(std::move(*parsed));
  if (!host) return std::nullopt;
  // A single label other than localhost is a name only the local network knows, never a
  // site of its own.
  if (!host->is_ip && host->text.view().find('.') == std::string_view::npos &&
      host->text.view() != "localhost") {
    return std::nullopt;
  }
  return SiteRule{std::move(host->text), port, host->is_ip, scheme};
}

SecretString to_unicode(std::string_view host) {
  auto unicode = url::domain_to_unicode(host);
  return unicode ? std::move(*unicode) : SecretString(host);
}

SecretString SiteRule::host_unicode() const { return to_unicode(host.view()); }

}  // namespace ashvelins::matching
