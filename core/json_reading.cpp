#include "core/json_reading.hpp"

#include <algorithm>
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
  explicit DocumentBuilder(Repeats repeats) : repeats_(repeats) {}

  json take() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t& written) override {
    if (all_digits(written)) {
      return put(json::binary(json::binary_t::container_type(written.begin(), written.end()),
                              long_integer_subtype));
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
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

  Repeats repeats_;
  json root_;
  std::vector<Open> open_;
  json* member_ = nullptr;
};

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
  if (!json::sax_parse(document->begin(), document->end(), &builder)) return failure();
  return builder.take();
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
