// The host parser of the URL Standard for special schemes: IPv6 in brackets, otherwise a
// percent-decoded domain taken to ASCII by UTS #46, which becomes an IPv4 address when its
// last label is a number.

#include <algorithm>

#include "core/hex.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace ashvelins::url {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the digit's value in base 16, or -1; callers compare it against their radix, so one
// function serves decimal, octal and hexadecimal parts.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The labels of `text`, split on every "." (empty labels included).
template <class Visit>
void for_each_label(std::string_view text, Visit&& visit) {
  // Always visits at least once: "" yields one empty label, "a..b" yields "a", "", "b", and "a."
  // ends with an empty label.
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    visit(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

// The IPv4 number parser; values past 2^32 saturate, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A "0x" or "0X" prefix selects base 16, and a leading "0" on a part of two or more characters
  // selects base 8; "0x" alone leaves nothing to read and yields 0, and "0" alone stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Clamping at 2^40 keeps the next step in range, since 2^40 * 16 + 15 fits in 64 bits, and a
    // clamped value still exceeds every limit parse_ipv4 checks.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), 1ULL << 40);
  }
  return value;
}

// Decides whether the host goes to the IPv4 parser. One trailing dot is dropped unless the input
// is only ".", and then the last label counts when it is all digits or parses as an IPv4 number.
// "a.b" does not count, because 'b' is 11 and not a decimal digit, while "a.0x1f" does.
bool ends_in_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

SecretString serialize_ipv4(std::uint32_t address) {
  SecretString text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xFF;
    if (octet >= 100) text.push_back(static_cast<char>('0' + octet / 100));
    if (octet >= 10) text.push_back(static_cast<char>('0' + octet / 10 % 10));
    text.push_back(static_cast<char>('0' + octet % 10));
    if (shift != 0) text.push_back('.');
  }
  return text;
}

SecretString serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t compress = address.size();
  // A run must beat this length to be compressed, so a single zero piece is never written as "::".
  // The strict comparison keeps the first of equally long runs, and compress stays 8 when there is
  // no such run.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    std::size_t run = 0;
    while (i + run < address.size() && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  SecretString text;
  // Set after the "::" marker so that the rest of the zero run is skipped; it clears at the first
  // nonzero piece.
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (i == compress) {
      // The piece before the run has already written its ":", so both colons are needed only at
      // index 0; a run that reaches the end leaves text such as "1::".
      text.append(i == 0 ? "::" : ":");
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (static_cast<unsigned>(address[i]) >> shift) & 0xFU;
      // Leading zero nibbles are dropped, but the last nibble is always written, so a zero piece
      // outside the run prints "0".
      if (leading && nibble == 0 && shift != 0) continue;
      leading = false;
      text.push_back(hex::digit(nibble));
    }
    if (i != address.size() - 1) text.push_back(':');
  }
  return text;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is allowed, except for the text "." itself.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  bool failed = false;
  for_each_label(input, [&](std::string_view part) {
    // A fifth part fails, as does any part after a failure; an empty part, as in "1..2", fails in
    // the number parser.
    if (failed || count == numbers.size()) {
      failed = true;
      return;
    }
    const auto number = parse_ipv4_number(part);
    if (!number) {
      failed = true;
      return;
    }
    numbers[count++] = *number;
  });
  if (failed) return std::nullopt;
  // count is at least one here, because the visitor runs at least once and stores every part that
  // did not fail.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (1ULL << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  const auto at_end = [&] { return at >= input.size(); };
  // A leading colon is allowed only as "::". The zero piece it stands for is counted at once, so
  // piece and compress both become 1.
  if (!at_end() && input[at] == ':') {
    if (input.size() < 2 || input[1] != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == address.size()) return std::nullopt;
    // A colon at the start of a piece is the second colon of "::", and only one compression is
    // allowed.
    if (input[at] == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth digit is neither ":" nor "." and fails below.
    while (length < 4 && !at_end() && hex_value(input[at]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[at]));
      ++at;
      ++length;
    }
    if (!at_end() && input[at] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read are the first IPv4 number, so reading restarts at them in decimal.
      // The address needs two free pieces, hence the limit of 6.
      at -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        if (numbers_seen > 0) {
          if (input[at] != '.' || numbers_seen >= 4) return std::nullopt;
          ++at;
        }
        if (at_end() || !is_ascii_digit(input[at])) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (!at_end() && is_ascii_digit(input[at])) {
          const auto digit = static_cast<unsigned>(input[at] - '0');
          // A number that starts with 0 may not have more digits, so "01" fails.
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // Every two numbers fill one 16-bit piece, high byte first.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && input[at] == ':') {
      ++at;
      // A single trailing colon, as in "1:", fails.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Without "::", all eight pieces must have been written.
  if (compress) {
    // Moves the pieces written after the compression point to the end, back to front. For "1::2",
    // the loop leaves piece at 3 and compress at 2, so one swap moves address[2] to address[7],
    // giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != address.size()) {
    return std::nullopt;
  }
  return address;
}

std::optional<Host> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // "[]" passes this check but fails in parse_ipv6, which needs eight pieces or a "::".
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  if (input.empty()) return std::nullopt;
  SecretString decoded;
  std::string_view domain = input;
  // Decoding happens only when a "%" is present; otherwise the input is used as a view without a
  // copy. A "%" that is not followed by two hex digits is kept as written, and domain_to_ascii
  // then refuses it as a forbidden domain code point.
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
          hex_value(input[i + 2]) >= 0) {
        decoded.push_back(
            static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
        i += 2;
      } else {
        decoded.push_back(input[i]);
      }
    }
    domain = decoded.view();
  }
  // Decoding would turn bad bytes into U+FFFD, which UTS #46 refuses anyway.
  if (!utf8::is_valid(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(ascii->view())) {
    const auto address = parse_ipv4(ascii->view());
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

SecretString serialize_host(const Host& host) {
  // Domains and IPv4 addresses come back as a copy of the stored text.
  if (host.kind != HostKind::ipv6) return host.text;
  SecretString text;
  text.reserve(host.text.size() + 2);
  text.push_back('[');
  text.append(host.text.view());
  text.push_back(']');
  return text;
}

}  // namespace ashvelins::url
