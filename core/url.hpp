#pragma once

// The part of the WHATWG URL Standard that site matching needs: absolute http and https URLs
// without a base, their user information (only whether there is any), the host parser
// (percent-decoding, domain to ASCII by UTS #46, IPv4 in all its number forms, IPv6), the
// port, and the origin's ASCII serialization. Any other scheme fails to parse: nothing here
// needs to know more about it than that it is not http or https.
//
// Every text may come from a stored login, so every copy lives in a wiping buffer; the user
// information is never copied at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/secret.hpp"

namespace ashvelins::url {

enum class Scheme : std::uint8_t { http, https };

enum class HostKind : std::uint8_t { domain, ipv4, ipv6 };

struct Host {
  HostKind kind = HostKind::domain;
  // A domain in ASCII form (lower-case, "xn--" labels, dots as written); an IPv4 address in
  // dotted decimal; an IPv6 address in its compressed form without brackets.
  SecretString text;
};

struct Url {
  Scheme scheme = Scheme::https;
  bool has_credentials = false;  // a non-empty username or password was written
  Host host;
  std::optional<std::uint16_t> port;  // absent when not written or the scheme's default
};

using Ipv6Address = std::array<std::uint16_t, 8>;

// The basic URL parser without a base, for http and https. The path, query and fragment
// can never make such a URL fail and nothing needs them, so they are read past, not kept.
[[nodiscard]] std::optional<Url> parse(std::string_view input);

// The host parser for a special scheme ("[...]" for IPv6).
[[nodiscard]] std::optional<Host> parse_host(std::string_view input);

// Domain to ASCII with beStrict false, including the forbidden domain code point check.
[[nodiscard]] std::optional<SecretString> domain_to_ascii(std::string_view domain);

// Domain to Unicode (the same UTS #46 options); nothing when the conversion reports an error.
[[nodiscard]] std::optional<SecretString> domain_to_unicode(std::string_view domain);

// The IPv4 parser (decimal, octal and hexadecimal parts; one to four of them).
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);

// The IPv6 parser, for the text between the brackets.
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);

// The host serializer: IPv6 in brackets, everything else as stored.
[[nodiscard]] SecretString serialize_host(const Host& host);

// Scheme, "://", host and, when the URL has one, ":" and the port.
[[nodiscard]] SecretString origin_ascii(const Url& url);

}  // namespace ashvelins::url
