/*
 * Turns the text of a release manifest into a Manifest for one platform target, failing at the
 * first fault with a ManifestInvalid error. The text is refused for its size or a leading
 * byte-order mark, then parsed by nlohmann::json while a DuplicateFinder callback watches every
 * object's keys. The version must pass parse_version, notes and pub_date go through optional_text,
 * and pub_date also goes through is_rfc3339. Every platform entry must be an object, but only the
 * target's entry is read. A manifest without that entry is returned with no package.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "update/semver.hpp"

namespace ashvelins::update {
namespace {

using nlohmann::json;

UpdateError invalid(std::string detail) {
  return UpdateError{UpdateError::Kind::ManifestInvalid, std::move(detail)};
}

bool is_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// RFC 3339 date-time: 2026-12-16T15:00:00Z, with optional fraction and a numeric offset.
bool is_rfc3339(std::string_view text) {
  // The shortest accepted form, "2026-12-16T15:00:00Z", is 20 characters, so every fixed position
  // read below lies inside the text and the rest after index 19 is never empty.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return false;
  }
  if (!is_digits(text.substr(0, 4)) || !is_digits(text.substr(5, 2)) ||
      !is_digits(text.substr(8, 2)) || !is_digits(text.substr(11, 2)) ||
      !is_digits(text.substr(14, 2)) || !is_digits(text.substr(17, 2))) {
    return false;
  }
  // Each field is two checked digits, so no value is negative. The ranges are per field only: a
  // day of 31 passes in any month, and a second of 60 allows a leap second.
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  const int hour = (text[11] - '0') * 10 + (text[12] - '0');
  const int minute = (text[14] - '0') * 10 + (text[15] - '0');
  const int second = (text[17] - '0') * 10 + (text[18] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  std::string_view rest = text.substr(19);
  if (rest.front() == '.') {
    // `digits` counts from the dot itself. ".5Z" stops at 2 and leaves "Z", while a bare "." stops
    // at 1 and is refused.
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && is_digits(rest.substr(1, 2)) &&
         rest[3] == ':' && is_digits(rest.substr(4, 2));
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// nlohmann keeps the last of repeated members; a manifest that says two things is refused.
class DuplicateFinder {
 public:
  // Called by the parser for each event. Every opened object pushes an empty key set and every
  // closed one pops it, so a key is compared only with its siblings. Returning true keeps every
  // value in the result.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys_.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key:
        // At a key event `parsed` holds the key as a string; a failed insert means the innermost
        // object already has that key.
        if (!keys_.empty() && !keys_.back().insert(parsed.get<std::string>()).second) {
          duplicate_ = true;
        }
        break;
      default:
        break;
    }
    return true;
  }
  [[nodiscard]] bool found() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  bool duplicate_ = false;
};

// A missing member and a null one both give no value. Any other non-string type fails with a
// detail naming the member.
std::expected<std::optional<std::string>, UpdateError> optional_text(const json& object,
                                                                     const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(invalid(std::string(name) + " is not text"));
  return it->get<std::string>();
}

}  // namespace

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text,
                                                    std::string_view target) {
  if (text.size() > max_manifest_size) return std::unexpected(invalid("too long"));
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(invalid("byte-order mark"));

  DuplicateFinder duplicates;
  json document;
  try {
    // std::ref keeps the callback's state in `duplicates`. The parser stores its callback in a
    // std::function, which would otherwise hold a copy whose flag is never read here.
    document = json::parse(text, std::ref(duplicates), /*allow_exceptions=*/true);
  } catch (const json::exception&) {
    return std::unexpected(invalid("not JSON"));
  }
  if (duplicates.found()) return std::unexpected(invalid("a member appears twice"));
  if (!document.is_object()) return std::unexpected(invalid("not a JSON object"));

  Manifest manifest;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return std::unexpected(invalid("version missing"));
  }
  manifest.version = version->get<std::string>();
  if (!parse_version(manifest.version)) {
    return std::unexpected(invalid("version is not a semantic version"));
  }

  auto notes = optional_text(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_text(document, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date)) {
    return std::unexpected(invalid("pub_date is not an RFC 3339 date and time"));
  }
  manifest.pub_date = std::move(*pub_date);

  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object() || platforms->empty()) {
    return std::unexpected(invalid("platforms missing"));
  }
  // Every entry is checked, so a non-object entry for another platform also refuses the manifest.
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return std::unexpected(invalid(name + " is not an object"));
  }
  const auto entry = platforms->find(target);
  if (entry == platforms->end()) return manifest;
  const std::string name(target);
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || !is_https_address(url->get<std::string>())) {
    return std::unexpected(invalid(name + " has no https:// url"));
  }
  // For the signature, only that it is present, text and non-empty is checked here; its contents
  // are not decoded.
  if (signature == entry->end() || !signature->is_string() ||
      signature->get<std::string>().empty()) {
    return std::unexpected(invalid(name + " has no signature"));
  }
  manifest.package = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
  return manifest;
}

}  // namespace ashvelins::update
