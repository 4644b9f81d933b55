#include "core/json_reading.hpp"

#include <set>
#include <vector>

namespace ashvelins::json_reading {

std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  // nlohmann-json keeps the last of two equal member names; the callback sees every key
  // before that happens and records the first repeat.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::string duplicate;
  const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && duplicate.empty()) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(name).second) duplicate = name;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch,
                                               /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return value;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      found = "null";
      break;
    case nlohmann::json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::string:
      found = "string " + value.dump();
      break;
    case nlohmann::json::value_t::array:
      found = "sequence";
      break;
    default:
      found = "map";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_usize(const nlohmann::json& value,
                                                     std::string_view member) {
  if (!value.is_number_unsigned()) {
    return std::unexpected(invalid_type(value, "usize") + " in `" + std::string(member) + "`");
  }
  return value.get<std::uint64_t>();
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value, std::string_view member) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean") + " in `" + std::string(member) + "`");
  }
  return value.get<bool>();
}

}  // namespace ashvelins::json_reading
