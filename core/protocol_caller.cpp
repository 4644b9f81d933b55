// Callers, the allow-list, and the envelope the host relays to the application.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/ascii.hpp"
#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"

#if !defined(ASHVELINS_CHROME_EXTENSION_ID_FIRST) || \
    !defined(ASHVELINS_CHROME_EXTENSION_ID_SECOND) || !defined(ASHVELINS_FIREFOX_ADDON_ID)
#error "the allowed extension ids come from the build (core/CMakeLists.txt)"
#endif

namespace ashvelins::protocol {
namespace {

constexpr std::string_view chrome_origin_prefix = "chrome-extension://";
// The order of these two build-supplied ids is the order chrome_allowed_origins returns.
constexpr std::array<std::string_view, 2> chrome_extension_ids = {
    ASHVELINS_CHROME_EXTENSION_ID_FIRST, ASHVELINS_CHROME_EXTENSION_ID_SECOND};
constexpr std::string_view firefox_addon_id = ASHVELINS_FIREFOX_ADDON_ID;

// Compares the last five bytes without regard to case, so "manifest.JSON" matches; a text shorter
// than ".json" is refused before substr could fail.
bool ends_with_json_ignoring_case(std::string_view text) {
  constexpr std::string_view suffix = ".json";
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return ascii::equal_ignoring_case(tail, suffix);
}

}  // namespace

std::string_view browser_name(Browser browser) noexcept {
  // Any value other than firefox is named "chrome".
  return browser == Browser::firefox ? "firefox" : "chrome";
}

std::vector<std::string> chrome_allowed_origins() {
  std::vector<std::string> origins;
  origins.reserve(chrome_extension_ids.size());
  for (const auto id : chrome_extension_ids) {
    origins.push_back(std::string(chrome_origin_prefix) + std::string(id) + "/");
  }
  return origins;
}

std::string firefox_allowed_addon_id() { return std::string(firefox_addon_id); }

bool Caller::is_allowed() const {
  if (browser == Browser::firefox) return extension == firefox_addon_id;
  const auto origins = chrome_allowed_origins();
  return std::ranges::find(origins, extension) != origins.end();
}

nlohmann::json Caller::to_json() const {
  return {{"browser", browser_name(browser)}, {"extension", extension}};
}

std::optional<Caller> Caller::from_json(const nlohmann::json& value) {
  // Exactly two members are required, so any extra key refuses the caller even when browser and
  // extension are both valid.
  if (!value.is_object() || value.size() != 2) return std::nullopt;
  const auto browser_text = get_str(value, "browser");
  auto extension = get_str(value, "extension");
  // A missing or non-text member, or an extension longer than caller_extension_max_length, refuses
  // the whole caller.
  if (!browser_text || !extension || extension->size() > caller_extension_max_length) {
    return std::nullopt;
  }
  if (*browser_text == "chrome") return Caller{Browser::chrome, std::move(*extension)};
  if (*browser_text == "firefox") return Caller{Browser::firefox, std::move(*extension)};
  return std::nullopt;
}

std::optional<Caller> caller_from_args(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  // The first argument is the program path and is skipped; an empty list has no caller at all.
  const auto after_program = args.subspan(1);
  // Chrome passes the caller's origin, on Windows after a window handle.
  for (const auto& arg : after_program) {
    if (arg.starts_with(chrome_origin_prefix)) return Caller{Browser::chrome, arg};
  }
  // Firefox passes the manifest's path, then the add-on id.
  if (after_program.size() >= 2 && ends_with_json_ignoring_case(after_program[0])) {
    // The add-on id is taken unchecked here; is_allowed decides later whether it is accepted.
    return Caller{Browser::firefox, after_program[1]};
  }
  return std::nullopt;
}

nlohmann::json make_envelope(const Caller& caller, const nlohmann::json& request) {
  return {{"caller", caller.to_json()}, {"request", request}, {"v", supported_version}};
}

std::expected<Envelope, RequestError> parse_envelope(ByteView frame) {
  const auto refuse = [](ErrorCode code) { return std::unexpected(request_error({}, code)); };
  // The size is checked before parsing, so an oversized frame is never parsed.
  if (frame.size() > MessageFrame::envelope_limit) return refuse(ErrorCode::BadRequest);
  const auto value = parse_json(frame);
  if (!value || !value->is_object()) return refuse(ErrorCode::BadRequest);
  // Any key outside these three refuses the envelope as a bad request.
  if (!only_keys(*value, {"v", "caller", "request"})) return refuse(ErrorCode::BadRequest);

  // Unlike a request, an envelope without "v" comes from a host of another version.
  const auto version = value->find("v");
  // A missing, negative, non-integer or different version all give UnsupportedVersion, checked
  // before the caller and request are looked at.
  if (version == value->end() || non_negative_integer(*version) != supported_version) {
    return refuse(ErrorCode::UnsupportedVersion);
  }

  const auto caller_value = value->find("caller");
  if (caller_value == value->end()) return refuse(ErrorCode::BadRequest);
  auto caller = Caller::from_json(*caller_value);
  if (!caller) return refuse(ErrorCode::BadRequest);

  // A missing request is checked as null, so it is refused like any other non-object.
  static const nlohmann::json missing = nullptr;
  const auto request_value = value->find("request");
  auto request = parse_request_value(request_value == value->end() ? missing : *request_value);
  if (!request) return std::unexpected(std::move(request.error()));

  if (!caller->is_allowed()) {
    // The allow-list is checked last, so this refusal can carry the request's own id, while every
    // earlier refusal carries none.
    return std::unexpected(request_error(request->id, ErrorCode::NotAllowed));
  }
  return Envelope{std::move(*caller), std::move(*request)};
}

}  // namespace ashvelins::protocol
