// Cell texts, sheets as grids and the sheet collection shared by the workbook formats.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/fatal.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

// ---- Cell texts ------------------------------------------------------------------------------

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Large enough for every double in fixed notation (up to 309 digits before the point or 324
// after it), and so for the text of any value but a text.
constexpr std::size_t longest_number = 400;

void append_number(double value, bool whole_rule, SecretString& out) {
  if (std::isnan(value)) return out.append("NaN");
  if (std::isinf(value)) return out.append(value < 0 ? "-inf" : "inf");
  char buffer[longest_number];
  std::to_chars_result result{};
  if (whole_rule && std::fabs(value) < 1e15 && std::trunc(value) == value) {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  }
  const auto length = static_cast<std::size_t>(result.ptr - buffer);
  out.append({buffer, length});
  secure_zero(buffer, length);
}

}  // namespace

// Returns the text itself when its byte count is within max_cell_chars, and otherwise the prefix
// that utf8::first_scalars keeps, so short texts are never scanned.
std::string_view cut_to_max_chars(std::string_view text) noexcept {
  // No text of as many bytes has more scalar values.
  if (text.size() <= max_cell_chars) return text;
  return utf8::first_scalars(text, max_cell_chars);
}

// Strips every leading and trailing byte-order mark, however many are repeated, before cutting to
// max_cell_chars. For example, two marks, then "ab", then one mark gives "ab", and a text made
// only of marks becomes empty.
std::string_view shown_text(std::string_view text) noexcept {
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  while (text.ends_with(byte_order_mark)) text.remove_suffix(byte_order_mark.size());
  return cut_to_max_chars(text);
}

// Writes a value's display text by type. Integers are printed in decimal, Float goes through the
// whole-number rule, DateTime prints its raw number in fixed notation, Boolean becomes TRUE or
// FALSE, and Error and Empty add nothing.
void append_cell_text(const CellValue& value, SecretString& out) {
  switch (value.type) {
    case CellValue::Type::Integer: {
      char buffer[24];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.integer);
      out.append({buffer, static_cast<std::size_t>(result.ptr - buffer)});
      // Wipes the whole stack buffer, not just the digits written, so no digits of the value stay
      // behind.
      secure_zero(buffer, sizeof buffer);
      return;
    }
    case CellValue::Type::Float:
      return append_number(value.number, true, out);
    case CellValue::Type::DateTime:
      return append_number(value.number, false, out);
    case CellValue::Type::Text:
    case CellValue::Type::IsoText:
      // Both text kinds go through shown_text, so marks are removed and the length is capped the
      // same way as for texts stored in a sheet.
      return out.append(shown_text(value.text));
    case CellValue::Type::Boolean:
      return out.append(value.boolean ? "TRUE" : "FALSE");
    case CellValue::Type::Error:
    case CellValue::Type::Empty:
      return;
  }
}

// Appends texts directly and returns the end offset that out.append gives. Any other value is
// written into room(longest_number), which guarantees a block with room for the longest number
// text, and the value's end is then read from out.end().
std::uint64_t append_cell_text(const CellValue& value, CellTexts& out) {
  if (value.type == CellValue::Type::Text || value.type == CellValue::Type::IsoText) {
    return out.append(shown_text(value.text));
  }
  append_cell_text(value, out.room(longest_number));
  return out.end();
}

// Builds the text in a local SecretString, then returns a new SecretString made from that text's
// view.
SecretString cell_text(const CellValue& value) {
  SecretString text;
  append_cell_text(value, text);
  return SecretString(text.view());
}

