// Any bytes as a workbook of whatever kind they look like. No password is given, so an
// encrypted workbook stops before the key derivation (its decryption has a target of its own).

#include <cstddef>
#include <cstdint>

#include "core/sheet.hpp"

// libgsf leaks a few bytes of its own directory entries (allocated through GLib, whose frames
// are all a fast unwind sees) on some damaged compound files; that is the library's, not ours,
// and must not end the run. Nothing of ours allocates through GLib.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgsf-1.so\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto workbook = ashvelins::sheet::parse_workbook_bytes({data, size}, std::nullopt);
  if (workbook) {
    for (const auto& sheet : workbook->sheets) {
      for (std::uint64_t row = sheet.first_row; row < sheet.row_count_abs(); ++row) {
        (void)sheet.cell(row, sheet.col_count_abs() - 1);
      }
    }
  } else {
    (void)message(workbook.error());
  }
  return 0;
}
