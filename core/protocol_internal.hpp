#pragma once

// The member checks that requests and envelopes share. Internal to the protocol module.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol.hpp"

namespace ashvelins::protocol {

// parse_request_value on a frame's bytes: text that is not JSON is bad_request without an id.
// The programs parse the JSON themselves (the host, the envelope's reading); tests, fuzzing and
// benchmarks feed bare frames.
[[nodiscard]] std::expected<Request, RequestError> parse_request(ByteView body);

inline constexpr std::size_t id_max_length = 64;
inline constexpr std::size_t entry_id_max_length = 128;
inline constexpr std::size_t origin_max_length = 2048;
inline constexpr std::size_t caller_extension_max_length = 128;

// True when `text` has 1 to `max_length` bytes, each an ASCII letter, digit, "-", "_" or one
// of `extra`.
[[nodiscard]] bool is_token(std::string_view text, std::size_t max_length,
                            std::string_view extra) noexcept;

// True when every member name of `object` is one of `names`.
[[nodiscard]] bool only_keys(const nlohmann::json& object,
                             std::initializer_list<std::string_view> names);

// The member's text, or nothing when it is missing or not a string.
[[nodiscard]] std::optional<std::string> get_str(const nlohmann::json& object,
                                                 std::string_view name);

// The value of a JSON integer (digits alone, no fraction or exponent) that is not below zero,
// "-0" included; one beyond 64 bits gives the largest 64-bit number. Nothing for any other
// value (1.0, 1e0, -1, a text).
[[nodiscard]] std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

[[nodiscard]] std::optional<std::string> read_origin(const nlohmann::json& object);
[[nodiscard]] std::optional<std::string> read_entry_id(const nlohmann::json& object);
// Absent is false; anything but a JSON boolean is refused.
[[nodiscard]] std::optional<bool> read_allow_related(const nlohmann::json& object);

// True when `text` is a page origin the site matcher accepts.
[[nodiscard]] bool is_page_origin(std::string_view text);

[[nodiscard]] RequestError request_error(std::optional<std::string> id, ErrorCode code);

// Parses JSON text without exceptions; nothing when it is not one valid JSON value.
[[nodiscard]] std::optional<nlohmann::json> parse_json(ByteView text);

}  // namespace ashvelins::protocol
