#include "native-host/reply_scan.hpp"

#include <string_view>

#include "core/json_cursor.hpp"
#include "core/json_writer.hpp"

namespace ashvelins::host {
namespace {

using json_cursor::Token;

enum class TopMember : std::uint8_t { other, id, version };

}  // namespace

std::optional<CompactReply> scan_reply(ByteView text) {
  json_cursor::Cursor cursor(as_text(text));
  json_writer::SecretJsonWriter out;
  // Nothing the writer escapes is longer than the escape it was read from.
  out.reserve(text.size());
  CompactReply reply;
  SecretString scratch;  // one text at a time, wiped when cleared
  TopMember member = TopMember::other;

  auto first = cursor.next();
  if (!first || *first != Token::begin_object) return std::nullopt;
  out.begin_object();
  for (;;) {
    // The value of a top-level member sits at depth 1 once read; a container's begin at 2.
    const bool of_top = cursor.depth() == 1;
    const auto token = cursor.next(&scratch);
    if (!token) return std::nullopt;
    const bool top_value = of_top && *token != Token::name && *token != Token::end_object;
    switch (*token) {
      case Token::begin_object:
        out.begin_object();
        break;
      case Token::end_object:
        out.end_object();
        break;
      case Token::begin_array:
        out.begin_array();
        break;
      case Token::end_array:
        out.end_array();
        break;
      case Token::name:
        out.key(cursor.name());
        if (of_top) {
          member = cursor.name() == "id"  ? TopMember::id
                   : cursor.name() == "v" ? TopMember::version
                                          : TopMember::other;
        }
        break;
      case Token::string:
        out.string(scratch.view());
        if (top_value && member == TopMember::id) reply.facts.id = std::string(scratch.view());
        scratch.clear();
        break;
      case Token::number:
        out.number_text(cursor.token());
        // "1" is the only way to write the integer 1.
        if (top_value && member == TopMember::version)
          reply.facts.version_one = cursor.token() == "1";
        break;
      case Token::boolean:
        out.boolean(cursor.token() == "true");
        break;
      case Token::null:
        out.null();
        break;
      case Token::end: {
        auto written = out.finish();
        // The cursor checked every text as UTF-8, so the writer refuses none.
        if (!written) return std::nullopt;
        reply.text = std::move(*written);
        return reply;
      }
    }
  }
}

}  // namespace ashvelins::host
