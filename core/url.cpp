// The basic URL parser's road for an absolute http or https URL without a base: scheme,
// authority (user information, host, port). The states after the port (path, query,
// fragment) only ever report validation errors for a special URL, so parsing stops there.

#include "core/url.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace ashvelins::url {
namespace {

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_code_point(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  return ascii::equal_ignoring_case(text, lower);
}

// Ends the authority of a special URL.
bool is_authority_end(char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

// The input as the parser reads it: without leading and trailing C0 controls and spaces and
// without any tab or newline. A view into the input, or into `storage` when tabs or newlines
// had to go.
std::string_view clean_input(std::string_view input, SecretString& storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  const auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  if (std::none_of(input.begin(), input.end(), is_tab_or_newline)) return input;
  storage.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) storage.push_back(c);
  }
  return storage.view();
}

std::optional<Scheme> read_scheme(std::string_view text, std::size_t& at) {
  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < text.size() && is_scheme_code_point(text[end])) ++end;
  // Without a ":" the text is relative, and there is no base to resolve it against.
  if (end == text.size() || text[end] != ':') return std::nullopt;
  const std::string_view name = text.substr(0, end);
  at = end + 1;
  if (equals_ascii_case_insensitive(name, "http")) return Scheme::http;
  if (equals_ascii_case_insensitive(name, "https")) return Scheme::https;
  return std::nullopt;
}

// The user information as the authority state collects it: every "@" but the last becomes
// part of it, and the first ":" separates the username from the password.
bool writes_credentials(std::string_view userinfo) {
  return userinfo.find('@') != std::string_view::npos || (!userinfo.empty() && userinfo != ":");
}

using Port = std::optional<std::uint16_t>;

// The port state over everything between the host's ":" and the end of the authority:
// nothing when that is not a port; else the port, absent when the text is empty or names
// the scheme's default.
std::optional<Port> read_port(std::string_view text, Scheme scheme) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  const std::uint32_t default_port = scheme == Scheme::http ? 80 : 443;
  if (text.empty() || value == default_port) return Port();
  return Port(static_cast<std::uint16_t>(value));
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  if (!utf8::is_valid(input)) return std::nullopt;
  SecretString storage;
  const std::string_view text = clean_input(input, storage);

  std::size_t at = 0;
  const auto scheme = read_scheme(text, at);
  if (!scheme) return std::nullopt;
  Url url;
  url.scheme = *scheme;

  // Special authority (ignore) slashes: any run of "/" and "\" before the authority.
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;

  std::size_t end = at;
  while (end < text.size() && !is_authority_end(text[end])) ++end;
  std::string_view authority = text.substr(at, end - at);
  const std::size_t last_at = authority.rfind('@');
  if (last_at != std::string_view::npos) {
    url.has_credentials = writes_credentials(authority.substr(0, last_at));
    authority.remove_prefix(last_at + 1);
  }

  // Host state: a ":" outside brackets starts the port.
  std::size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    const auto port = read_port(authority.substr(colon + 1), url.scheme);
    if (!port) return std::nullopt;
    url.port = *port;
  }
  return url;
}

SecretString origin_ascii(const Url& url) {
  SecretString origin(url.scheme == Scheme::http ? "http://" : "https://");
  origin.append(serialize_host(url.host).view());
  if (url.port) {
    origin.push_back(':');
    const std::string digits = std::to_string(*url.port);
    origin.append(digits);
  }
  return origin;
}

}  // namespace ashvelins::url
