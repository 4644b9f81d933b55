#include "desktop/app/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "core/fsutil.hpp"
#include "core/json_reading.hpp"
#include "core/whole_file.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The one place where the settings file's text becomes a JSON value. Besides what the parser
// refuses, a NUL byte (which would end the text early) and a byte-order mark (which the
// parser would skip) make the text unreadable: only white space may surround the value.
std::optional<json> parse_document(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  auto parsed = json_reading::parse(text, json_reading::Repeats::mark);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Whether any object inside `value` (itself included) had a member name twice.
bool has_repeated_member(const json& value) {
  if (value.is_object()) {
    if (json_reading::repeated_member(value)) return true;
    return std::any_of(value.begin(), value.end(), has_repeated_member);
  }
  if (value.is_array()) return std::any_of(value.begin(), value.end(), has_repeated_member);
  return false;
}

std::optional<std::uint32_t> read_u32(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<Mode> read_mode(const json& value) {
  if (!value.is_string()) return std::nullopt;
  for (const Mode mode : {Mode::none, Mode::excel, Mode::vault}) {
    if (value.get_ref<const std::string&>() == mode_name(mode)) return mode;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> read_texts(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& item : value) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Null means no source; an object needs path, mapping and encrypted (others are ignored).
std::optional<std::optional<ExcelSource>> read_excel(const json& value) {
  if (value.is_null()) return std::optional<ExcelSource>();
  if (!value.is_object()) return std::nullopt;
  const auto path = value.find("path");
  const auto mapping = value.find("mapping");
  const auto encrypted = value.find("encrypted");
  if (path == value.end() || mapping == value.end() || encrypted == value.end()) {
    return std::nullopt;
  }
  if (!path->is_string() || !encrypted->is_boolean()) return std::nullopt;
  // The mapping module owns the matching's form and its checks.
  auto read_mapping = mapping::read_sheet_mapping(mapping->dump());
  if (!read_mapping) return std::nullopt;
  return ExcelSource{path->get<std::string>(), std::move(*read_mapping), encrypted->get<bool>()};
}

// Sets one member from its JSON value; false when the value does not fit the member.
bool read_member(Settings& settings, std::string_view name, const json& value) {
  const auto set = [](auto& field, auto read) {
    if (!read) return false;
    field = std::move(*read);
    return true;
  };
  if (name == "version") return set(settings.version, read_u32(value));
  if (name == "onboarded") return set(settings.onboarded, read_bool(value));
  if (name == "mode") return set(settings.mode, read_mode(value));
  if (name == "excel") return set(settings.excel, read_excel(value));
  if (name == "idle_lock_minutes") return set(settings.idle_lock_minutes, read_u32(value));
  if (name == "clipboard_clear_seconds") {
    return set(settings.clipboard_clear_seconds, read_u32(value));
  }
  if (name == "browser_integration") return set(settings.browser_integration, read_bool(value));
  if (name == "browser_step_done") return set(settings.browser_step_done, read_bool(value));
  if (name == "extensions_seen") return set(settings.extensions_seen, read_texts(value));
  if (name == "auto_update_check") return set(settings.auto_update_check, read_bool(value));
  return true;  // another name: ignored, and dropped at the next save
}

template <std::size_t N>
bool is_choice(const std::array<std::uint32_t, N>& choices, std::uint32_t value) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

ordered_json mapping_json(const mapping::SheetMapping& mapping) {
  ordered_json columns = ordered_json::array();
  for (const mapping::ColumnMapping& column : mapping.columns) {
    ordered_json item;
    item["column"] = column.column;
    item["header"] = column.header;
    item["field"] = mapping::field_name(column.field);
    columns.push_back(std::move(item));
  }
  ordered_json object;
  object["sheet"] = mapping.sheet;
  object["header_row"] = mapping.header_row;
  object["columns"] = std::move(columns);
  return object;
}

}  // namespace

std::string_view mode_name(Mode mode) noexcept {
  switch (mode) {
    case Mode::excel:
      return "excel";
    case Mode::vault:
      return "vault";
    case Mode::none:
      break;
  }
  return "none";
}

std::optional<Settings> parse_settings(std::string_view text) {
  const auto document = parse_document(text);
  if (!document || !document->is_object() || has_repeated_member(*document)) return std::nullopt;
  Settings settings;
  for (const auto& [name, value] : document->items()) {
    if (!read_member(settings, name, value)) return std::nullopt;
  }
  if (!is_choice(idle_choices, settings.idle_lock_minutes)) settings.idle_lock_minutes = 15;
  if (!is_choice(clipboard_choices, settings.clipboard_clear_seconds)) {
    settings.clipboard_clear_seconds = 30;
  }
  return settings;
}

std::string to_file_text(const Settings& settings) {
  ordered_json file;
  file["version"] = settings.version;
  file["onboarded"] = settings.onboarded;
  file["mode"] = mode_name(settings.mode);
  if (settings.excel) {
    ordered_json excel;
    excel["path"] = settings.excel->path;
    excel["mapping"] = mapping_json(settings.excel->mapping);
    excel["encrypted"] = settings.excel->encrypted;
    file["excel"] = std::move(excel);
  } else {
    file["excel"] = nullptr;
  }
  file["idle_lock_minutes"] = settings.idle_lock_minutes;
  file["clipboard_clear_seconds"] = settings.clipboard_clear_seconds;
  file["browser_integration"] = settings.browser_integration;
  file["browser_step_done"] = settings.browser_step_done;
  file["extensions_seen"] = settings.extensions_seen;
  file["auto_update_check"] = settings.auto_update_check;
  return file.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Settings Settings::load(const fs::path& path) {
  // Any file that can be read is parsed, whatever its size, as it always was; one that cannot
  // (missing, a folder, unreadable) gives the defaults and stays where it is.
  const auto file = whole_file::read(path, std::numeric_limits<std::uint64_t>::max());
  if (!file) return Settings{};
  if (auto settings = parse_settings(as_text(file->bytes))) return std::move(*settings);
  fs::path set_aside = path;
  set_aside.replace_extension("json.unreadable");
  std::error_code ignored;
  fs::rename(path, set_aside, ignored);
  return Settings{};
}

std::expected<void, IoError> write_settings_file(const fs::path& path, std::string_view text) {
  auto written = fsutil::atomic_write(path, as_bytes(text));
  if (!written) return written;
  // The file names the user's workbook: nobody else may read it, whatever the umask.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    return std::unexpected(IoError{IoError::Kind::Os, errno});
  }
  return {};
}

}  // namespace ashvelins::desktop
