// The page-origin check of requests. The site matcher owns the rule; until it is part of the
// build, a check of the canonical ASCII form stands in. It is stricter than the matcher (only
// letters, digits, "-" and "_" in a domain), except that it takes "xn--" labels on trust: the
// application's handler parses every origin again with the matcher before it uses one.

#if __has_include("core/matching.hpp")

#include "core/matching.hpp"
#include "core/protocol_internal.hpp"

namespace ashvelins::protocol {

bool is_page_origin(std::string_view text) {
  return static_cast<bool>(matching::parse_page_origin(std::string(text)));
}

}  // namespace ashvelins::protocol

#else

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "core/protocol_internal.hpp"

namespace ashvelins::protocol {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A decimal number without a leading zero (except 0 itself) that fits in `max`.
std::optional<unsigned> canonical_number(std::string_view text, unsigned max) noexcept {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0') || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max) return std::nullopt;
  return value;
}

bool is_canonical_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const auto dot = host.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return false;
    if (!canonical_number(host.substr(0, dot), 255)) return false;
    host = last ? std::string_view{} : host.substr(dot + 1);
  }
  return true;
}

// The serialization of URLs: lower-case hexadecimal pieces, the first longest run of two or
// more zero pieces written as "::".
bool is_canonical_ipv6(std::string_view host) {
  std::array<std::uint8_t, 16> address{};
  if (::inet_pton(AF_INET6, std::string(host).c_str(), address.data()) != 1) return false;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    pieces[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
  }
  std::size_t run_start = pieces.size();
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < pieces.size();) {
    std::size_t end = i;
    while (end < pieces.size() && pieces[end] == 0) ++end;
    if (end - i > run_length) {
      run_start = i;
      run_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string serialized;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == run_start) {
      serialized += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    std::array<char, 4> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), pieces[i], 16).ptr;
    serialized.append(digits.data(), end);
    if (i + 1 < pieces.size()) serialized += ':';
  }
  return serialized == host;
}

bool is_domain_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
}

// Lower-case ASCII labels; trailing dots stay (the origin keeps them), empty labels elsewhere
// do not. A host whose last label is a number is an IPv4 address and must be written as one.
bool is_canonical_host(std::string_view host) {
  if (host.starts_with('[')) {
    return host.size() > 2 && host.ends_with(']') &&
           is_canonical_ipv6(host.substr(1, host.size() - 2));
  }
  const auto name_end = host.find_last_not_of('.');
  if (name_end == std::string_view::npos) return false;
  const auto name = host.substr(0, name_end + 1);
  const auto last_label = name.substr(name.rfind('.') + 1);
  if (all_digits(last_label) || last_label.starts_with("0x")) {
    return name.size() == host.size() && is_canonical_ipv4(host);
  }
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (i == label_start) return false;
      label_start = i + 1;
    } else if (!is_domain_character(name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_page_origin(std::string_view text) {
  bool https = false;
  if (text.starts_with("https://")) {
    https = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return false;
  }
  const auto end = text.find_last_not_of('/');
  if (end == std::string_view::npos) return false;
  text = text.substr(0, end + 1);

  const auto bracket = text.rfind(']');
  const auto colon = text.find(':', bracket == std::string_view::npos ? 0 : bracket);
  const auto host = text.substr(0, colon);
  if (!is_canonical_host(host)) return false;
  if (colon == std::string_view::npos) return true;
  const auto port = canonical_number(text.substr(colon + 1), 65535);
  return port && *port != (https ? 443u : 80u);
}

}  // namespace ashvelins::protocol

#endif
