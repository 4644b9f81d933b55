// The core's secret-safe JSON cursor against the JSON library held to strict JSON: both accept
// the same documents, with the same member names, texts and structure, under either rule for
// repeated member names; every decoded text is UTF-8 and a fault stays put. The core's document
// reader accepts exactly what the cursor accepts, numbers beyond a double included.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_cursor.hpp"
#include "core/json_reading.hpp"
#include "core/utf8.hpp"
#include "json_oracle.hpp"

namespace {

using ashvelins::SecretString;
using ashvelins::fuzz::Event;
using ashvelins::json_cursor::Cursor;
using ashvelins::json_cursor::Token;

void check(bool condition) {
  if (!condition) std::abort();
}

// The cursor's events, or nothing when it refuses the text.
std::optional<std::vector<Event>> cursor_events(std::string_view text, Cursor::Names names) {
  Cursor cursor(text, Cursor::unlimited, names);
  std::vector<Event> events;
  SecretString decoded;
  for (;;) {
    const auto token = cursor.next(&decoded);
    if (!token) {
      check(!cursor.next().has_value() && cursor.next().error() == token.error());
      return std::nullopt;
    }
    switch (*token) {
      case Token::begin_object:
        events.push_back({'{', {}});
        break;
      case Token::end_object:
        events.push_back({'}', {}});
        break;
      case Token::begin_array:
        events.push_back({'[', {}});
        break;
      case Token::end_array:
        events.push_back({']', {}});
        break;
      case Token::name:
        check(ashvelins::utf8::is_valid(cursor.name()));
        events.push_back({'k', cursor.name()});
        break;
      case Token::string:
        check(ashvelins::utf8::is_valid(decoded.view()));
        check(cursor.token().size() >= 2 && cursor.token().front() == '"');
        events.push_back({'s', std::string(decoded.view())});
        decoded.clear();
        break;
      case Token::number:
        check(ashvelins::fuzz::detail::is_json_number(cursor.token()));
        events.push_back({'n', {}});
        break;
      case Token::boolean:
        check(cursor.token() == "true" || cursor.token() == "false");
        events.push_back({'b', {}});
        break;
      case Token::null:
        check(cursor.token() == "null");
        events.push_back({'z', {}});
        break;
      case Token::end:
        check(cursor.depth() == 0 && cursor.next() == Token::end);
        return events;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool unique : {true, false}) {
    const auto ours =
        cursor_events(text, unique ? Cursor::Names::unique : Cursor::Names::may_repeat);
    const auto library = ashvelins::fuzz::library_events(text, unique);
    check(ours.has_value() == library.has_value());
    if (ours) check(*ours == *library);
    const auto document =
        ashvelins::json_reading::parse(text, unique ? ashvelins::json_reading::Repeats::refuse
                                                    : ashvelins::json_reading::Repeats::keep_last);
    check(document.has_value() == ours.has_value());
  }
  return 0;
}
