/*
 * Reads the JSON arguments of a command through json_cursor::Cursor. Arguments::parse walks the
 * object token by token and keeps each member's name and the exact text of its value. The typed
 * readers then check and convert one value at a time, with messages naming the key and the
 * command. array_elements, object_members and decode_text walk a value's text again with a fresh
 * cursor and treat any fault as fatal, since that text already passed parse. cursor_over builds
 * every cursor, so the same depth limit and the same rule for repeated names hold on both walks.
 */
#include "desktop/commands/command_arguments.hpp"

#include <limits>
#include <utility>

#include "base/fatal.hpp"
#include "core/json_cursor.hpp"

namespace ashvelins::desktop::commands {
namespace {

using json_cursor::Cursor;
using json_cursor::Token;

// Nesting limit handed to every Cursor through cursor_over.
constexpr std::size_t max_depth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The page's own arguments may name a member twice: the readers of a record say so in their
// own words, and of the arguments themselves the last counts, as in JavaScript.
Cursor cursor_over(std::string_view text) {
  return Cursor(text, max_depth, Cursor::Names::may_repeat);
}

// The value whose first token the cursor just read, with its exact text; a container is read
// to its end. Nothing for any other token.
std::expected<std::optional<JsonValue>, json_cursor::Fault> value_from(Cursor& cursor, Token first,
                                                                       std::string_view text) {
  // token_start is the offset of the token just read. After the whole value has been read, the
  // value's text runs from there to token_end; for a container, skip_container first moves past
  // the closing bracket, so raw keeps both brackets and everything between them.
  const std::size_t start = cursor.token_start();
  JsonValue::Kind kind{};
  switch (first) {
    case Token::begin_object:
    case Token::begin_array: {
      if (const auto skipped = cursor.skip_container(); !skipped) {
        return std::unexpected(skipped.error());
      }
      kind = first == Token::begin_object ? JsonValue::Kind::object : JsonValue::Kind::array;
      break;
    }
    case Token::string:
      kind = JsonValue::Kind::string;
      break;
    case Token::number:
      kind = JsonValue::Kind::number;
      break;
    case Token::boolean:
      kind = JsonValue::Kind::boolean;
      break;
    case Token::null:
      kind = JsonValue::Kind::null;
      break;
    // Any other token, such as the end of an object, starts no value; the empty optional tells
    // callers that the container has ended.
    default:
      return std::optional<JsonValue>();
  }
  return std::optional(JsonValue{kind, text.substr(start, cursor.token_end() - start)});
}

// The next value inside a container already known to be well-formed.
std::optional<JsonValue> next_value(Cursor& cursor, std::string_view text) {
  // Any fault here is fatal rather than reported, because the same text was read without fault
  // before.
  const auto token = cursor.next();
  if (!token) fatal("a JSON value read before is malformed now");
  const auto value = value_from(cursor, *token, text);
  if (!value) fatal("a JSON value read before is malformed now");
  return *value;
}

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

std::string expected_but(std::string_view wanted, JsonValue value) {
  return "expected " + std::string(wanted) + ", got " + std::string(kind_name(value.kind));
}

}  // namespace

// The first next() consumes the opening bracket. Elements then come one value at a time until
// next_value meets a token that starts no value.
std::vector<JsonValue> array_elements(JsonValue array) {
  if (array.kind != JsonValue::Kind::array) fatal("array_elements: not an array");
  std::vector<JsonValue> elements;
  Cursor cursor = cursor_over(array.raw);
  (void)cursor.next();
  while (const std::optional<JsonValue> element = next_value(cursor, array.raw)) {
    elements.push_back(*element);
  }
  return elements;
}

// Each token after the opening brace is either the end of the object or a member, whose name comes
// from cursor.name(). Repeated names are all kept, in order.
std::vector<std::pair<std::string, JsonValue>> object_members(JsonValue object) {
  if (object.kind != JsonValue::Kind::object) fatal("object_members: not an object");
  std::vector<std::pair<std::string, JsonValue>> members;
  Cursor cursor = cursor_over(object.raw);
  (void)cursor.next();
  for (;;) {
    const auto token = cursor.next();
    if (!token) fatal("object_members: malformed object");
    if (*token == Token::end_object) return members;
    std::string name = cursor.name();
    const std::optional<JsonValue> member = next_value(cursor, object.raw);
    if (!member) fatal("object_members: malformed object");
    members.emplace_back(std::move(name), *member);
  }
}

SecretString decode_text(JsonValue string) {
  if (string.kind != JsonValue::Kind::string) fatal("decode_text: not a string");
  SecretString text;
  text.reserve(string.raw.size());
  Cursor cursor = cursor_over(string.raw);
  // Passing &text asks the cursor to decode the string into it. Reserving the raw size beforehand
  // is enough, because no JSON escape decodes to more bytes than it occupies.
  const auto token = cursor.next(&text);
  if (!token || *token != Token::string) fatal("decode_text: malformed string");
  return text;
}

// Only plain digits are accepted. The check value > (max - digit) / 10 keeps value * 10 + digit
// within max without overflowing, e.g. with max 255, "256" stops at value 25 and digit 6, since 24
// < 25.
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
  // Most faults in the walk below end with this one message, whatever the fault was.
  const auto not_an_object = [command] {
    return std::unexpected("The command " + std::string(command) +
                           " needs its arguments as one JSON object.");
  };
  Cursor cursor = cursor_over(json);
  const auto first = cursor.next();
  // Anything other than an object at the start, including a list or a bare number, is refused.
  if (!first || *first != Token::begin_object) return not_an_object();
  std::vector<std::pair<std::string, JsonValue>> members;
  for (;;) {
    const auto token = cursor.next();
    if (!token) return not_an_object();
    if (*token == Token::end_object) break;
    std::string name = cursor.name();
    const auto value_token = cursor.next();
    // A fault while reading the value token is carried into `member`, so it meets the same checks
    // as a fault inside the value.
    const auto member =
        value_token ? value_from(cursor, *value_token, json) : std::unexpected(value_token.error());
    // Only a lone surrogate gets a message of its own, naming the key; the temporary Arguments
    // with no members exists only to format that message through invalid().
    if (!member && member.error().kind == json_cursor::Fault::Kind::lone_surrogate) {
      // Valid JSON that names no text in UTF-8: the page sent a broken text for this key.
      return std::unexpected(
          Arguments(command, {})
              .invalid(name, "expected a text in Unicode, got half of a surrogate pair"));
    }
    // An empty `*member` means the token began no value, e.g. a closing bracket where a value
    // belongs.
    if (!member || !*member) return not_an_object();
    members.emplace_back(std::move(name), **member);
  }
  // Only the end of the text may follow the closing brace, so `{} 1` is refused.
  if (const auto end = cursor.next(); !end || *end != Token::end) return not_an_object();
  return Arguments(command, std::move(members));
}

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
  return "Invalid argument " + std::string(key) + " of the command " + std::string(command_) +
         ": " + std::string(reason) + ".";
}

