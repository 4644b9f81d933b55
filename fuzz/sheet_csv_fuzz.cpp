// Any bytes as a CSV file: decoding, delimiter choice and splitting.

#include <cstddef>
#include <cstdint>

#include "core/sheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto workbook = ashvelins::sheet::parse_csv_bytes({data, size}, "Fuzz");
  if (workbook) {
    const auto& sheet = workbook->sheets.front();
    for (std::size_t row = 0; row < sheet.stored_rows(); ++row) {
      (void)sheet.stored_cell(row, sheet.stored_row_length(row) - 1);
    }
  }
  return 0;
}
