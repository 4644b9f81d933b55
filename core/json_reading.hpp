#pragma once

// The library's one reader of JSON text, used by every module that reads outside JSON (the
// vault file, requests and envelopes, column matchings, generator options, the settings file)
// and by the desktop library. It refuses what a general parser lets slip through: a NUL byte,
// which ends the text for the JSON library so that whatever follows it would be ignored; a
// byte-order mark, which the library skips silently; and anything after the value but JSON
// white space. A non-negative integer stays an integer however many digits it has, and any
// other number beyond the range of a double (-1e400, 1e400, a fraction of 400 digits) is still
// a number in its place, though no reader takes it for one of its values.
//
// Include only from sources: nlohmann-json is costly to compile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ashvelins::json_reading {

// What to do with a member name given twice in one object. `refuse` fails the parse, as every
// reader of a peer's messages must: two readers that pick different values of one member are
// how a message means one thing to the checker and another to the user. `mark` records the
// name, so that the reader of each record can refuse it with the record's own name
// (repeated_member). `keep_last` is for the vault file's header alone, whose stored files
// have always been read that way.
enum class Repeats : std::uint8_t { refuse, mark, keep_last };

// Parses one JSON document, or fails with "invalid JSON".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse(std::string_view text,
                                                               Repeats repeats = Repeats::refuse);

// The part of `text` that must hold the value: the text without the JSON white space that may
// follow it. nullopt when the text holds a NUL byte or begins with a byte-order mark, which no
// JSON document may. For the readers that parse by hand (the vault payload, whose texts must
// go straight into wiping buffers): they must consume exactly this part.
[[nodiscard]] std::optional<std::string_view> document_text(std::string_view text) noexcept;

// True for the four bytes JSON counts as white space.
[[nodiscard]] constexpr bool is_white_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A non-negative integer as written: its value, or `too_large` when it does not fit 64 bits
// (the value is then the largest 64-bit number).
struct NonNegativeInteger {
  std::uint64_t value = 0;
  bool too_large = false;
};

// The value when it is an integer written without a sign, whatever its length; nullopt for
// anything else (a negative number or "-0", a fraction, an exponent, another type).
[[nodiscard]] std::optional<NonNegativeInteger> non_negative_integer(const nlohmann::json& value);

// The first member name given twice in `object`, as marked by Repeats::mark.
[[nodiscard]] std::optional<std::string> repeated_member(const nlohmann::json& object);

// "invalid type: string \"x\", expected usize"
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Reads an unsigned machine word or a boolean, or names the member in a type error.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_usize(const nlohmann::json& value,
                                                                   std::string_view member);
[[nodiscard]] std::expected<bool, std::string> read_bool(const nlohmann::json& value,
                                                         std::string_view member);

}  // namespace ashvelins::json_reading
