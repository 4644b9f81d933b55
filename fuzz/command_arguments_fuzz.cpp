// Reads a page command's argument object from arbitrary bytes. Whatever the reader accepts must
// be JSON that the JSON library accepts too (numbers of any range), with the same texts after
// decoding; every reader of every member must answer without crashing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/fatal.hpp"
#include "core/utf8.hpp"
#include "desktop/commands/command_arguments.hpp"
#include "json_oracle.hpp"

namespace {

using ashvelins::fatal;
using ashvelins::desktop::commands::JsonValue;

// Compares a value with the library's reading of it, decoding every text.
void check(JsonValue value, const nlohmann::json& expected) {
  switch (value.kind) {
    case JsonValue::Kind::string: {
      const auto text = ashvelins::desktop::commands::decode_text(value);
      if (!ashvelins::utf8::is_valid(text.view())) fatal("decoded text is not UTF-8");
      if (!expected.is_string() || expected.get<std::string>() != text.view()) {
        fatal("decoded text differs");
      }
      return;
    }
    case JsonValue::Kind::array: {
      const auto elements = ashvelins::desktop::commands::array_elements(value);
      if (!expected.is_array() || elements.size() != expected.size()) fatal("array differs");
      for (std::size_t i = 0; i < elements.size(); ++i) check(elements[i], expected[i]);
      return;
    }
    case JsonValue::Kind::object: {
      if (!expected.is_object()) fatal("object differs");
      for (const auto& [name, member] : ashvelins::desktop::commands::object_members(value)) {
        if (!expected.contains(name)) fatal("member missing");
        (void)member;
      }
      return;
    }
    case JsonValue::Kind::number: {
      const auto number = ashvelins::desktop::commands::whole_number(value, UINT64_MAX);
      if (number && (!expected.is_number_unsigned() || expected.get<std::uint64_t>() != *number)) {
        fatal("whole number differs");
      }
      return;
    }
    case JsonValue::Kind::boolean:
      if (!expected.is_boolean()) fatal("boolean differs");
      return;
    case JsonValue::Kind::null:
      if (!expected.is_null()) fatal("null differs");
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ashvelins::desktop;
  using namespace ashvelins::desktop::commands;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto arguments = Arguments::parse("fuzz", text);
  if (!arguments) return 0;
  // The library refuses numbers beyond a double ("1e400", 400 digits), which JSON allows: the
  // oracle judges such a text again with its numbers as 0. Of a repeated name the last counts.
  if (!ashvelins::fuzz::library_events(text, false)) fatal("accepted what is not JSON");
  const auto expected = nlohmann::json::parse(text, nullptr, false);
  if (expected.is_discarded()) return 0;  // a number beyond a double: nothing to compare
  if (!expected.is_object()) fatal("accepted what is not an object");
  for (const auto& [name, value] : expected.items()) {
    (void)arguments->text(name);
    (void)arguments->optional_text(name);
    (void)arguments->optional_number_64(name);
    (void)arguments->optional_boolean(name);
    (void)arguments->number_list(name);
    const auto raw = arguments->value(name);
    if (!raw) fatal("member not found");
    check(*raw, value);
  }
  return 0;
}