// Looks at every member rather than stopping at the first match, which makes the later of two
// equal names the one that is read.
const JsonValue* Arguments::find(std::string_view key) const {
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : members_) {
    if (name == key) found = &value;
  }
  return found;
}

std::expected<JsonValue, std::string> Arguments::value(std::string_view key) const {
  const JsonValue* found = find(key);
  if (found == nullptr) {
    return std::unexpected("The command " + std::string(command_) + " is missing the argument " +
                           std::string(key) + ".");
  }
  return *found;
}

// An explicit null counts as absent for the optional readers, while value() returns it and the
// typed readers refuse it with "got null".
std::optional<JsonValue> Arguments::optional_value(std::string_view key) const {
  const JsonValue* found = find(key);
  if (found == nullptr || found->kind == JsonValue::Kind::null) return std::nullopt;
  return *found;
}

std::expected<SecretString, std::string> Arguments::text(std::string_view key) const {
  const std::expected<JsonValue, std::string> found = value(key);
  if (!found) return std::unexpected(found.error());
  if (found->kind != JsonValue::Kind::string) {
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
// A number that fails whole_number is shown with its raw text, e.g. "got -1" or "got 1e3"; any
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

std::expected<std::optional<std::uint32_t>, std::string> Arguments::optional_number_32(
    std::string_view key) const {
  // Reads against the bound max_32 first, so the narrowing cast only ever sees a value within that
  // bound; absent or null gives an empty optional.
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
  // The cursor yields a boolean token only for true or false, so comparing the raw text with
  // "true" is enough.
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

}  // namespace ashvelins::desktop::commands
