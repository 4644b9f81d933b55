#include "core/json_reading.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <vector>

namespace ashvelins::json_reading {

namespace {

using nlohmann::json;

// A member name that a JSON text can spell only with an escaped NUL, which no record has.
constexpr std::string_view repeat_marker = std::string_view("\0repeated", 9);

// The JSON library turns an integer beyond 64 bits into a floating-point number, so that 2^64
// reads as "not an integer". Such an integer is kept as a binary value of this subtype holding
// its digits; non_negative_integer and invalid_type know it. JSON text never yields a binary
// value otherwise.
constexpr std::uint64_t long_integer_subtype = 0x4C;

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_long_integer(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == long_integer_subtype;
}

std::string long_integer_digits(const json& value) {
  const auto& digits = value.get_binary();
  return {digits.begin(), digits.end()};
}

// Builds the document from the parser's events. Unlike the library's own builder it keeps
// long integers as integers and can mark repeated member names.
class DocumentBuilder final : public nlohmann::json_sax<json> {
 public:
  // `shortened` holds, in document order, the whole digits of the integers that
  // shorten_long_integers cut to their first `kept_digits`.
  DocumentBuilder(Repeats repeats, std::deque<std::string> shortened = {})
      : repeats_(repeats), shortened_(std::move(shortened)) {}

  // Whether the parse stopped at an integer beyond the range of a double, which the library
  // refuses as a number overflow.
  [[nodiscard]] bool overflowed() const { return overflowed_; }

  json take() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t& written) override {
    if (all_digits(written)) {
      if (written.size() == kept_digits && !shortened_.empty() &&
          shortened_.front().starts_with(written)) {
        const std::string whole = std::move(shortened_.front());
        shortened_.pop_front();
        return put(long_integer(whole));
      }
      return put(long_integer(written));
    }
    return put(value);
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
  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    overflowed_ = error.id == number_overflow && all_digits(token);
    return false;
  }

  // The first digits of an integer too long for a double that the parse is given in its place.
  static constexpr std::size_t kept_digits = 300;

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

  static constexpr int number_overflow = 406;

  static json long_integer(std::string_view digits) {
    return json::binary(json::binary_t::container_type(digits.begin(), digits.end()),
                        long_integer_subtype);
  }

  Repeats repeats_;
  std::deque<std::string> shortened_;
  bool overflowed_ = false;
  json root_;
  std::vector<Open> open_;
  json* member_ = nullptr;
};

// A copy of `document` in which every integer written without a sign and longer than
// `kept_digits` keeps only its first digits (its whole digits go to `shortened`), so that the
// library, which refuses a number beyond the range of a double, reads it as a long integer.
// Digits inside texts are left alone; anything else stays as it is for the parse to judge.
std::string shorten_long_integers(std::string_view document, std::deque<std::string>& shortened) {
  constexpr std::size_t kept = DocumentBuilder::kept_digits;
  std::string copy;
  copy.reserve(document.size());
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
           std::string_view("0123456789+-.eE").find(document[end]) != std::string_view::npos) {
      ++end;
    }
    const std::string_view number = document.substr(at, end - at);
    if (all_digits(number) && number.size() > kept) {
      copy += number.substr(0, kept);
      shortened.emplace_back(number);
    } else {
      copy += number;
    }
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
  // Rare: an integer too long for the library. It is an integer all the same, and its readers
  // judge it as one (a version of 400 digits is a version, only not ours).
  std::deque<std::string> shortened;
  const std::string copy = shorten_long_integers(*document, shortened);
  DocumentBuilder again(repeats, std::move(shortened));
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
        found = "integer `" + long_integer_digits(value) + "`";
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
    return std::unexpected("invalid value: integer `" + long_integer_digits(value) +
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
