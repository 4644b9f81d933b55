#pragma once

// The argument object of one page command, read straight from the wiping buffer the call
// arrived in. A general JSON library would copy every text (passwords among them) into plain
// strings; here a value stays a view into the caller's buffer until a command asks for it,
// and a text is decoded only into a SecretString.
//
// Each reader names the command and the key in its error, and reports "not given" for an
// optional member that is missing or null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::desktop::commands {

// One JSON value inside the argument text: its kind and its exact text.
struct JsonValue {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  std::string_view raw;
};

// The elements of an array value, in order (the array must be well-formed, as every value
// handed out by Arguments is).
[[nodiscard]] std::vector<JsonValue> array_elements(JsonValue array);
// The members of an object value, in order, with their decoded names.
[[nodiscard]] std::vector<std::pair<std::string, JsonValue>> object_members(JsonValue object);
// The decoded text of a string value (escapes resolved).
[[nodiscard]] SecretString decode_text(JsonValue string);
// A JSON integer without sign, fraction or exponent that fits `max`.
[[nodiscard]] std::optional<std::uint64_t> whole_number(JsonValue number, std::uint64_t max);

class Arguments {
 public:
  // Checks that `json` is exactly one JSON object (strict JSON, at most 64 levels deep, text
  // escapes that decode to well-formed UTF-8). The text must outlive the Arguments.
  [[nodiscard]] static std::expected<Arguments, std::string> parse(std::string_view command,
                                                                   std::string_view json);

  // Required members: an error names the command and the key.
  [[nodiscard]] std::expected<SecretString, std::string> text(std::string_view key) const;
  // Optional members: nothing when missing or null.
  [[nodiscard]] std::expected<std::optional<SecretString>, std::string> optional_text(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> optional_number_32(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_number_64(
      std::string_view key, std::uint64_t max = UINT64_MAX) const;
  [[nodiscard]] std::expected<std::optional<bool>, std::string> optional_boolean(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> number_list(
      std::string_view key) const;

  // The raw value of a member, for the records that their own modules read: required (an
  // error when missing) or optional (nothing when missing or null).
  [[nodiscard]] std::expected<JsonValue, std::string> value(std::string_view key) const;
  [[nodiscard]] std::optional<JsonValue> optional_value(std::string_view key) const;

  // "Invalid argument `key` of the command `command`: reason."
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  static constexpr std::uint64_t max_32 = UINT32_MAX;

  // The member's value as a whole number up to `max`, or the error naming the key.
  [[nodiscard]] std::expected<std::uint64_t, std::string> number(std::string_view key,
                                                                 JsonValue found,
                                                                 std::uint64_t max) const;

  Arguments(std::string_view command, std::vector<std::pair<std::string, JsonValue>> members)
      : command_(command), members_(std::move(members)) {}
  // The last member of that name, as JavaScript's JSON.parse would keep it.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;

  std::string_view command_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace ashvelins::desktop::commands
