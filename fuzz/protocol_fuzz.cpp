// Feeds the same bytes to the request parser (through the JSON parser) and to the envelope
// parser. Beyond not crashing, a refusal may carry an id only when the request's own "id" was a
// valid one, and an accepted request must pass the application's check again once the host has
// wrapped it in an envelope.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/json_reading.hpp"
#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"

namespace {

using ashvelins::as_text;
using ashvelins::ByteView;
namespace json_reading = ashvelins::json_reading;
using nlohmann::json;
namespace protocol = ashvelins::protocol;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_valid_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The request's valid "id", if it has one.
std::optional<std::string> valid_id_of(const json& request) {
  if (!request.is_object()) return std::nullopt;
  const auto id = request.find("id");
  if (id == request.end() || !id->is_string()) return std::nullopt;
  const auto text = id->get<std::string>();
  if (!is_valid_id(text)) return std::nullopt;
  return text;
}

void check_refusal(const protocol::RequestError& error, const std::optional<json>& request) {
  if (error.id) {
    check(request.has_value());
    const auto id = valid_id_of(*request);
    check(id.has_value() && *id == *error.id);
  }
  // Every refusal can be answered.
  check(protocol::to_compact_text(protocol::error_response(error.id, error.kind)).has_value());
}

void fuzz_request(ByteView data) {
  const auto value = json_reading::parse(as_text(data));
  const std::optional<json> request = value ? std::optional<json>(*value) : std::nullopt;
  const auto result = protocol::parse_request(data);
  if (!result) {
    check_refusal(result.error(), request);
    // With a valid id and "v" 1, every later failure names the id.
    if (request && request->is_object() && valid_id_of(*request)) {
      const auto version = request->find("v");
      if (version != request->end() && version->is_number_unsigned() &&
          version->get<std::uint64_t>() == 1) {
        check(result.error().id == valid_id_of(*request));
      }
    }
    return;
  }
  check(request.has_value() && valid_id_of(*request) == result->id);

  // What the host relays, the application accepts.
  const protocol::Caller caller{protocol::Browser::chrome, protocol::chrome_allowed_origins()[0]};
  const auto envelope = protocol::to_compact_text(protocol::make_envelope(caller, *request));
  check(envelope.has_value());
  const auto relayed = protocol::parse_envelope(ashvelins::as_bytes(*envelope));
  check(relayed.has_value() && relayed->request.id == result->id &&
        relayed->request.kind.index() == result->kind.index());
}

void fuzz_envelope(ByteView data) {
  const auto result = protocol::parse_envelope(data);
  if (result) {
    check(is_valid_id(result->request.id) && result->caller.is_allowed());
    return;
  }
  std::optional<json> request;
  const auto value = json_reading::parse(as_text(data));
  if (value && value->is_object() && value->contains("request")) request = (*value)["request"];
  check_refusal(result.error(), request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  fuzz_request(bytes);
  fuzz_envelope(bytes);
  return 0;
}
