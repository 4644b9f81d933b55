#include "core/json_reading.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <vector>

#include "core/json_cursor.hpp"

namespace ashvelins::json_reading {

namespace {

using nlohmann::json;

// A member name that a JSON text can spell only with an escaped NUL, which no record has.
constexpr std::string_view repeat_marker = std::string_view("\0repeated", 9);

// The JSON library turns an integer beyond 64 bits into a floating-point number, so that 2^64
// reads as "not an integer". Such an integer is kept as a binary value of this subtype holding
// its digits; non_negative_integer and invalid_type know it. The library refuses outright any
// number beyond the range of a double, which JSON allows: a non-negative integer is then kept
// the same way, and any other such number as a binary value of the second subtype holding the
// number as written, a number that no reader takes for a value of its own. JSON text never
// yields a binary value otherwise.
constexpr std::uint64_t long_integer_subtype = 0x4C;
constexpr std::uint64_t huge_number_subtype = 0x4E;

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_binary_of(const json& value, std::uint64_t subtype) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == subtype;
}

bool is_long_integer(const json& value) { return is_binary_of(value, long_integer_subtype); }

// The number as written, of a long integer or a number beyond a double.
std::string written_number(const json& value) {
  const auto& digits = value.get_binary();
  return {digits.begin(), digits.end()};
}

// A number the library refuses for its range, with its place among the document's numbers.
struct HugeNumber {
  std::size_t ordinal;
  std::string written;
};

// Builds the document from the parser's events. Unlike the library's own builder it keeps
// long integers as integers, puts back the numbers beyond a double that huge_numbers_as_zero
// took out, and can mark repeated member names.
class DocumentBuilder final : public nlohmann::json_sax<json> {
 public:
  // `huge` holds, in document order, the numbers that huge_numbers_as_zero wrote as 0.
  explicit DocumentBuilder(Repeats repeats, std::vector<HugeNumber> huge = {})
      : repeats_(repeats), huge_(std::move(huge)) {}

  // Whether the parse stopped at a number beyond the range of a double, which the library
  // refuses as a number overflow.
  [[nodiscard]] bool overflowed() const { return overflowed_; }

  json take() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return number(value); }
  bool number_unsigned(number_unsigned_t value) override { return number(value); }
  bool number_float(number_float_t value, const string_t& written) override {
    if (all_digits(written)) return number(kept_number(written));
    return number(value);
  }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(std::move(value)); }

  bool start_object(std::size_t) override {
    open_.push_back(Open{place(json::object()), {}, {}});
    return true;
  }
  bool key(string_t& name) override {
    Open& object = open_.back();
    if (repeats_ != Repeats::keep_last && !object.names.insert(name).second) {
      if (repeats_ == Repeats::refuse) return false;
      if (object.repeated.empty()) object.repeated = name;
    }
    member_ = &(*object.value)[name];
    return true;
  }
  bool end_object() override {
    Open& object = open_.back();
    if (!object.repeated.empty()) {
      (*object.value)[std::string(repeat_marker)] = std::move(object.repeated);
    }
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(Open{place(json::array()), {}, {}});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    overflowed_ = error.id == number_overflow;
    return false;
  }

  // A long integer, or another number beyond a double, as written.
  static json kept_number(std::string_view written) {
    return json::binary(json::binary_t::container_type(written.begin(), written.end()),
                        all_digits(written) ? long_integer_subtype : huge_number_subtype);
  }

 private:
  struct Open {
    json* value;
    std::set<std::string, std::less<>> names;  // not with Repeats::keep_last
    std::string repeated;
  };

  // Places a value where the document expects the next one. Pointers to the open containers
  // stay valid: only the innermost one grows, and a map keeps its nodes in place.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *open_.back().value;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  // The parser reports every number token once, in document order.
  bool number(json value) {
    if (next_huge_ < huge_.size() && huge_[next_huge_].ordinal == numbers_) {
      value = kept_number(huge_[next_huge_++].written);
    }
    ++numbers_;
    return put(std::move(value));
  }

  static constexpr int number_overflow = 406;

  Repeats repeats_;
  std::vector<HugeNumber> huge_;
  std::size_t next_huge_ = 0;
  std::size_t numbers_ = 0;
  bool overflowed_ = false;
  json root_;
  std::vector<Open> open_;
  json* member_ = nullptr;
};

