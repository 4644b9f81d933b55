#pragma once

// Internal support for the modules that read records from JSON text (generator options,
// column matchings): a parser that refuses a member name given twice, and the wording of
// type errors. Include only from sources; nlohmann-json is costly to compile.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ashvelins::json_reading {

// Parses one JSON document. Fails with "duplicate field `name`" when an object anywhere in
// it holds a member name twice, and with "invalid JSON" when the text does not parse.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// "invalid type: string \"x\", expected usize"
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Reads an unsigned machine word or a boolean, or names the member in a type error.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_usize(const nlohmann::json& value,
                                                                   std::string_view member);
[[nodiscard]] std::expected<bool, std::string> read_bool(const nlohmann::json& value,
                                                         std::string_view member);

}  // namespace ashvelins::json_reading
