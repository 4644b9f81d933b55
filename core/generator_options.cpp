// Reading the generator's options from the JSON objects that the page sends.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "core/generator.hpp"
#include "core/json_reading.hpp"

namespace ashvelins::generator {
namespace {

using nlohmann::json;

// Wraps a reader's message as the one kind of options error, so each failure below reaches the
// caller as OptionsError{Invalid, detail}.
std::unexpected<OptionsError> invalid(std::string detail) {
  return std::unexpected(OptionsError{OptionsError::Kind::Invalid, std::move(detail)});
}

// One readable member: its JSON name and how its value is stored into the record.
template <class Options>
using MemberReader = std::function<std::expected<void, std::string>(const json&, Options&)>;

// Stores the member's value into `target` after `read` has checked its JSON type.
template <class Options, class Value>
MemberReader<Options> member(std::string_view name, Value Options::*target,
                             std::expected<Value, std::string> (*read)(const json&,
                                                                       std::string_view)) {
  // The lambda keeps the member's JSON name for the reader's messages, and writes the field only
  // after `read` has accepted the value.
  return [name, target, read](const json& value,
                              Options& options) -> std::expected<void, std::string> {
    auto read_value = read(value, name);
    if (!read_value) return std::unexpected(std::move(read_value.error()));
    options.*target = *read_value;
    return {};
  };
}

// Both helpers fix the field type: pairing a bool field with read_usize, or a uint64_t field with
// read_bool, gives conflicting deductions for `Value` and does not compile.
template <class Options>
MemberReader<Options> usize_member(std::string_view name, std::uint64_t Options::*target) {
  return member(name, target, &json_reading::read_usize);
}

template <class Options>
MemberReader<Options> bool_member(std::string_view name, bool Options::*target) {
  return member(name, target, &json_reading::read_bool);
}

// Missing members keep their defaults and unknown members are ignored, so that an older or
// newer page still gets a result.
template <class Options>
std::expected<Options, OptionsError> read_options(
    std::string_view text, std::string_view type_name,
    const std::map<std::string, MemberReader<Options>, std::less<>>& members) {
  // Repeats::mark makes the parse note a repeated name instead of refusing it, so the message can
  // name it. The check comes before any member is read, so {"words":3,"words":"x"} is reported as
  // a duplicate field `words`, not as a type error.
  auto parsed = json_reading::parse(text, json_reading::Repeats::mark);
  if (!parsed) return invalid(std::move(parsed.error()));
  // A top-level array, for example, gives "invalid type: sequence, expected struct
  // PasswordOptions".
  if (!parsed->is_object()) {
    return invalid(json_reading::invalid_type(*parsed, type_name));
  }
  if (auto repeated = json_reading::repeated_member(*parsed)) {
    return invalid("duplicate field `" + *repeated + "` in " + std::string(type_name));
  }
  // Starts from the defaults, so {} gives length 20 with every class enabled, or three words with
  // a number and a symbol.
  Options options;
  for (const auto& [name, value] : parsed->items()) {
    const auto reader = members.find(name);
    if (reader == members.end()) continue;
    // The first member that fails ends the read: {"length": -1} gives "invalid type: integer `-1`,
    // expected usize in `length`".
    if (auto stored = reader->second(value, options); !stored) {
      return invalid(std::move(stored.error()));
    }
  }
  return options;
}

}  // namespace

std::expected<PasswordOptions, OptionsError> read_password_options(std::string_view json_text) {
  using O = PasswordOptions;
  // Built once, on the first call. Each key is looked up by its JSON name, and the same name goes
  // to the reader for its messages.
  static const std::map<std::string, MemberReader<O>, std::less<>> members = {
      {"length", usize_member<O>("length", &O::length)},
      {"uppercase", bool_member<O>("uppercase", &O::uppercase)},
      {"lowercase", bool_member<O>("lowercase", &O::lowercase)},
      {"numbers", bool_member<O>("numbers", &O::numbers)},
      {"symbols", bool_member<O>("symbols", &O::symbols)},
      {"minNumbers", usize_member<O>("minNumbers", &O::min_numbers)},
      {"minSymbols", usize_member<O>("minSymbols", &O::min_symbols)},
      {"avoidAmbiguous", bool_member<O>("avoidAmbiguous", &O::avoid_ambiguous)},
  };
  // The type name appears only in error messages, after "expected".
  return read_options<O>(json_text, "struct PasswordOptions", members);
}

std::expected<PasscodeOptions, OptionsError> read_passcode_options(std::string_view json_text) {
  using O = PasscodeOptions;
  static const std::map<std::string, MemberReader<O>, std::less<>> members = {
      {"words", usize_member<O>("words", &O::words)},
      {"number", bool_member<O>("number", &O::number)},
      {"symbol", bool_member<O>("symbol", &O::symbol)},
  };
  return read_options<O>(json_text, "struct PasscodeOptions", members);
}

}  // namespace ashvelins::generator