// Whether `token` is one JSON number that the library refuses only for its range.
bool is_beyond_double(std::string_view token) {
  json_cursor::Cursor cursor(token);
  if (cursor.next() != json_cursor::Token::number || cursor.next() != json_cursor::Token::end) {
    return false;
  }
  // Most numbers are in range, and this tells so without the library's parser.
  double value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  DocumentBuilder probe(Repeats::keep_last);
  return !json::sax_parse(token.begin(), token.end(), &probe) && probe.overflowed();
}

// A copy of `document` in which every number beyond the range of a double is written as 0 (the
// numbers go to `huge`, each with its place among the document's numbers), so that the library
// reads the rest. Texts are left alone, and so is anything that is not a well-formed number,
// for the parse to refuse. In a text that the parse accepts, each run of number characters
// outside texts is one number, so the places agree with the parser's count.
std::string huge_numbers_as_zero(std::string_view document, std::vector<HugeNumber>& huge) {
  constexpr std::string_view number_characters = "0123456789+-.eE";
  std::string copy;
  copy.reserve(document.size());
  std::size_t numbers = 0;
  bool in_text = false;
  for (std::size_t at = 0; at < document.size();) {
    const char c = document[at];
    if (in_text) {
      copy += c;
      if (c == '\\' && at + 1 < document.size())
        copy += document[++at];
      else if (c == '"')
        in_text = false;
      ++at;
      continue;
    }
    if (c == '"') in_text = true;
    if (c != '-' && (c < '0' || c > '9')) {
      copy += c;
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < document.size() &&
           number_characters.find(document[end]) != std::string_view::npos) {
      ++end;
    }
    const std::string_view number = document.substr(at, end - at);
    if (is_beyond_double(number)) {
      copy += '0';
      huge.push_back(HugeNumber{numbers, std::string(number)});
    } else {
      copy += number;
    }
    ++numbers;
    at = end;
  }
  return copy;
}

}  // namespace

std::optional<std::string_view> document_text(std::string_view text) noexcept {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  return text.substr(0, end);
}

std::expected<json, std::string> parse(std::string_view text, Repeats repeats) {
  const auto failure = [] { return std::unexpected(std::string("invalid JSON")); };
  // Trailing white space is left out of the parse, which spares the parser a walk over
  // padding of any length.
  const auto document = document_text(text);
  if (!document) return failure();
  DocumentBuilder builder(repeats);
  if (json::sax_parse(document->begin(), document->end(), &builder)) return builder.take();
  if (!builder.overflowed()) return failure();
  // Rare: a number beyond the range of a double. It is a number all the same, and its readers
  // judge it as one (a version of 400 digits is a version, only not ours; -1e400 is none).
  std::vector<HugeNumber> huge;
  const std::string copy = huge_numbers_as_zero(*document, huge);
  DocumentBuilder again(repeats, std::move(huge));
  if (!json::sax_parse(copy.begin(), copy.end(), &again)) return failure();
  return again.take();
}

std::optional<NonNegativeInteger> non_negative_integer(const json& value) {
  // The parser keeps integers written without a sign as unsigned, all others as signed.
  if (value.is_number_unsigned()) return NonNegativeInteger{value.get<std::uint64_t>(), false};
  if (is_long_integer(value)) {
    return NonNegativeInteger{std::numeric_limits<std::uint64_t>::max(), true};
  }
  return std::nullopt;
}

std::optional<std::string> repeated_member(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(repeat_marker);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string invalid_type(const json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case json::value_t::null:
      found = "null";
      break;
    case json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case json::value_t::string:
      found = "string " + value.dump();
      break;
    case json::value_t::array:
      found = "sequence";
      break;
    case json::value_t::binary:
      if (is_long_integer(value)) {
        found = "integer `" + written_number(value) + "`";
        break;
      }
      // As the library reads a negative integer beyond 64 bits that a double holds.
      if (is_binary_of(value, huge_number_subtype)) {
        found = "floating point `" + written_number(value) + "`";
        break;
      }
      [[fallthrough]];
    default:
      found = "map";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_usize(const json& value, std::string_view member) {
  const auto number = non_negative_integer(value);
  if (number && number->too_large) {
    return std::unexpected("invalid value: integer `" + written_number(value) +
                           "`, expected usize in `" + std::string(member) + "`");
  }
  if (!number) {
    return std::unexpected(invalid_type(value, "usize") + " in `" + std::string(member) + "`");
  }
  return number->value;
}

std::expected<bool, std::string> read_bool(const json& value, std::string_view member) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean") + " in `" + std::string(member) + "`");
  }
  return value.get<bool>();
}

}  // namespace ashvelins::json_reading
