#include "core/json_reading.hpp"

#include <set>
#include <vector>

namespace ashvelins::json_reading {

namespace {
// A member name that a JSON text can spell only with an escaped NUL, which no record has.
constexpr std::string_view repeat_marker = std::string_view("\0repeated", 9);
}  // namespace

std::expected<nlohmann::json, std::string> parse_marking_repeats(std::string_view text) {
  struct OpenObject {
    std::set<std::string, std::less<>> names;
    std::string repeated;
  };
  std::vector<OpenObject> open_objects;
  const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::key && !open_objects.empty()) {
      OpenObject& object = open_objects.back();
      const auto& name = parsed.get_ref<const std::string&>();
      if (!object.names.insert(name).second && object.repeated.empty()) object.repeated = name;
    } else if (event == Event::object_end && !open_objects.empty()) {
      if (!open_objects.back().repeated.empty()) {
        parsed[std::string(repeat_marker)] = std::move(open_objects.back().repeated);
      }
      open_objects.pop_back();
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch,
                                               /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  return value;
}

std::optional<std::string> repeated_member(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(repeat_marker);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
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
