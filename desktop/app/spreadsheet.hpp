#pragma once

// The results of spreadsheet mode's file wizard, as the page receives them: what a picked file
// is (FileInfo) and what a column matching makes of one of its sheets (MappingPreview). The
// operations that build them are Core's (state.hpp); the matching shared by accepting a
// workbook and reviewing an import is resolve_mapping below.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "core/mapping.hpp"
#include "core/sheet.hpp"
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {

// A picked file after it was read and parsed (or found to need its password).
struct FileInfo {
  sheet::FileKind kind;             // `unknown` for a CSV file
  bool needs_password = false;      // an encrypted workbook and no password given
  std::vector<std::string> sheets;  // workbook order; empty when locked
  std::optional<sheet::ProtectionSummary> protection;  // absent when locked
  bool encrypted = false;                              // true also when a password is needed
  std::string file_name;
};

// One column of a preview's heading row.
struct ColumnHeader {
  std::uint64_t column = 0;  // absolute, 0-based
  std::string letter;        // "A", "B", ...
  std::string header;        // trimmed, maybe empty
  friend bool operator==(const ColumnHeader&, const ColumnHeader&) = default;
};

// What a matching makes of a sheet of the pending file: its first rows and their number.
struct MappingPreview {
  std::string sheet;
  std::uint64_t header_row = 0;  // absolute, 0-based
  std::uint64_t max_row = 0;     // the sheet's last row index; 0 for a sheet without rows
  std::vector<ColumnHeader> headers;
  mapping::SheetMapping mapping;
  std::vector<mapping::PreviewRow> rows;  // at most preview_rows
  std::uint64_t total = 0;                // credentials the matching produces
  std::optional<std::string> mapping_error;
};

// Rows a preview shows, however large the sheet.
inline constexpr std::size_t preview_rows = 8;

// Compact JSON, members in the order above; the protection summary as
// {"workbook_structure", "protected_sheet_parts", "modify_password"}. TextNotUnicode when a text
// read from the file is not UTF-8.
[[nodiscard]] Result<SecretString> to_json(const FileInfo& info);
[[nodiscard]] Result<SecretString> to_json(const MappingPreview& preview);

// The matching to use for the page's matching on `sheet`: guessed from the sheet's own
// headings at the page's heading row, with each column's field taken from the page's first
// column of the same index; a column the page did not send is ignored. The error says why
// the matching cannot be used.
[[nodiscard]] std::expected<mapping::SheetMapping, mapping::MappingError> resolve_mapping(
    const sheet::Sheet& sheet, const mapping::SheetMapping& page_mapping);

}  // namespace ashvelins::desktop
