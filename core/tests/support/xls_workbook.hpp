#pragma once

// Excel 97-2003 workbook streams (BIFF8) made by hand, so that a test holds exactly the
// records, strings and CONTINUE records it is about.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/fatal.hpp"

namespace ashvelins::testing::xls {

inline void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
inline void put_record(Bytes& out, std::uint16_t type, const Bytes& data) {
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
inline Bytes begin_of_file(std::uint16_t substream) {
  Bytes data;
  put16(data, 0x0600);
  put16(data, substream);
  data.resize(16);
  return data;
}

// The characters of a string as BIFF8 stores them: 16-bit units when `wide`, else one byte
// each (code points up to U+00FF); with the 16-bit length and option byte first.
inline Bytes unicode_string(const std::u32string& text, bool wide) {
  Bytes out;
  std::vector<std::uint16_t> units;
  for (const char32_t c : text) {
    if (c >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  put16(out, static_cast<std::uint32_t>(units.size()));
  out.push_back(wide ? 1 : 0);
  for (const std::uint16_t unit : units) {
    if (wide) {
      put16(out, unit);
    } else {
      out.push_back(static_cast<std::uint8_t>(unit));
    }
  }
  return out;
}

// The data of a shared string table that holds `texts` (each with its width) in one record.
inline Bytes string_table(const std::vector<std::pair<std::u32string, bool>>& texts) {
  Bytes table;
  put32(table, static_cast<std::uint32_t>(texts.size()));
  put32(table, static_cast<std::uint32_t>(texts.size()));
  for (const auto& [text, wide] : texts) {
    const Bytes string = unicode_string(text, wide);
    table.insert(table.end(), string.begin(), string.end());
  }
  return table;
}

// Cell records, appended to a sheet's records: a cell that shows shared string `index`, a
// label that holds its text itself, a number.
inline void shared_string_cell(Bytes& sheet, std::uint16_t row, std::uint16_t col,
                               std::uint32_t index) {
  Bytes data;
  put16(data, row);
  put16(data, col);
  put16(data, 0);
  put32(data, index);
  put_record(sheet, 0x00FD, data);
}
inline void label_cell(Bytes& sheet, std::uint16_t row, std::uint16_t col,
                       const std::u32string& text, bool wide) {
  Bytes data;
  put16(data, row);
  put16(data, col);
  put16(data, 0);
  const Bytes string = unicode_string(text, wide);
  data.insert(data.end(), string.begin(), string.end());
  put_record(sheet, 0x0204, data);
}
inline void number_cell(Bytes& sheet, std::uint16_t row, std::uint16_t col, double value) {
  Bytes data;
  put16(data, row);
  put16(data, col);
  put16(data, 0);
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  put32(data, static_cast<std::uint32_t>(bits));
  put32(data, static_cast<std::uint32_t>(bits >> 32));
  put_record(sheet, 0x0203, data);
}

// A workbook stream: the shared string table's record holds `table.front()` and a CONTINUE
// record each further piece (no table when `table` is empty); then a sheet "Sheet1",
// "Sheet2", … for each list of cell records in `sheets`.
inline Bytes workbook(const std::vector<Bytes>& table, const std::vector<Bytes>& sheets) {
  if (sheets.size() > 9) fatal("xls::workbook: at most nine sheets");
  constexpr std::size_t boundsheet_size = 4 + 4 + 2 + 2 + 6;          // header, offset, flags, name
  std::size_t offset = 4 + 16 + sheets.size() * boundsheet_size + 4;  // BOF, sheets, EOF
  for (const Bytes& piece : table) offset += 4 + piece.size();

  Bytes globals;
  put_record(globals, 0x0809, begin_of_file(0x0005));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    Bytes boundsheet;
    put32(boundsheet, static_cast<std::uint32_t>(offset));
    put16(boundsheet, 0);
    boundsheet.push_back(6);
    boundsheet.push_back(0);
    for (const char c : "Sheet" + std::to_string(i + 1)) {
      boundsheet.push_back(static_cast<std::uint8_t>(c));
    }
    put_record(globals, 0x0085, boundsheet);
    offset += 4 + 16 + sheets[i].size() + 4;
  }
  for (std::size_t piece = 0; piece < table.size(); ++piece) {
    put_record(globals, piece == 0 ? 0x00FC : 0x003C, table[piece]);
  }
  put_record(globals, 0x000A, {});
  for (const Bytes& sheet : sheets) {
    put_record(globals, 0x0809, begin_of_file(0x0010));
    globals.insert(globals.end(), sheet.begin(), sheet.end());
    put_record(globals, 0x000A, {});
  }
  if (globals.size() != offset) fatal("xls::workbook: a sheet's offset is wrong");
  return globals;
}

}  // namespace ashvelins::testing::xls