// Uses bijective base 26, taking the last letter first and inserting each new letter at the front.
// Index 26: n=27 gives 'A', then n=1 gives 'A', so the result is "AA". Index 701: n=702 gives 'Z',
// then n=26 gives 'Z', so the result is "ZZ".
std::string column_letter(std::uint64_t index) {
  std::string letters;
  for (std::uint64_t n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

// ---- Sheets ----------------------------------------------------------------------------------

SecretString& CellTexts::room(std::size_t bytes) {
  // Any request above longest_text ends the program, because no single block is promised to hold
  // it.
  if (bytes > longest_text) fatal("cell text longer than a block of cell texts");
  // Starts a new block when the last block's free room, measured against last_capacity_ rather
  // than the vector's own capacity, is less than the request, so no text is ever split across two
  // blocks.
  if (blocks_.empty() || last_capacity_ - blocks_.back().size() < bytes) {
    // Small sheets keep small blocks; large ones reach the stride after a few.
    constexpr std::size_t first_block = std::size_t{64} << 10;
    // Block sizes are 64 KiB doubled once per existing block: 64, 128, 256, 512 and 1024 KiB, then
    // 2048 KiB from the sixth block on. Each size is also capped at block_stride.
    const std::size_t capacity =
        std::min(block_stride, first_block << std::min<std::size_t>(blocks_.size(), 5));
    // Adds the size of the block being closed to the running total before a new one is opened.
    full_blocks_bytes_ += last_size();
    blocks_.emplace_back().reserve(capacity);
    last_capacity_ = capacity;
  }
  return blocks_.back();
}

// Fills a sheet's storage wholesale, for the grid built from a reader's cells.
struct SheetStorage {
  using Span = Sheet::Span;
  // Cells of their own texts only, each ending at its `ends`.
  static void fill(Sheet& sheet, CellTexts text, std::vector<std::uint32_t> ends,
                   std::vector<std::uint32_t> row_ends) {
    sheet.text_ = std::move(text);
    sheet.ends_ = std::move(ends);
    fill_rows(sheet, std::move(row_ends));
  }
  // Cells some of which show `shared` texts: each where its span says.
  static void fill(Sheet& sheet, CellTexts text, BulkVector<Span> spans,
                   std::vector<std::uint32_t> row_ends, std::shared_ptr<const SharedTexts> shared) {
    sheet.text_ = std::move(text);
    sheet.spans_ = std::move(spans);
    sheet.shared_ = std::move(shared);
    fill_rows(sheet, std::move(row_ends));
  }
  static void fill_rows(Sheet& sheet, std::vector<std::uint32_t> row_ends) {
    sheet.row_ends_ = std::move(row_ends);
    // Rows built by into_sheet all have the same width, so the first row's end is also the widest
    // row. For example, with width 3 the row ends are 3, 6, 9 and widest_ is 3.
    sheet.widest_ = sheet.row_ends_.empty() ? 0 : sheet.row_ends_.front();
  }
  // Cell i shows `shared` text i; rows keep their own lengths.
  static void fill_direct(Sheet& sheet, std::shared_ptr<const SharedTexts> shared,
                          std::vector<std::uint32_t> row_ends) {
    sheet.direct_ = true;
    sheet.shared_ = std::move(shared);
    sheet.row_ends_ = std::move(row_ends);
    sheet.widest_ = 0;
    // Rows read this way can differ in length, so every row is measured to find the widest.
    for (std::size_t row = 0; row < sheet.row_ends_.size(); ++row) {
      sheet.widest_ = std::max<std::uint64_t>(sheet.widest_, sheet.stored_row_length(row));
    }
  }
};

void fill_direct(Sheet& sheet, std::shared_ptr<const SharedTexts> shared,
                 std::vector<std::uint32_t> row_ends) {
  SheetStorage::fill_direct(sheet, std::move(shared), std::move(row_ends));
}

std::size_t Sheet::stored_rows() const noexcept { return row_ends_.size(); }

// Row ends are cumulative cell counts, so a row's length is the difference between its end and the
// previous row's end. With row_ends {3, 5}, row 1 has 2 cells. A row past the end has length 0.
std::size_t Sheet::stored_row_length(std::size_t row) const noexcept {
  if (row >= row_ends_.size()) return 0;
  return row_ends_[row] - (row == 0 ? 0 : row_ends_[row - 1]);
}

// Picks one of three layouts in this order: direct shared texts, spans, then cumulative ends. The
// cell's index is the previous row's end plus the index within the row. A cell past the row's
// length reads as an empty view.
std::string_view Sheet::stored_cell(std::size_t row, std::size_t index) const noexcept {
  if (index >= stored_row_length(row)) return {};
  const std::size_t cell = (row == 0 ? 0 : row_ends_[row - 1]) + index;
  if (direct_) return shared_->at(cell);
  if (!spans_.empty()) {
    const Span span = spans_[cell];
    // The shared_bit in a span's length marks a shared text. It must be masked off before the
    // length is used.
    if ((span.length & Span::shared_bit) != 0) {
      return shared_->view(span.offset, span.length & ~Span::shared_bit);
    }
    return text_.at(span.offset, span.length);
  }
  // In the ends layout, a cell's text runs from the previous cell's end to its own end, and the
  // first cell starts at 0.
  return text_.text(cell == 0 ? 0 : ends_[cell - 1], ends_[cell]);
}

// Stored rows are counted from first_row, so the absolute count includes the empty rows above
// them.
std::uint64_t Sheet::row_count_abs() const noexcept { return first_row + stored_rows(); }

std::uint64_t Sheet::col_count_abs() const noexcept { return first_col + widest_; }

std::string_view Sheet::cell(std::uint64_t row, std::uint64_t col) const noexcept {
  // Coordinates above or to the left of the stored area read as empty text.
  if (row < first_row || col < first_col) return {};
  return stored_cell(row - first_row, col - first_col);
}

void Sheet::push_cell(std::string_view text) {
  const std::uint64_t end = text_.append(text);
  // Ends are kept as 32-bit offsets, so sheet text past that range ends the program instead of
  // wrapping.
  if (end > std::numeric_limits<std::uint32_t>::max()) fatal("sheet text beyond 4 GiB");
  ends_.push_back(static_cast<std::uint32_t>(end));
}

void Sheet::end_row() {
  // A row ends at the current total number of cells, so each end matches the cumulative scheme
  // that stored_row_length reads.
  row_ends_.push_back(static_cast<std::uint32_t>(ends_.size()));
  widest_ = std::max<std::uint64_t>(widest_, stored_row_length(row_ends_.size() - 1));
}

std::expected<std::reference_wrapper<const Sheet>, SheetError> Workbook::sheet(
    std::string_view name) const {
  // The first sheet whose name matches wins. If none matches, a SheetMissing error carries the
  // name, and message() shows it.
  for (const Sheet& candidate : sheets) {
    if (candidate.name == name) return std::cref(candidate);
  }
  return std::unexpected(SheetError{SheetError::Kind::SheetMissing, std::string(name)});
}

// ---- Cells of one sheet ----------------------------------------------------------------------

bool SheetCells::place(std::uint32_t row, std::uint32_t col) {
  // The first placed cell starts the bounding box; later cells widen it.
  if (!any_) {
    any_ = true;
    min_row_ = max_row_ = row;
    min_col_ = max_col_ = col;
  } else {
    if (!records_.empty()) {
      const Record& last = records_.back();
      // Clears sorted_ whenever a cell does not come strictly after the previous one in row-major
      // order. For example, a repeat of (2,5) right after (2,5) clears it, while (3,0) after (2,9)
      // does not.
      if (row < last.row || (row == last.row && col <= last.col)) sorted_ = false;
    }
    min_row_ = std::min(min_row_, row);
    max_row_ = std::max(max_row_, row);
    min_col_ = std::min(min_col_, col);
    max_col_ = std::max(max_col_, col);
  }
  // The bounding box above keeps growing after a drop, so width() and height() still report the
  // full area for the limit checks in collect_sheets.
  if (dropped_) return false;
  if (!fits()) {
    // The sheet will be refused; keep only the area from here on.
    dropped_ = true;
    records_ = {};
    text_ = CellTexts();
    return false;
  }
  return true;
}

void SheetCells::refuse_text() {
  // Sets both flags so place stops keeping cells, and frees the records and texts already held.
  text_too_large_ = dropped_ = true;
  records_ = {};
  text_ = CellTexts();
}

void SheetCells::add(std::uint32_t row, std::uint32_t col, const CellValue& value) {
  // Empty values return before place, so they neither widen the bounding box nor clear sorted_.
  if (value.type == CellValue::Type::Empty || !place(row, col)) return;
  const std::uint64_t end = append_cell_text(value, text_);
  if (text_bytes() > allowance_.text_bytes) return refuse_text();
  // The allowance keeps the texts far below 4 GiB.
  records_.push_back({row, col, static_cast<std::uint32_t>(end), 0});
}

// Stores index+1 so that 0 can mean the cell has its own text. The recorded end is the current
// end, so the next record's own text is measured from here and this one's own span is empty.
void SheetCells::add_shared(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
  if (!place(row, col)) return;
  referred_ = true;
  records_.push_back({row, col, static_cast<std::uint32_t>(text_.end()), index + 1});
}

// Adds up the length of every shared text a kept record refers to, counting repeats each time, so
// shared texts count against the same text allowance as the cell's own texts.
void SheetCells::count_shared() {
  if (!referred_ || dropped_) return;
  std::uint64_t bytes = 0;
  for (const Record& record : records_) {
    if (record.shared != 0) bytes += shared_->length(record.shared - 1);
  }
  shared_bytes_ = bytes;
  if (text_bytes() > allowance_.text_bytes) refuse_text();
}

// A sheet with no cells, or one whose cells were dropped, comes back with its name only. Otherwise
// the bounding box becomes a dense grid of width × height cells, with every row full width.
Sheet SheetCells::into_sheet(std::string name) && {
  Sheet sheet(std::move(name));
  if (!any_ || dropped_) return sheet;
  sheet.first_row = min_row_;
  sheet.first_col = min_col_;
  const std::uint64_t w = width();
  const std::uint64_t h = height();
  const auto cells = static_cast<std::size_t>(w * h);
  std::vector<std::uint32_t> row_ends(static_cast<std::size_t>(h));
  for (std::size_t row = 0; row < row_ends.size(); ++row) {
    // With width 3, the row ends are 3, 6, 9 and so on.
    row_ends[row] = static_cast<std::uint32_t>((row + 1) * w);
  }
  const auto slot = [&](const Record& record) {
    // Gives the row-major slot relative to the box. With min (2,1) and width 3, cell (3,2) gets
    // slot 1·3+1 = 4.
    return static_cast<std::size_t>((record.row - min_row_) * w + (record.col - min_col_));
  };
  // The text of its own of the record at `i`, in text_.
  const auto own = [&](std::size_t i) {
    // A record's own text runs from the previous record's end to its own end.
    return std::pair{i == 0 ? std::uint64_t{0} : records_[i - 1].end,
                     std::uint64_t{records_[i].end}};
  };

  if (referred_) {
    // Spans find a cell's text wherever it is: the texts stay where they were written, in
    // order or not (a repeated cell shows the last one).
    BulkVector<SheetStorage::Span> spans(cells);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const Record& record = records_[i];
      SheetStorage::Span& span = spans[slot(record)];
      if (record.shared != 0) {
        // The length carries the shared_bit, which stored_cell masks off before reading the shared
        // text.
        span = {shared_->offset(record.shared - 1),
                static_cast<std::uint32_t>(shared_->length(record.shared - 1)) |
                    SheetStorage::Span::shared_bit};
      } else {
        const auto [previous, end] = own(i);
        // CellTexts::begin_of turns the previous record's end and this end into the start of this
        // record's text.
        const std::uint64_t begin = CellTexts::begin_of(previous, end);
        span = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
      }
    }
    // Records are released before the storage moves into the sheet.
    records_ = {};
    SheetStorage::fill(sheet, std::move(text_), std::move(spans), std::move(row_ends),
                       std::move(shared_));
    return sheet;
  }

  CellTexts text;
  std::vector<std::uint32_t> ends(cells, 0);  // of each cell in text
  // When the records are sorted, the texts already lie in grid order, so text_ is kept as it is
  // and only each slot's end is set.
  if (sorted_) {
    text = std::move(text_);
    for (const Record& record : records_) ends[slot(record)] = record.end;
    // A cell without a text of its own ends where the one before it does.
    for (std::size_t position = 1; position < ends.size(); ++position) {
      // Slots with no record take the end before them. For example, ends {0, 5, 0, 9} become {0,
      // 5, 5, 9}, so slot 2 reads the empty range from 5 to 5.
      ends[position] = std::max(ends[position], ends[position - 1]);
    }
  } else {
    // Cells out of order (or repeated: the last one wins) are laid out anew.
    std::vector<std::size_t> last(ends.size(), records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) last[slot(records_[i])] = i;
    for (std::size_t position = 0; position < last.size(); ++position) {
      if (const std::size_t i = last[position]; i != records_.size()) {
        // Copies each slot's winning text into a new CellTexts in slot order, so the cumulative
        // ends stay ascending.
        const auto [previous, end] = own(i);
        (void)text.append(text_.text(previous, end));
      }
      ends[position] = static_cast<std::uint32_t>(text.end());
    }
  }
  records_ = {};
  SheetStorage::fill(sheet, std::move(text), std::move(ends), std::move(row_ends));
  return sheet;
}

std::expected<std::vector<Sheet>, SheetError> collect_sheets(WorkbookReader& reader) {
  std::vector<Sheet> sheets;
  std::uint64_t total_rows = 0;
  std::uint64_t total_text = 0;
  const std::vector<std::string>& names = reader.sheet_names();
  for (std::size_t index = 0; index < names.size(); ++index) {
    // Each sheet gets only what earlier sheets left of the row limit and text budget. With 300
    // rows already taken, the next sheet may use max_rows − 300.
    auto cells = reader.read_sheet(index, {max_rows - total_rows, expansion_budget - total_text});
    // count_shared runs before the checks below, so shared texts count toward text_too_large.
    if (cells) cells->count_shared();
    // The reader's tables are released after the last sheet is read, and before its result is
    // checked.
    if (index + 1 == names.size()) reader.release_tables();
    // A sheet that cannot be read fails the workbook: left out, it would vanish unnoticed.
    if (!cells) {
      SheetError error = std::move(cells.error());
      if (error.kind == SheetError::Kind::Damaged) {
        // Only Damaged errors get the sheet's name added in front of their detail.
        error.payload = "sheet \"" + names[index] + "\": " + error.payload;
      }
      return std::unexpected(std::move(error));
    }
    // Width and height come from the bounding box, so they also hold for sheets whose cells were
    // dropped.
    if (cells->width() > max_columns) {
      return std::unexpected(too_big("sheet \"" + names[index] + "\" has more than " +
                                     std::to_string(max_columns) + " columns"));
    }
    total_rows += cells->height();
    if (total_rows > max_rows) {
      return std::unexpected(too_big("more than " + std::to_string(max_rows) + " rows"));
    }
    // The cell texts are held to the package's expansion budget too.
    if (cells->text_too_large()) {
      return std::unexpected(too_big("its contents expand to more than 300 MB"));
    }
    total_text += cells->text_bytes();
    sheets.push_back(std::move(*cells).into_sheet(names[index]));
  }
  // Sheets without cells are still added, so NoData comes back only when the reader names no
  // sheets.
  if (sheets.empty()) return std::unexpected(SheetError{SheetError::Kind::NoData, {}});
  return sheets;
}

// ---- Number formats --------------------------------------------------------------------------

bool is_builtin_date_format(std::uint32_t id) noexcept {
  // Ids in these four closed ranges count as date or time formats.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

// Scans only the first section. "yyyy-mm-dd" and "[h]:mm" give true. "\"day\"0", "[Red]0", "\\d0"
// and "0;d" give false. An unclosed quote or bracket also gives false. An empty bracket "[]" is
// skipped over.
bool is_date_format_code(std::string_view code) noexcept {
  // Date and time letters count only outside quoted text, escapes and bracketed colours or
  // locales; an elapsed-time bracket such as [h] is a time.
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the character after an escape, underscore or star, so it never counts as a date
      // letter.
      ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      const auto inside = code.substr(i + 1, close - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) {
        return true;
      }
      i = close;
    } else if (c == ';') {
      return false;  // only the first section decides
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace ashvelins::sheet
