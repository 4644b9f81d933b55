#pragma once

// Workbooks and CSV files written by the tests themselves, so that each case shows its own
// headings and rows, and the committed spreadsheet-mode fixtures.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sheet.hpp"
#include "test_support/sheet_fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::testing {

// One sheet of a written workbook: its name and its rows from A1 on.
struct SheetRows {
  std::string name;
  Grid rows;
};

inline std::string xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// An .xlsx of inline-string cells; an empty text leaves its cell out. `scratch` holds the
// archive while it is made.
inline void write_xlsx(const TempDir& scratch, const std::filesystem::path& path,
                       const std::vector<SheetRows>& sheets) {
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const SheetRows& sheet : sheets) {
    std::string body;
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      const std::string number = std::to_string(r + 1);
      body += "<row r=\"" + number + "\">";
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        if (sheet.rows[r][c].empty()) continue;
        body += "<c r=\"" + sheet::column_letter(c) + number + "\" t=\"inlineStr\"><is><t>" +
                xml_text(sheet.rows[r][c]) + "</t></is></c>";
      }
      body += "</row>";
    }
    bodies.emplace_back(sheet.name, std::move(body));
  }
  const Bytes bytes = zip_bytes(scratch, workbook_parts(bodies));
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::filesystem::path spreadsheet_fixture(const std::string& name) {
  return std::filesystem::path(ASHVELINS_TEST_DATA_DIR) / "spreadsheet" / name;
}

// logins_encrypted.xlsx opens with this.
inline constexpr std::string_view fixture_password = "open sesame 42";

}  // namespace ashvelins::testing
