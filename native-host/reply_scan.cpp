#include "native-host/reply_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_cursor.hpp"
#include "core/json_reading.hpp"
#include "core/json_writer.hpp"
#include "core/protocol.hpp"

namespace ashvelins::host {
namespace {

using json_cursor::Token;

enum class TopMember : std::uint8_t { other, id, version };

// The number as the host writes the values it builds itself: the JSON library's spelling of the
// value read (1E2 gives 100.0, -0 gives 0). An integer beyond 64 bits, or any number beyond a
// double, has no other spelling that keeps its value: it stays as written, digit for digit.
std::string respelt(std::string_view token) {
  const auto value = json_reading::parse(token);
  if (!value || value->is_binary()) return std::string(token);
  return value->dump();
}

// An object being written: where each of its members begins in the output, after its comma.
struct OpenObject {
  struct Member {
    std::string name;
    std::size_t begin;
  };
  std::vector<Member> members;
};

// Puts the members of the object whose text runs from its first member to `end` (before its
// closing brace) in sorted order of their names, as a map of the JSON library keeps them. Only
// an object out of order is copied, through a wiping buffer: its values may be secrets.
void sort_members(SecretString& out, const OpenObject& object, std::size_t end) {
  const auto& members = object.members;
  if (std::ranges::is_sorted(members, {}, &OpenObject::Member::name)) return;
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, {},
                    [&](std::size_t i) -> const std::string& { return members[i].name; });
  SecretString sorted;
  sorted.reserve(end - members.front().begin);
  for (const std::size_t i : order) {
    if (!sorted.empty()) sorted.append(",");
    // Each member but the last ends at the comma before the next one.
    const std::size_t member_end = i + 1 < members.size() ? members[i + 1].begin - 1 : end;
    sorted.append(out.view().substr(members[i].begin, member_end - members[i].begin));
  }
  out.truncate(members.front().begin);
  out.append(sorted.view());
}

}  // namespace

std::optional<CompactReply> scan_reply(ByteView text) {
  json_cursor::Cursor cursor(as_text(text));
  SecretString written;
  // Escapes are never longer than what they were read from; a respelt number may be.
  written.reserve(text.size());
  json_writer::JsonWriter<SecretString> out(written);
  std::vector<OpenObject> objects;
  CompactReply reply;
  SecretString scratch;  // one text at a time, wiped when cleared
  TopMember member = TopMember::other;

  auto first = cursor.next();
  if (!first || *first != Token::begin_object) return std::nullopt;
  out.begin_object();
  objects.emplace_back();
  for (;;) {
    // The value of a top-level member sits at depth 1 once read; a container's begin at 2.
    const bool of_top = cursor.depth() == 1;
    const auto token = cursor.next(&scratch);
    if (!token) return std::nullopt;
    const bool top_value = of_top && *token != Token::name && *token != Token::end_object;
    switch (*token) {
      case Token::begin_object:
        out.begin_object();
        objects.emplace_back();
        break;
      case Token::end_object:
        sort_members(written, objects.back(), written.size());
        objects.pop_back();
        out.end_object();
        break;
      case Token::begin_array:
        out.begin_array();
        break;
      case Token::end_array:
        out.end_array();
        break;
      case Token::name: {
        auto& members = objects.back().members;
        // The writer puts a comma before every member but the first.
        members.push_back({std::string(cursor.name()), written.size() + (members.empty() ? 0 : 1)});
        out.key(cursor.name());
        if (of_top) {
          member = cursor.name() == "id"  ? TopMember::id
                   : cursor.name() == "v" ? TopMember::version
                                          : TopMember::other;
        }
        break;
      }
      case Token::string:
        out.string(scratch.view());
        if (top_value && member == TopMember::id) reply.facts.id = std::string(scratch.view());
        scratch.clear();
        break;
      case Token::number:
        out.number_text(respelt(cursor.token()));
        // A JSON integer has one spelling only: 1.0 or 1e0 is not the version.
        if (top_value && member == TopMember::version)
          reply.facts.version_supported =
              cursor.token() == std::to_string(protocol::supported_version);
        break;
      case Token::boolean:
        out.boolean(cursor.token() == "true");
        break;
      case Token::null:
        out.null();
        break;
      case Token::end:
        // The cursor checked every text as UTF-8, so the writer refuses none.
        if (!out.ok()) return std::nullopt;
        reply.text = std::move(written);
        return reply;
    }
  }
}

}  // namespace ashvelins::host
