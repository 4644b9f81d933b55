#pragma once

// Internal support for the modules that read records from JSON text (generator options,
// column matchings): a parser that refuses a member name given twice, and the wording of
// type errors. Include only from sources; nlohmann-json is costly to compile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ashvelins::json_reading {

// Parses one JSON document, or fails with "invalid JSON". nlohmann-json keeps only the last
// of two members with the same name; an object that held a name twice is marked instead, so
// that the reader of each record can refuse it with the record's own name.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_marking_repeats(
    std::string_view text);

// The first member name given twice in `object`, as marked by the parser.
[[nodiscard]] std::optional<std::string> repeated_member(const nlohmann::json& object);

// "invalid type: string \"x\", expected usize"
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Reads an unsigned machine word or a boolean, or names the member in a type error.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_usize(const nlohmann::json& value,
                                                                   std::string_view member);
[[nodiscard]] std::expected<bool, std::string> read_bool(const nlohmann::json& value,
                                                         std::string_view member);

}  // namespace ashvelins::json_reading
