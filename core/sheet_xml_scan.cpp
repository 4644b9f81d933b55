// The scanner for the plain children of a worksheet's <sheetData> or of the shared strings'
// <sst>. It accepts only what libxml2 accepts and reports as the scanner does, and refuses
// everything else rather than deciding it: a refused child goes to libxml2 whole.

#include <algorithm>
#include <array>

#include "core/sheet_xml_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

namespace {

constexpr std::size_t max_depth = 8;
constexpr std::size_t max_name = 64;
constexpr std::size_t max_attributes = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The bytes that stand for themselves in text and in attribute values (the quotes aside),
// and those that continue a name: looked up, for the long runs of them.
using ByteTable = std::array<bool, 256>;
constexpr ByteTable plain_bytes = [] {
  ByteTable table{};
  for (std::size_t byte = 0x20; byte < 0x7F; ++byte) table[byte] = true;
  for (const char special : {'<', '>', '&', '"', '\''}) {
    table[static_cast<unsigned char>(special)] = false;
  }
  return table;
}();
constexpr ByteTable name_bytes = [] {
  ByteTable table{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
  }
  return table;
}();

bool is_plain(char c) { return plain_bytes[static_cast<unsigned char>(c)]; }
bool is_name_char(char c) { return name_bytes[static_cast<unsigned char>(c)]; }

enum class Step : std::uint8_t { Ok, Incomplete, Refused };

// The ASCII name at `at` (no prefix), up to the first character that cannot be in one.
[[gnu::always_inline]] inline Step name_at(std::string_view data, std::size_t& at,
                                           std::string_view& name) {
  const std::size_t begin = at;
  if (at >= data.size()) return Step::Incomplete;
  if (!is_name_start(data[at])) return Step::Refused;
  const std::size_t limit = std::min(data.size(), begin + max_name + 1);
  while (at < limit && is_name_char(data[at])) ++at;
  if (at - begin > max_name) return Step::Refused;
  if (at >= data.size()) return Step::Incomplete;
  name = data.substr(begin, at - begin);
  return Step::Ok;
}

[[gnu::always_inline]] inline void skip_space(std::string_view data, std::size_t& at) {
  while (at < data.size() && is_space(data[at])) ++at;
}

// Characters of text or of an attribute value other than markup, '&' and the quote: one
// ASCII character, or a run of well-formed UTF-8 beyond ASCII (one automaton step a byte), of
// characters XML 1.0 allows: not U+FFFE or U+FFFF, no carriage return (libxml2 would turn it
// into a line feed) or DEL.
Step character_at(std::string_view data, std::size_t& at) {
  const auto byte = static_cast<std::uint8_t>(data[at]);
  if (byte >= 0x20 && byte < 0x7F) {
    ++at;
    return Step::Ok;
  }
  if (byte == '\t' || byte == '\n') {
    ++at;
    return Step::Ok;
  }
  if (byte < 0x80) return Step::Refused;
  utf8::RunEnd end{};
  const std::size_t stop = utf8::skip_beyond_ascii(data, at, end);
  if (end == utf8::RunEnd::IllFormed) return Step::Refused;
  if (end == utf8::RunEnd::Cut) return Step::Incomplete;
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF; EF leads a character in well-formed text.
  const std::string_view run = data.substr(at, stop - at);
  for (std::size_t lead = run.find('\xEF'); lead != std::string_view::npos;
       lead = run.find('\xEF', lead + 1)) {
    if (run[lead + 1] == '\xBF' && (run[lead + 2] == '\xBE' || run[lead + 2] == '\xBF')) {
      return Step::Refused;
    }
  }
  at = stop;
  return Step::Ok;
}

// Characters of text but markup, '&' and '>', checked as character_at checks them.
constexpr utf8::automaton::Rows text_rows = utf8::automaton::rows(
    [](std::uint8_t byte) {
      if (byte == '\t' || byte == '\n') return true;
      return byte >= 0x20 && byte < 0x7F && byte != '<' && byte != '&' && byte != '>';
    },
    true);

// Long texts (notes of many lines) pass here in stretches of 32 bytes through text_rows, one
// shift a byte with no branch, where the byte-wise loop stops at each change between ASCII
// and the rest. From `at`, at a character's start, to `limit`: the start of the first stretch
// that holds anything else, a character's start too.
std::size_t skip_text_stretches(std::string_view data, std::size_t at, std::size_t limit) {
  using utf8::automaton::accept;
  constexpr std::size_t stretch = 32;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(data.data());
  while (limit - at >= stretch) {
    std::uint64_t state = accept;
    std::size_t next = at;
    for (const std::size_t end = at + stretch; next != end; ++next) {
      state = text_rows[bytes[next]] >> (state & 63);
    }
    // The character the stretch ends inside, whole.
    while ((state & 63) > accept && next < limit) state = text_rows[bytes[next++]] >> (state & 63);
    if ((state & 63) != accept) return at;
    at = next;
  }
  return at;
}

// A character reference at `at` ("&#233;", "&#x20AC;") to a character of XML from U+0020
// on, other than DEL and the C1 controls, in at most 8 digits: the character appended to
// `out` in UTF-8. Any other reference is left to libxml2, which decides whether it is
// well-formed.
Step character_reference(std::string_view data, std::size_t& at, SecretString& out) {
  constexpr std::size_t max_digits = 8;
  std::size_t next = at + 1;
  if (next >= data.size()) return Step::Incomplete;
  if (data[next++] != '#') return Step::Refused;
  if (next >= data.size()) return Step::Incomplete;
  const bool hex = data[next] == 'x';
  if (hex) ++next;
  const std::size_t first = next;
  std::uint32_t value = 0;
  while (true) {
    if (next >= data.size()) return Step::Incomplete;
    const char c = data[next];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (next - first == max_digits) return Step::Refused;
    value = value * (hex ? 16 : 10) + digit;
    ++next;
  }
  if (next == first || data[next] != ';') return Step::Refused;
  const bool allowed = (value >= 0x20 && value < 0x7F) || (value >= 0xA0 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) ||
                       (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return Step::Refused;
  char bytes[4];
  const std::size_t length = utf8::encode(value, bytes);
  out.append({bytes, length});
  secure_zero(bytes, sizeof bytes);
  at = next + 1;
  return Step::Ok;
}

}  // namespace

XmlScanner::XmlScanner(XmlEvents& events, std::vector<std::string> prefixes)
    : events_(events), prefixes_(std::move(prefixes)) {}

bool XmlScanner::declared(std::string_view prefix) const {
  return std::find(prefixes_.begin(), prefixes_.end(), prefix) != prefixes_.end();
}

XmlScanner::Result XmlScanner::scan(std::string_view data) {
  std::size_t at = 0;
  while (at < data.size()) {
    // White space between children is text libxml2 reports too.
    const std::size_t space = at;
    while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n')) ++at;
    if (at > space) {
      events_.text(data.substr(space, at - space));
      if (events_.failure() != nullptr) return {Status::Failed, at};
      continue;
    }
    if (data[at] != '<') return {Status::Stop, at};
    std::size_t end = at;
    switch (child(data, end)) {
      case Parse::Complete:
        at = end;
        if (!report()) return {Status::Failed, at};
        break;
      case Parse::Incomplete:
        return {Status::More, at};
      case Parse::Refused:
        return {Status::Stop, at};
    }
  }
  return {Status::More, at};
}

bool XmlScanner::report() {
  for (const Token& token : tokens_) {
    switch (token.kind) {
      case Token::Kind::Start:
        events_.start(token.text, std::span<const XmlAttribute>(attributes_)
                                      .subspan(token.first_attribute, token.attribute_count));
        break;
      case Token::Kind::End:
        events_.end(token.text);
        break;
      case Token::Kind::Text:
        events_.text(token.text);
        break;
      case Token::Kind::Reference:
        events_.text(references_.view().substr(token.first_attribute, token.attribute_count));
        break;
    }
    if (events_.failure() != nullptr) return false;
  }
  return true;
}

// One child element from its "<" at `at`, to just past its end tag.
XmlScanner::Parse XmlScanner::child(std::string_view data, std::size_t& at) {
  tokens_.clear();
  attributes_.clear();
  references_.clear();
  std::string_view open[max_depth];
  std::size_t depth = 0;
  while (true) {
    if (at >= data.size()) return Parse::Incomplete;
    if (data[at] != '<') {
      if (const Parse read = text(data, at); read != Parse::Complete) return read;
      continue;
    }
    if (at + 1 >= data.size()) return Parse::Incomplete;
    if (data[at + 1] == '/') {
      // An end tag: the name of the element it closes, white space, ">". The container's
      // own end tag is libxml2's.
      if (depth == 0) return Parse::Refused;
      at += 2;
      std::string_view name;
      if (const Step step = name_at(data, at, name); step != Step::Ok) {
        return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
      }
      if (name != open[depth - 1]) return Parse::Refused;
      skip_space(data, at);
      if (at >= data.size()) return Parse::Incomplete;
      if (data[at] != '>') return Parse::Refused;
      ++at;
      tokens_.push_back({Token::Kind::End, 0, 0, name});
      if (--depth == 0) return Parse::Complete;
      continue;
    }
    // A start tag (comments, instructions, CDATA sections and prefixed names are refused).
    if (depth == max_depth) return Parse::Refused;
    ++at;
    std::string_view name;
    if (const Step step = name_at(data, at, name); step != Step::Ok) {
      return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
    }
    const std::size_t first = attributes_.size();
    while (true) {
      const std::size_t before_space = at;
      skip_space(data, at);
      if (at >= data.size()) return Parse::Incomplete;
      if (data[at] == '>' || data[at] == '/') break;
      if (at == before_space) return Parse::Refused;  // attributes are separated by space
      if (const Parse read = attribute(data, at, first); read != Parse::Complete) return read;
    }
    const auto count = static_cast<std::uint32_t>(attributes_.size() - first);
    tokens_.push_back({Token::Kind::Start, static_cast<std::uint32_t>(first), count, name});
    if (data[at] == '/') {
      if (at + 1 >= data.size()) return Parse::Incomplete;
      if (data[at + 1] != '>') return Parse::Refused;
      at += 2;
      tokens_.push_back({Token::Kind::End, 0, 0, name});
      if (depth == 0) return Parse::Complete;
      continue;
    }
    ++at;
    open[depth++] = name;
  }
}

// name="value" or name='value' at `at`.
XmlScanner::Parse XmlScanner::attribute(std::string_view data, std::size_t& at, std::size_t first) {
  if (attributes_.size() - first >= max_attributes) return Parse::Refused;
  std::string_view prefix, name;
  if (const Step step = name_at(data, at, name); step != Step::Ok) {
    return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
  }
  if (data[at] == ':') {
    prefix = name;
    ++at;
    if (const Step step = name_at(data, at, name); step != Step::Ok) {
      return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
    }
  }
  // Namespace declarations change what names mean; an undeclared prefix is an error libxml2
  // reports; xml:space takes two values only, and the other xml: attributes are checked too.
  if (name == "xmlns" || prefix == "xmlns") return Parse::Refused;
  if (prefix == "xml" ? name != "space" : !prefix.empty() && !declared(prefix)) {
    return Parse::Refused;
  }
  for (std::size_t i = first; i < attributes_.size(); ++i) {
    if (attributes_[i].name == name) return Parse::Refused;
  }
  skip_space(data, at);
  if (at >= data.size()) return Parse::Incomplete;
  if (data[at] != '=') return Parse::Refused;
  ++at;
  skip_space(data, at);
  if (at >= data.size()) return Parse::Incomplete;
  const char quote = data[at];
  if (quote != '"' && quote != '\'') return Parse::Refused;
  const std::size_t begin = ++at;
  while (true) {
    while (at < data.size() && is_plain(data[at])) ++at;
    if (at >= data.size()) return Parse::Incomplete;
    const char c = data[at];
    if (c == quote) break;
    // Entities, white space other than the space (normalised) and "<" (an error) are
    // libxml2's.
    if (c == '&' || c == '<' || c == '\t' || c == '\n') return Parse::Refused;
    if (const Step step = character_at(data, at); step != Step::Ok) {
      return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
    }
  }
  const std::string_view value = data.substr(begin, at - begin);
  ++at;
  if (prefix == "xml" && value != "preserve" && value != "default") return Parse::Refused;
  attributes_.push_back({name, value});
  return Parse::Complete;
}

// Text up to the next "<", the predefined entities and character references replaced.
XmlScanner::Parse XmlScanner::text(std::string_view data, std::size_t& at) {
  std::size_t begin = at;
  const std::size_t markup = std::min(data.find('<', at), data.size());
  bool stretches = true;  // again after each '&', which the byte-wise loop takes
  while (true) {
    if (stretches) at = skip_text_stretches(data, at, markup);
    stretches = false;
    while (at < data.size() && is_plain(data[at])) ++at;
    if (at >= data.size()) return Parse::Incomplete;
    const char c = data[at];
    if (c == '<') break;
    if (c == '>' && at >= 2 && data[at - 1] == ']' && data[at - 2] == ']') {
      return Parse::Refused;  // "]]>" may not stand in text
    }
    if (c != '&') {
      if (const Step step = character_at(data, at); step != Step::Ok) {
        return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
      }
      continue;
    }
    if (at > begin) tokens_.push_back({Token::Kind::Text, 0, 0, data.substr(begin, at - begin)});
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    const std::string_view rest = data.substr(at);
    bool found = false;
    for (const auto& [entity, replacement] : entities) {
      if (rest.starts_with(entity)) {
        tokens_.push_back({Token::Kind::Text, 0, 0, replacement});
        at += entity.size();
        found = true;
        break;
      }
      if (entity.starts_with(rest)) return Parse::Incomplete;
    }
    stretches = true;
    if (!found) {
      const std::size_t offset = references_.size();
      const Step step = character_reference(data, at, references_);
      if (step != Step::Ok) return step == Step::Incomplete ? Parse::Incomplete : Parse::Refused;
      tokens_.push_back({Token::Kind::Reference,
                         static_cast<std::uint32_t>(offset),
                         static_cast<std::uint32_t>(references_.size() - offset),
                         {}});
    }
    begin = at;
  }
  if (at > begin) tokens_.push_back({Token::Kind::Text, 0, 0, data.substr(begin, at - begin)});
  return Parse::Complete;
}

}  // namespace ashvelins::sheet
