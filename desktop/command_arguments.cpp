/*
 * Reads the JSON arguments of a command. A Scanner checks JSON text in one pass, and helpers split
 * an already checked array or object into the exact text of its parts and decode a string.
 * Arguments keeps an object's members and hands each one out as a text, number, boolean or list,
 * or as an error message naming the key and the command. Arguments::parse checks the whole
 * document once with Scanner::value. object_members, array_elements and decode_text then walk the
 * same text again with a fresh Scanner and treat any failure as fatal, because that text has
 * already passed the check.
 */
#include "desktop/command_arguments.hpp"

#include <limits>
#include <utility>

#include "core/fatal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::desktop {
namespace {

// Nesting limit for value(): a value inside more than 64 containers is refused, which also bounds
// the recursion among value, object and array.
constexpr int max_depth = 64;

// Only the four whitespace bytes that JSON allows between tokens are skipped; a form feed or any
// other byte stops the skip.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the value of one hexadecimal digit of either case, or -1 so that unit() can refuse the
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over JSON text that checks it as it goes; the same code validates a document and
// walks a value already known to be valid.
class Scanner {
 public:
  // The scanner keeps only a view and a position, so `text` must outlive it.
  explicit Scanner(std::string_view text) : text_(text) {}

  // Skips trailing whitespace first, so a document followed only by spaces or newlines still
  // counts as ending here.
  [[nodiscard]] bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  // Consumes `c` after any whitespace; on a mismatch the position stays past that whitespace,
  // which does no harm because whitespace is skipped before every token.
  [[nodiscard]] bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Scans one value; nothing when it is not valid JSON.
  [[nodiscard]] std::optional<JsonValue> value(int depth = 0) {
    // `depth` counts the containers around this value; object and array pass depth + 1 to their
    // members.
    skip_space();
    if (pos_ >= text_.size() || depth > max_depth) return std::nullopt;
    // The value's text runs from its first byte to where its scan stopped, so a container's raw
    // text keeps its brackets and all inner spacing, e.g. `[1, 2]`.
    const std::size_t start = pos_;
    JsonValue::Kind kind{};
    bool ok = false;
    switch (text_[pos_]) {
      case '{':
        kind = JsonValue::Kind::object;
        ok = object(depth);
        break;
      case '[':
        kind = JsonValue::Kind::array;
        ok = array(depth);
        break;
      case '"':
        kind = JsonValue::Kind::string;
        ok = string(nullptr);
        break;
      case 't':
        kind = JsonValue::Kind::boolean;
        ok = literal("true");
        break;
      case 'f':
        kind = JsonValue::Kind::boolean;
        ok = literal("false");
        break;
      case 'n':
        kind = JsonValue::Kind::null;
        ok = literal("null");
        break;
      // Anything that does not start a container, string or literal is tried as a number; number()
      // refuses a first byte other than '-' or a digit.
      default:
        kind = JsonValue::Kind::number;
        ok = number();
    }
    if (!ok) return std::nullopt;
    return JsonValue{kind, text_.substr(start, pos_ - start)};
  }

