#pragma once

// The settings file "settings.json": how the application is used, the saved spreadsheet with
// its column matching, the delays, browser filling and the first-run flags. Read once at
// start into memory, which is the master copy from then on; written back whole after every
// change. A file that does not parse is set aside as "settings.json.unreadable" and the
// defaults apply: a damaged file never stops the application.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/mapping.hpp"

namespace ashvelins::desktop {

enum class Mode : std::uint8_t { none, excel, vault };

// "none", "excel", "vault".
[[nodiscard]] std::string_view mode_name(Mode mode) noexcept;

// The delays the page offers; a loaded value off these lists falls back to the default.
inline constexpr std::array<std::uint32_t, 6> idle_choices{1, 5, 15, 30, 60, 240};  // minutes
inline constexpr std::array<std::uint32_t, 4> clipboard_choices{15, 30, 60, 120};   // seconds

// The saved spreadsheet source of spreadsheet mode.
struct ExcelSource {
  std::string path;  // as the user picked it
  mapping::SheetMapping mapping;
  bool encrypted = false;  // the workbook needs an open password
  friend bool operator==(const ExcelSource&, const ExcelSource&) = default;
};

// Members in the order in which they are written.
struct Settings {
  std::uint32_t version = 1;  // written as read, never changed
  bool onboarded = false;
  Mode mode = Mode::none;
  std::optional<ExcelSource> excel;
  std::uint32_t idle_lock_minutes = 15;
  std::uint32_t clipboard_clear_seconds = 30;
  bool browser_integration = true;
  bool browser_step_done = false;
  std::vector<std::string> extensions_seen;  // "chrome", "firefox", in order of first use
  bool auto_update_check = true;

  friend bool operator==(const Settings&, const Settings&) = default;

  // Never fails: an unreadable file gives the defaults; one that does not parse is renamed
  // to "<name>.json.unreadable" (replacing an older one) and gives the defaults.
  [[nodiscard]] static Settings load(const std::filesystem::path& path);
};

// The file form: pretty-printed JSON, two spaces per level, ending in a line break.
[[nodiscard]] std::string to_file_text(const Settings& settings);

// Writes a file form made by to_file_text atomically, readable by the user only.
[[nodiscard]] std::expected<void, IoError> write_settings_file(const std::filesystem::path& path,
                                                               std::string_view text);

// The file's bytes as a record, or nothing when they do not parse: not one JSON object, a
// member given twice, a value of the wrong type (numbers must be integers from 0 to
// 4294967295), a mode other than the three names, an incomplete spreadsheet source or a
// column matching that the mapping module refuses. Members of other names are ignored;
// missing ones take their defaults. Delays off their lists are corrected to the defaults.
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view text);

}  // namespace ashvelins::desktop
