// Requests: the member rules, the order of the checks, and the error codes they answer with.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "base/fatal.hpp"
#include "core/json_reading.hpp"
#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"

namespace ashvelins::protocol {
namespace {

// The name an error code has on the wire, and the default message that is sent with it.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// Indexed by ErrorCode; these texts are part of the protocol and reach the extension's user.
constexpr std::array<CodeText, 10> code_texts = {{
    {"bad_request", "The request was not valid."},
    {"unsupported_version",
     "The Ashvelins app and extension versions don't match. Please update both."},
    {"not_allowed", "This extension isn't allowed to use Ashvelins."},
    {"app_not_running", "The Ashvelins app isn't open."},
    {"locked", "Ashvelins is locked. Unlock it in the Ashvelins app."},
    {"setup_required", "Finish setting up the Ashvelins app first."},
    {"no_match", "That login isn't saved for this website."},
    {"entry_changed", "That login changed. Please open Ashvelins in the toolbar again."},
    {"rate_limited", "Too many requests. Wait a minute and try again."},
    {"internal", "Something went wrong in Ashvelins."},
}};

// The code's enum value is used as the index. A value outside the table ends the process instead
// of reading past the array, so code_texts must keep exactly one entry for each ErrorCode, in enum
// order.
const CodeText& texts_of(ErrorCode code) noexcept {
  const auto index = static_cast<std::size_t>(code);
  if (index >= code_texts.size()) fatal("assertion failed: error code in range");
  return code_texts[index];
}

// The ASCII ranges are compared directly, so a byte above 0x7F, such as part of a UTF-8 character,
// is never taken as a letter, whatever the locale.
bool is_ascii_alphanumeric(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The members check for one "type": the members it allows, then each member by its rule.
std::optional<RequestKind> read_kind(const nlohmann::json& object, std::string_view type) {
  // Each branch first refuses any member name outside its list and then reads each member by its
  // own rule. A required member that is missing, has the wrong type or holds a bad value gives
  // nullopt, and the caller answers that as bad_request. The names "v" and "id" are allowed in
  // every list because the caller has already checked them.
  if (type == "status" || type == "open_app") {
    if (!only_keys(object, {"v", "id", "type"})) return std::nullopt;
    if (type == "status") return StatusRequest{};
    return OpenAppRequest{};
  }
  if (type == "list_matches") {
    if (!only_keys(object, {"v", "id", "type", "origin"})) return std::nullopt;
    auto origin = read_origin(object);
    if (!origin) return std::nullopt;
    return ListMatchesRequest{std::move(*origin)};
  }
  if (type == "get_fill") {
    if (!only_keys(object, {"v", "id", "type", "entry_id", "origin", "allow_related"})) {
      return std::nullopt;
    }
    auto entry_id = read_entry_id(object);
    if (!entry_id) return std::nullopt;
    auto origin = read_origin(object);
    if (!origin) return std::nullopt;
    const auto allow_related = read_allow_related(object);
    if (!allow_related) return std::nullopt;
    return GetFillRequest{std::move(*entry_id), std::move(*origin), *allow_related};
  }
  if (type == "copy") {
    if (!only_keys(object, {"v", "id", "type", "entry_id", "field", "origin", "allow_related"})) {
      return std::nullopt;
    }
    auto entry_id = read_entry_id(object);
    if (!entry_id) return std::nullopt;
    // The field must be exactly "username" or "password"; any other text, or a value that is not a
    // string, refuses the request.
    const auto field_text = get_str(object, "field");
    if (!field_text) return std::nullopt;
    CopyField field;
    if (*field_text == "username") {
      field = CopyField::username;
    } else if (*field_text == "password") {
      field = CopyField::password;
    } else {
      return std::nullopt;
    }
    auto origin = read_origin(object);
    if (!origin) return std::nullopt;
    const auto allow_related = read_allow_related(object);
    if (!allow_related) return std::nullopt;
    return CopyRequest{std::move(*entry_id), field, std::move(*origin), *allow_related};
  }
  // An unknown type gives nullopt as well, so it is answered as bad_request with the request's id.
  return std::nullopt;
}

}  // namespace

std::string_view code_name(ErrorCode code) noexcept { return texts_of(code).name; }

std::string_view default_message(ErrorCode code) noexcept { return texts_of(code).message; }

std::string_view field_name(CopyField field) noexcept {
  return field == CopyField::password ? "password" : "username";
}

std::string message(const RequestError& error) { return std::string(default_message(error.kind)); }

// Empty text, and text longer than max_length, fail before any character is examined. For example,
// an entry id of 129 letters fails against the limit of 128. The extra characters are ":." for
// entry ids and none for request ids.
bool is_token(std::string_view text, std::size_t max_length, std::string_view extra) noexcept {
  if (text.empty() || text.size() > max_length) return false;
  return std::ranges::all_of(text, [extra](char c) {
    return is_ascii_alphanumeric(c) || c == '-' || c == '_' ||
           extra.find(c) != std::string_view::npos;
  });
}

// An object with no members passes. This only refuses unknown names; whether a required member is
// present is checked by the readers.
bool only_keys(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  return std::ranges::all_of(object.items(), [names](const auto& member) {
    return std::ranges::find(names, std::string_view(member.key())) != names.end();
  });
}

std::optional<std::string> get_str(const nlohmann::json& object, std::string_view name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  // "-0" is the integer zero written with a sign: a version, only not ours.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0) {
    return 0;
  }
  const auto number = json_reading::non_negative_integer(value);
  if (!number) return std::nullopt;
  return number->value;  // one too large for 64 bits is the largest: no version of ours
}

// The origin must be a string of 1 to 2048 bytes. The length is checked before is_page_origin, so
// the matcher never parses a longer text.
std::optional<std::string> read_origin(const nlohmann::json& object) {
  auto origin = get_str(object, "origin");
  if (!origin || origin->empty() || origin->size() > origin_max_length) return std::nullopt;
  if (!is_page_origin(*origin)) return std::nullopt;
  return origin;
}

std::optional<std::string> read_entry_id(const nlohmann::json& object) {
  auto entry_id = get_str(object, "entry_id");
  if (!entry_id || !is_token(*entry_id, entry_id_max_length, ":.")) return std::nullopt;
  return entry_id;
}

// A missing member means false, but null, 0 or the text "true" give nullopt, which the caller
// refuses as bad_request.
std::optional<bool> read_allow_related(const nlohmann::json& object) {
  const auto member = object.find("allow_related");
  if (member == object.end()) return false;
  if (!member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

RequestError request_error(std::optional<std::string> id, ErrorCode code) {
  return RequestError{code, std::move(id)};
}

std::optional<nlohmann::json> parse_json(ByteView text) {
  auto value = json_reading::parse(as_text(text));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The order of the checks decides which error is sent: first not an object, then a missing or
// non-integer "v" (bad_request), then a different version (unsupported_version), then a missing
// id, then the type. For example, a request with id "x!" and a wrong "v" gets unsupported_version
// with no id, because "!" is not a token character.
std::expected<Request, RequestError> parse_request_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(request_error({}, ErrorCode::BadRequest));

  // An invalid id is not an error yet: a bad "v" is answered first, with the id when it is valid.
  std::optional<std::string> id = get_str(value, "id");
  // An id that is not a token (empty, longer than 64 bytes, or holding a character other than a
  // letter, digit, "-" or "_") is dropped, so the replies below carry no id.
  if (id && !is_token(*id, id_max_length, "")) id.reset();

  const auto version_member = value.find("v");
  const auto version =
      version_member == value.end() ? std::nullopt : non_negative_integer(*version_member);
  if (!version) return std::unexpected(request_error(std::move(id), ErrorCode::BadRequest));
  if (*version != supported_version) {
    return std::unexpected(request_error(std::move(id), ErrorCode::UnsupportedVersion));
  }
  // Only at this point does a missing or dropped id become an error: bad_request, with no id in
  // the reply.
  if (!id) return std::unexpected(request_error({}, ErrorCode::BadRequest));

  const auto type = get_str(value, "type");
  if (!type) return std::unexpected(request_error(std::move(id), ErrorCode::BadRequest));
  auto kind = read_kind(value, *type);
  if (!kind) return std::unexpected(request_error(std::move(id), ErrorCode::BadRequest));
  return Request{std::move(*id), std::move(*kind)};
}

// Text that is not exactly one valid JSON value gives bad_request with no id, because no member
// could be read from it.
std::expected<Request, RequestError> parse_request(ByteView body) {
  const auto value = parse_json(body);
  if (!value) return std::unexpected(request_error({}, ErrorCode::BadRequest));
  return parse_request_value(*value);
}

}  // namespace ashvelins::protocol