  // Scans a string at the current position, decoding it into `out` when given.
  [[nodiscard]] bool string(SecretString* out) {
    skip_space();
    // Decoding copies the bytes between escapes in runs rather than one at a time; `run` marks
    // where the current run began.
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    std::size_t run = pos_;  // start of the bytes copied as they are
    auto flush = [&](std::size_t end) {
      if (out != nullptr && end > run) out->append(text_.substr(run, end - run));
    };
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        const std::string_view plain = text_.substr(run, pos_ - run);
        // Each run is checked as UTF-8 on its own, both here and before each escape, so raw bytes
        // must already be valid UTF-8, while escaped text is added only through utf8::encode.
        if (!utf8::is_valid(plain)) return false;
        flush(pos_);
        ++pos_;
        return true;
      }
      // A raw control byte below 0x20 inside the quotes refuses the string, as JSON requires such
      // bytes to be escaped.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (!utf8::is_valid(text_.substr(run, pos_ - run))) return false;
      flush(pos_);
      if (!escape(out)) return false;
      // The next run starts after the escape, whose decoded bytes escape() has already appended.
      run = pos_;
    }
    // Running out of text before the closing quote refuses the string.
    return false;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end of the text, so a cut-off word such as `tru` compares unequal
    // instead of reading past the end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Follows the JSON number grammar: an optional minus, then either a single 0 or digits that do
  // not start with 0. For `01` the scan stops after the 0 and leaves the 1 unread, so the
  // enclosing object, array or at_end check refuses the text. `-0.5e+3` passes whole.
  bool number() {
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return false;
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    // A fraction point or exponent mark must be followed by at least one digit, so `1.` and `1e`
    // are refused.
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Entered on the '{'. Each member is a string name, a colon and a value, and members are
  // separated by commas. A trailing comma fails because string() then meets '}'. Names are not
  // decoded, and duplicates are not checked here.
  bool object(int depth) {
    ++pos_;
    if (take('}')) return true;
    do {
      if (!string(nullptr) || !take(':') || !value(depth + 1)) return false;
    } while (take(','));
    return take('}');
  }
  // Entered on the '['; an empty list is `[]`, and a trailing comma fails because value() then
  // meets ']'.
  bool array(int depth) {
    ++pos_;
    if (take(']')) return true;
    do {
      if (!value(depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  // Four hexadecimal digits after "\u".
  std::optional<char32_t> unit() {
    // The digits accumulate in base 16, e.g. `00e9` gives 0xE9; fewer than four bytes left, or any
    // non-hex digit, refuses the escape.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return value;
  }

  // One escape after the backslash; a lone surrogate is refused, since it has no UTF-8 form.
  bool escape(SecretString* out) {
    // Steps over the backslash, which string() leaves at pos_.
    ++pos_;
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    char simple = 0;
    switch (c) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (simple != 0) {
      if (out != nullptr) out->push_back(simple);
      return true;
    }
    std::optional<char32_t> code = unit();
    if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      const std::optional<char32_t> low = unit();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out != nullptr) {
      // Four bytes hold the longest UTF-8 encoding, which code points above 0xFFFF need.
      char bytes[4];
      const std::size_t size = utf8::encode(static_cast<std::uint32_t>(*code), bytes);
      out->append(std::string_view(bytes, size));
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Names a kind in error messages, e.g. a string value is reported as "a text"; the final return is
// reached only for a value outside the enumeration.
std::string_view kind_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return "a boolean";
    case JsonValue::Kind::number:
      return "a number";
    case JsonValue::Kind::string:
      return "a text";
    case JsonValue::Kind::array:
      return "a list";
    case JsonValue::Kind::object:
      return "an object";
  }
  return "a value";
}

// For a number where a string was wanted this gives "expected a text, got a number".
std::string expected_but(std::string_view wanted, JsonValue value) {
  return "expected " + std::string(wanted) + ", got " + std::string(kind_name(value.kind));
}

}  // namespace

// Requires an array that has already passed a Scanner check. The scan starts after the '[' and
// takes elements until no comma follows, and any malformed element is fatal rather than reported.
// Each element is scanned from depth 0 again, which is harmless because the array as a whole
// already met the depth limit.
std::vector<JsonValue> array_elements(JsonValue array) {
  if (array.kind != JsonValue::Kind::array) fatal("array_elements: not an array");
  std::vector<JsonValue> elements;
  Scanner scan(array.raw.substr(1));
  if (scan.take(']')) return elements;
  do {
    std::optional<JsonValue> element = scan.value();
    if (!element) fatal("array_elements: malformed array");
    elements.push_back(*element);
  } while (scan.take(','));
  return elements;
}

// Each name is decoded into a SecretString and then copied into a std::string. Repeated names are
// all kept, in the order they appear.
std::vector<std::pair<std::string, JsonValue>> object_members(JsonValue object) {
  if (object.kind != JsonValue::Kind::object) fatal("object_members: not an object");
  std::vector<std::pair<std::string, JsonValue>> members;
  Scanner scan(object.raw.substr(1));
  if (scan.take('}')) return members;
  do {
    SecretString name;
    if (!scan.string(&name) || !scan.take(':')) fatal("object_members: malformed object");
    std::optional<JsonValue> member = scan.value();
    if (!member) fatal("object_members: malformed object");
    members.emplace_back(std::string(name.view()), *member);
  } while (scan.take(','));
  return members;
}

// Reserving the raw size is always enough, because no escape decodes to more bytes than it
// occupies and the quotes are dropped; a 12-byte surrogate-pair escape, for example, becomes 4
// UTF-8 bytes.
SecretString decode_text(JsonValue string) {
  if (string.kind != JsonValue::Kind::string) fatal("decode_text: not a string");
  SecretString text;
  text.reserve(string.raw.size());
  Scanner scan(string.raw);
  if (!scan.string(&text)) fatal("decode_text: malformed string");
  return text;
}

// Only plain digits are accepted, so a sign, a fraction or an exponent refuses even a whole value
// such as 1e3. The test keeps value * 10 + digit at or below max without overflowing. With max
// 255, value 25 and digit 6 give (255 - 6) / 10 = 24 < 25, so 256 is refused; digit 5 gives 25, so
// 255 passes.
std::optional<std::uint64_t> whole_number(JsonValue number, std::uint64_t max) {
  if (number.kind != JsonValue::Kind::number || number.raw.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : number.raw) {
    if (!is_digit(c)) return std::nullopt;  // a sign, a fraction or an exponent
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<Arguments, std::string> Arguments::parse(std::string_view command,
                                                       std::string_view json) {
  // Validates the whole text once. object_members walks it again afterwards and relies on that
  // check. at_end refuses anything after the object, e.g. `{} {}`.
  Scanner scan(json);
  const std::optional<JsonValue> root = scan.value();
  if (!root || !scan.at_end() || root->kind != JsonValue::Kind::object) {
    return std::unexpected("The command " + std::string(command) +
                           " needs its arguments as one JSON object.");
  }
  return Arguments(command, object_members(*root));
}

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
  return "Invalid argument " + std::string(key) + " of the command " + std::string(command_) +
         ": " + std::string(reason) + ".";
}

// Looks at every member rather than stopping at the first match, so when a name is given twice the
// later value counts.
const JsonValue* Arguments::find(std::string_view key) const {
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : members_) {
    if (name == key) found = &value;
  }
  return found;
}

// An explicit null is returned here like any other value, so the typed readers refuse it with "got
// null".
std::expected<JsonValue, std::string> Arguments::value(std::string_view key) const {
  const JsonValue* found = find(key);
  if (found == nullptr) {
    return std::unexpected("The command " + std::string(command_) + " is missing the argument " +
                           std::string(key) + ".");
  }
  return *found;
}

std::optional<JsonValue> Arguments::optional_value(std::string_view key) const {
  const JsonValue* found = find(key);
  // An explicit null counts as absent, so the optional readers treat `"key": null` like a missing
  // key.
  if (found == nullptr || found->kind == JsonValue::Kind::null) return std::nullopt;
  return *found;
}

std::expected<SecretString, std::string> Arguments::text(std::string_view key) const {
  const std::expected<JsonValue, std::string> found = value(key);
  if (!found) return std::unexpected(found.error());
  if (found->kind != JsonValue::Kind::string) {
    // A key that is present but of another kind is reported with its kind, e.g. "expected a text,
    // got a list".
    return std::unexpected(invalid(key, expected_but("a text", *found)));
  }
  return decode_text(*found);
}

std::expected<std::optional<SecretString>, std::string> Arguments::optional_text(
    std::string_view key) const {
  const std::optional<JsonValue> found = optional_value(key);
  if (!found) return std::optional<SecretString>();
  if (found->kind != JsonValue::Kind::string) {
    return std::unexpected(invalid(key, expected_but("a text", *found)));
  }
  return std::optional<SecretString>(decode_text(*found));
}

namespace {
// A number that fails whole_number is shown with its raw text, e.g. "got -1" or "got 2.5"; any
// other kind is named through kind_name.
std::string number_reason(JsonValue value, std::uint64_t max) {
  if (value.kind != JsonValue::Kind::number) return expected_but("a whole number", value);
  return "expected a whole number from 0 to " + std::to_string(max) + ", got " +
         std::string(value.raw);
}
}  // namespace

std::expected<std::uint64_t, std::string> Arguments::number(std::string_view key, JsonValue found,
                                                            std::uint64_t max) const {
  const std::optional<std::uint64_t> number = whole_number(found, max);
  if (!number) return std::unexpected(invalid(key, number_reason(found, max)));
  return *number;
}

std::expected<std::uint32_t, std::string> Arguments::whole_number_32(std::string_view key) const {
  const std::expected<JsonValue, std::string> found = value(key);
  if (!found) return std::unexpected(found.error());
  // The value is read against the bound max_32, and only then narrowed.
  const std::expected<std::uint64_t, std::string> read = number(key, *found, max_32);
  if (!read) return std::unexpected(read.error());
  return static_cast<std::uint32_t>(*read);
}

std::expected<std::optional<std::uint32_t>, std::string> Arguments::optional_number_32(
    std::string_view key) const {
  // Shares optional_number_64 with the bound max_32, so absent or null gives an empty optional,
  // and the cast only ever sees a value within max_32.
  const auto read = optional_number_64(key, max_32);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<std::uint32_t>();
  return std::optional(static_cast<std::uint32_t>(**read));
}

std::expected<std::optional<std::uint64_t>, std::string> Arguments::optional_number_64(
    std::string_view key, std::uint64_t max) const {
  const std::optional<JsonValue> found = optional_value(key);
  if (!found) return std::optional<std::uint64_t>();
  const std::expected<std::uint64_t, std::string> read = number(key, *found, max);
  if (!read) return std::unexpected(read.error());
  return std::optional(*read);
}

std::expected<std::optional<bool>, std::string> Arguments::optional_boolean(
    std::string_view key) const {
  const std::optional<JsonValue> found = optional_value(key);
  if (!found) return std::optional<bool>();
  if (found->kind != JsonValue::Kind::boolean) {
    return std::unexpected(invalid(key, expected_but("true or false", *found)));
  }
  // A boolean kind comes only from the literals true and false, so comparing the raw text with
  // `true` is enough.
  return std::optional<bool>(found->raw == "true");
}

// Every element must be a plain whole number in the 64-bit range. The first bad element ends the
// read with its own reason, and an empty list gives an empty vector.
std::expected<std::vector<std::uint64_t>, std::string> Arguments::number_list(
    std::string_view key) const {
  const std::expected<JsonValue, std::string> found = value(key);
  if (!found) return std::unexpected(found.error());
  if (found->kind != JsonValue::Kind::array) {
    return std::unexpected(invalid(key, expected_but("a list of whole numbers", *found)));
  }
  std::vector<std::uint64_t> numbers;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const JsonValue element : array_elements(*found)) {
    const std::optional<std::uint64_t> number = whole_number(element, max);
    if (!number) return std::unexpected(invalid(key, number_reason(element, max)));
    numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace ashvelins::desktop
