#pragma once

// Helpers for the spreadsheet tests: fixture paths, sheets as plain grids, and packages
// written with libzip for inputs too large to commit.

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "core/sheet.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::testing {

using Grid = std::vector<std::vector<std::string>>;

inline std::filesystem::path sheet_fixture(const std::string& name) {
  return std::filesystem::path(ASHVELINS_TEST_DATA_DIR) / "sheet" / name;
}

inline Bytes fixture_bytes(const std::string& name) {
  const std::string contents = read_file(sheet_fixture(name));
  return {contents.begin(), contents.end()};
}

// The stored rows of a sheet, copied out for comparison (test data only).
inline Grid grid(const sheet::Sheet& sheet) {
  Grid rows;
  for (std::size_t r = 0; r < sheet.stored_rows(); ++r) {
    auto& row = rows.emplace_back();
    for (std::size_t c = 0; c < sheet.stored_row_length(r); ++c) {
      row.emplace_back(sheet.stored_cell(r, c));
    }
  }
  return rows;
}

// A ZIP archive of the given entries (name, contents), as bytes.
inline Bytes zip_bytes(const TempDir& dir,
                       const std::vector<std::pair<std::string, std::string_view>>& entries) {
  const auto path = dir / "package.zip";
  std::filesystem::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) fatal("zip_open failed");
  for (const auto& [name, contents] : entries) {
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Small entries are stored and large ones deflated at the fastest level: the tests make
    // thousands of entries and hundreds of mebibytes.
    if (index < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 contents.size() < 1024 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1) != 0) {
      fatal("zip_file_add failed");
    }
  }
  if (zip_close(archive) != 0) fatal("zip_close failed");
  const std::string written = read_file(path);
  return {written.begin(), written.end()};
}

inline Bytes zip_bytes(const TempDir& dir,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, std::string_view>> views(entries.begin(), entries.end());
  return zip_bytes(dir, views);
}

// The parts of a minimal workbook whose sheets have the given worksheet bodies.
inline std::vector<std::pair<std::string, std::string>> workbook_parts(
    const std::vector<std::pair<std::string, std::string>>& sheets) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sheet_tags, rels;
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    sheet_tags +=
        "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + rel +
            "/worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + id + ".xml",
                       "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheets[i].second +
                           "</sheetData></worksheet>");
  }
  parts.insert(parts.begin(),
               {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                       "\"><sheets>" + sheet_tags + "</sheets></workbook>"});
  parts.insert(parts.begin() + 1,
               {"xl/_rels/workbook.xml.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\">" +
                    rels + "</Relationships>"});
  return parts;
}

}  // namespace ashvelins::testing
