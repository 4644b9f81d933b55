// Replies: the two reply objects, and their compact text.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "base/fatal.hpp"
#include "core/protocol.hpp"

namespace ashvelins::protocol {
namespace {

// The longest a text can grow when escaped: every byte as \u00xx.
std::size_t escaped_bound(std::string_view text) { return 2 + 6 * text.size(); }

}  // namespace

nlohmann::json ok_response(std::string_view id, nlohmann::json result) {
  nlohmann::json reply = nlohmann::json::object();
  reply["id"] = id;
  reply["ok"] = true;
  reply["result"] = std::move(result);
  reply["v"] = supported_version;
  return reply;
}

nlohmann::json error_response(std::optional<std::string_view> id, ErrorCode code,
                              std::optional<std::string_view> message) {
  nlohmann::json reply = nlohmann::json::object();
  reply["error"] = {{"code", code_name(code)},
                    {"message", message.value_or(default_message(code))}};
  reply["id"] = id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  reply["ok"] = false;
  reply["v"] = supported_version;
  return reply;
}

std::expected<SecretString, json_writer::WriteError> ok_response_text(
    std::string_view id, std::span<const SecretMember> result) {
  std::vector<SecretMember> members(result.begin(), result.end());
  std::ranges::sort(members, {}, &SecretMember::name);
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].name == members[i - 1].name) {
      fatal("assertion failed: reply member names unique");
    }
  }

  // Reserved once: the secret is written into one buffer and never moved from one to another.
  std::size_t bound = 64 + escaped_bound(id);
  for (const auto& member : members) {
    bound += 2 + escaped_bound(member.name) + escaped_bound(member.value);
  }
  json_writer::SecretJsonWriter out;
  out.reserve(bound);
  out.begin_object();
  out.key("id");
  out.string(id);
  out.key("ok");
  out.boolean(true);
  out.key("result");
  out.begin_object();
  for (const auto& member : members) {
    out.key(member.name);
    out.string(member.value);
  }
  out.end_object();
  out.key("v");
  out.number(supported_version);
  out.end_object();
  return out.finish();
}

std::optional<std::string> to_compact_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a text that is not valid UTF-8
  }
}

}  // namespace ashvelins::protocol
