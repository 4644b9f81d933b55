#pragma once

// Pieces shared by the xlsx, xls and CSV readers behind sheet.hpp.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/secret.hpp"
#include "core/sheet.hpp"
#include "core/whole_file.hpp"

namespace ashvelins::sheet {

inline SheetError damaged(std::string detail) {
  return {SheetError::Kind::Damaged, std::move(detail)};
}
inline SheetError too_big(std::string detail) {
  return {SheetError::Kind::TooBig, std::move(detail)};
}

// Cell values as the readers report them.
inline CellValue text_cell(std::string_view text, bool iso = false) {
  CellValue value;
  value.type = iso ? CellValue::Type::IsoText : CellValue::Type::Text;
  value.text = text;
  return value;
}
inline CellValue number_cell(double number, bool date) {
  CellValue value;
  value.type = date ? CellValue::Type::DateTime : CellValue::Type::Float;
  value.number = number;
  return value;
}
inline CellValue boolean_cell(bool boolean) {
  CellValue value;
  value.type = CellValue::Type::Boolean;
  value.boolean = boolean;
  return value;
}
inline CellValue error_cell() {
  CellValue value;
  value.type = CellValue::Type::Error;
  return value;
}

// The whole file (at most 50 MiB) as read_bytes reads it, without the fingerprint: for a file
// whose identity is never kept (CSV).
[[nodiscard]] std::expected<whole_file::Contents, SheetError> read_contents(
    const std::filesystem::path& path);

// A file's fingerprint (FileBytes::fingerprint) from its bytes.
[[nodiscard]] std::string fingerprint(ByteView bytes);

// Appends the cell text of `value` (see cell_text) to `out`.
void append_cell_text(const CellValue& value, SecretString& out);
// The same as one more text of `out`: its end offset there.
std::uint64_t append_cell_text(const CellValue& value, CellTexts& out);

// `text` without U+FEFF at either end, cut to `max_cell_chars` scalar values.
[[nodiscard]] std::string_view shown_text(std::string_view text) noexcept;

// Text cut to its first `max_cell_chars` scalar values.
[[nodiscard]] std::string_view cut_to_max_chars(std::string_view text) noexcept;

// Texts stored once, each referred to by its index from any number of cells (see Sheet). A
// text is written at the end of the store, then added: what a cell shows of it is kept. Or
// the texts lie where they are in bytes the table adopts whole (a CSV file's, split in place),
// each added by its place there.
class SharedTexts {
 public:
  SharedTexts() = default;
  // `bytes` wipe themselves when the table goes, with every text in them.
  explicit SharedTexts(SecretBuffer bytes) noexcept : adopted_(std::move(bytes)) {}
  // The adopted bytes, for texts rewritten in place (never longer than what they replace).
  [[nodiscard]] std::span<std::uint8_t> adopted() noexcept { return adopted_; }
  // Adds the text of `length` bytes at `offset` in the adopted bytes, as it is.
  void add_adopted(std::size_t offset, std::size_t length) {
    entries_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)});
  }
  void reserve_entries(std::size_t count) { entries_.reserve(count); }

  // Room for `count` texts of `bytes` bytes in all, reserved once: room never written costs no
  // memory.
  void reserve(std::size_t count, std::size_t bytes) {
    entries_.reserve(count);
    store_.reserve(bytes);
  }
  // Where the next text is written, at its end.
  [[nodiscard]] SecretString& store() noexcept { return store_; }
  // Adds the text written since `begin`, an offset in the store. Offsets fit 32 bits: the
  // store holds what one workbook stream or shared-strings part decodes to, within the
  // expansion budget.
  void add(std::size_t begin) {
    const std::string_view text = store_.view().substr(begin);
    const std::string_view shown = shown_text(text);
    const auto offset = begin + static_cast<std::size_t>(shown.data() - text.data());
    entries_.push_back(
        {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(shown.size())});
  }

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  // What a cell shows of the text at `index` (below size()).
  [[nodiscard]] std::string_view at(std::size_t index) const noexcept {
    const Entry entry = entries_[index];
    return {base() + entry.offset, entry.length};
  }
  [[nodiscard]] std::size_t length(std::size_t index) const noexcept {
    return entries_[index].length;
  }
  // Where that text lies, for a cell that keeps it (see view()).
  [[nodiscard]] std::uint32_t offset(std::size_t index) const noexcept {
    return entries_[index].offset;
  }
  // The `length` bytes at `offset` of the texts' storage.
  [[nodiscard]] std::string_view view(std::uint32_t offset, std::uint32_t length) const noexcept {
    return {base() + offset, length};
  }

 private:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
  };
  [[nodiscard]] const char* base() const noexcept {
    return adopted_.empty() ? store_.data() : reinterpret_cast<const char*>(adopted_.data());
  }
  SecretString store_;
  SecretBuffer adopted_;
  BulkVector<Entry> entries_;
};

// Makes `sheet` show the texts of `shared` in order, cell i text i, in rows that end at
// `row_ends` (cell counts).
void fill_direct(Sheet& sheet, std::shared_ptr<const SharedTexts> shared,
                 std::vector<std::uint32_t> row_ends);

// The cells a reader reports for one sheet, in any order, gathered before the used area is
// known. Once the area can no longer fit the limits, cells are counted into the area but no
// longer stored, so a hostile sheet cannot grow memory past the limits.
// What a sheet may still add to the workbook: rows, and bytes of cell text (one shared string
// referenced from millions of cells must not grow memory without bound).
struct Allowance {
  std::uint64_t rows = max_rows;
  std::uint64_t text_bytes = expansion_budget;
};

class SheetCells {
 public:
  explicit SheetCells(Allowance allowance) noexcept : allowance_(allowance) {}

  // Room for the cells expected, capped by the limits (unused room costs no memory): growing
  // the list as cells come would hold the old and the new list at once.
  void reserve_cells(std::uint64_t count) {
    records_.reserve(static_cast<std::size_t>(std::min(count, allowance_.rows * max_columns)));
  }

  // An Empty value is no value and leaves the area alone.
  void add(std::uint32_t row, std::uint32_t col, const CellValue& value);
  // The texts that add_shared() refers to; the sheet keeps them as long as a cell does.
  void refer_to(std::shared_ptr<const SharedTexts> texts) noexcept { shared_ = std::move(texts); }
  // A text cell that shows the shared text at `index` (below its table's size), as add()
  // would store a copy of it.
  void add_shared(std::uint32_t row, std::uint32_t col, std::uint32_t index);
  // Counts the bytes of the shared texts that cells show to the allowance, as copies would
  // count, once all cells are in: the lengths are looked up all at once rather than cell by
  // cell, where each look-up waited for memory. Until then text_bytes() leaves them out.
  void count_shared();

  [[nodiscard]] bool empty() const noexcept { return !any_; }
  [[nodiscard]] std::uint64_t width() const noexcept { return any_ ? max_col_ - min_col_ + 1 : 0; }
  [[nodiscard]] std::uint64_t height() const noexcept { return any_ ? max_row_ - min_row_ + 1 : 0; }
  [[nodiscard]] bool text_too_large() const noexcept { return text_too_large_; }
  [[nodiscard]] std::uint64_t text_bytes() const noexcept { return text_.bytes() + shared_bytes_; }

  // The sheet of the used area; only when the area fits the limits.
  [[nodiscard]] Sheet into_sheet(std::string name) &&;

 private:
  struct Record {
    std::uint32_t row;
    std::uint32_t col;
    std::uint32_t end;     // of this cell's own text in text_, which holds them in record order
    std::uint32_t shared;  // 0, or the index of the shared text it shows + 1
  };

  [[nodiscard]] bool fits() const noexcept {
    return width() <= max_columns && height() <= allowance_.rows && !text_too_large_;
  }
  // Takes the cell into the area: whether it is to be stored.
  [[nodiscard]] bool place(std::uint32_t row, std::uint32_t col);
  // Drops what is stored: the texts exceed the allowance.
  void refuse_text();

  Allowance allowance_;
  bool text_too_large_ = false;
  bool any_ = false;
  bool sorted_ = true;
  bool dropped_ = false;
  bool referred_ = false;  // a stored cell refers to a shared text
  std::uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  CellTexts text_;
  std::shared_ptr<const SharedTexts> shared_;
  std::uint64_t shared_bytes_ = 0;  // of the shared texts the cells show
  BulkVector<Record> records_;
};

// The cell source of one workbook format.
class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  // Every sheet's name in workbook order, hidden sheets included.
  [[nodiscard]] const std::vector<std::string>& sheet_names() const noexcept { return names_; }
  // The cells of the sheet at `index`, or why they cannot be read.
  [[nodiscard]] virtual std::expected<SheetCells, SheetError> read_sheet(std::size_t index,
                                                                         Allowance allowance) = 0;
  // Gives back the tables every sheet reads from (shared strings): called once the last
  // sheet is read, so that they are gone before its grid is laid out, but for texts that
  // sheets' cells show without a copy (SharedTexts), which those sheets keep.
  virtual void release_tables() noexcept = 0;

 protected:
  std::vector<std::string> names_;
};

// The sheets of a workbook within the column and row limits; NoData when none is readable.
[[nodiscard]] std::expected<std::vector<Sheet>, SheetError> collect_sheets(WorkbookReader& reader);

// Whether an Excel number format shows a date or a time.
[[nodiscard]] bool is_builtin_date_format(std::uint32_t id) noexcept;
[[nodiscard]] bool is_date_format_code(std::string_view code) noexcept;

// The cell formats of a workbook in order, each known to show a date or not: custom number
// formats first, then the cell formats that name a number format.
class DateStyles {
 public:
  void add_format(std::uint32_t id, std::string_view code) {
    custom_.emplace_back(id, is_date_format_code(code));
  }
  void add_style(std::uint32_t format_id) {
    bool date = is_builtin_date_format(format_id);
    for (const auto& [id, custom_date] : custom_) {
      if (id == format_id) date = custom_date;
    }
    styles_.push_back(date);
  }
  [[nodiscard]] bool is_date(std::uint64_t style) const noexcept {
    return style < styles_.size() && styles_[style];
  }

 private:
  std::vector<std::pair<std::uint32_t, bool>> custom_;
  std::vector<bool> styles_;
};

// ---- Containers --------------------------------------------------------------------------------

struct ZipDiscard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// A read-only archive over bytes that must outlive it, or the ZIP reader's error text.
[[nodiscard]] std::expected<ZipArchive, std::string> open_zip(ByteView bytes, int flags);

// The kind of a compound file (OLE2): an encrypted workbook, an .xls workbook or unknown.
[[nodiscard]] FileKind compound_kind(ByteView bytes);

struct ZipFileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// A deflated entry of a package expanded through ISA-L, about three times as fast as the zlib
// that libzip expands with; its size and CRC-32 are checked at its end, as libzip checks them.
// The expander's window of expanded bytes lies in wiping storage.
class EntryInflater {
 public:
  // For an entry with something deflated in it and no encryption; null for anything else,
  // which libzip reads.
  [[nodiscard]] static std::unique_ptr<EntryInflater> open(zip_t* archive, zip_uint64_t index);

  // The next expanded bytes into `into`: their count, 0 at the end, or what is wrong.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into);

 private:
  EntryInflater(ZipFile raw, std::uint64_t size, std::uint32_t crc);
  // Expands into `into` until it is full, the entry ends or a failure is met (kept in failure_).
  std::size_t expand(std::span<std::uint8_t> into);

  ZipFile raw_;         // the entry's deflated bytes
  SecretBytes state_;   // an inflate_state, whose history holds expanded bytes
  SecretBytes input_;   // deflated bytes read ahead of the expander
  std::uint64_t size_;  // expanded, as the package states it
  std::uint64_t expanded_ = 0;
  std::uint32_t crc_;  // of the expanded bytes, as the package states it
  bool input_ended_ = false;
  std::optional<std::string> failure_;  // answered by every read once its bytes are out
};

// ---- Protection scan -------------------------------------------------------------------------

// Reads the next piece of a part into the buffer: the number of bytes read (0 at the end) or
// the reader's error text.
using PartReader = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

// Streams a part once, charging `budget`, and captures the text of the first occurrence of
// each "<" + tag (up to its ">", at most 4,096 bytes), in the order of `tags`.
[[nodiscard]] std::expected<std::vector<std::optional<std::string>>, SheetError> scan_tags(
    const PartReader& read, std::span<const std::string_view> tags, std::uint64_t& budget);

// The tag capture of scan_tags, fed piece by piece.
class TagScan {
 public:
  explicit TagScan(std::span<const std::string_view> tags);
  void feed(std::string_view piece);
  // One capture per tag, in the order of the tags.
  [[nodiscard]] std::vector<std::optional<std::string>> finish() &&;

 private:
  void capture(std::size_t tag, std::string_view head, std::string_view rest);

  std::vector<std::string> patterns_;
  std::size_t longest_ = 1;
  std::vector<std::optional<std::string>> captures_;
  std::vector<bool> open_;  // the capture may still grow
  SecretString window_;     // the last bytes, for a pattern split between pieces
};

// The attributes of a captured tag as (local name, value); empty if the tag was cut.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tag_attrs(std::string_view tag);

// XML's boolean: "1", or "true" in any case.
[[nodiscard]] bool attribute_true(std::string_view value) noexcept;

// Walks an .xls workbook stream as BIFF records for Excel's protections; refuses FILEPASS
// (.xls password encryption) and truncated records.
[[nodiscard]] std::expected<ProtectionSummary, SheetError> scan_biff(ByteView stream);

// The entries of a package, each expanded once: every part that the reader parses is scanned
// for Excel's protections as it is read (PartStream), every other one by scan_rest. All of it
// is charged to the package's expansion budget.
class PackageScan {
 public:
  explicit PackageScan(zip_t* archive);

  // Reads every entry that was not read yet, in archive order, except those in `later`.
  [[nodiscard]] std::expected<void, SheetError> scan_rest(std::span<const zip_uint64_t> later = {});

  [[nodiscard]] const ProtectionSummary& summary() const noexcept { return summary_; }

 private:
  friend class PartStream;
  [[nodiscard]] std::string_view name(zip_uint64_t index) const;
  void record(zip_uint64_t index, std::vector<std::optional<std::string>> captures);

  zip_t* archive_;
  std::uint64_t budget_ = expansion_budget;
  std::vector<bool> scanned_;  // per entry: its protections are counted
  ProtectionSummary summary_;
};

inline constexpr std::size_t part_piece_size = 65'536;

// Reads a part's pieces (from anything with next()) to its end: the failure met, if any.
template <class Pieces>
[[nodiscard]] std::expected<void, SheetError> read_to_end(Pieces& pieces) {
  while (true) {
    const auto piece = pieces.next();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return {};
  }
}

// One entry of a package streamed in pieces of part_piece_size bytes through wiping storage,
// charged to the budget and scanned as it goes. A failure (the budget, a read error) repeats
// once met.
class PartStream {
 public:
  [[nodiscard]] static std::expected<PartStream, SheetError> open(PackageScan& scan,
                                                                  zip_uint64_t index);

  // The next piece (empty at the end), valid until the next call.
  [[nodiscard]] std::expected<ByteView, SheetError> next();
  // The next piece into `into` (the caller's wiping storage): its size, 0 at the end.
  [[nodiscard]] std::expected<std::size_t, SheetError> read(std::span<std::uint8_t> into);
  // Reads the rest to the end, so that all of it is counted and scanned.
  [[nodiscard]] std::expected<void, SheetError> finish();

 private:
  PartStream(PackageScan& scan, zip_uint64_t index, ZipFile file,
             std::unique_ptr<EntryInflater> inflater);
  // The next expanded bytes of the entry, or the reader's error text.
  [[nodiscard]] std::expected<std::size_t, std::string> expand(std::span<std::uint8_t> into);

  PackageScan* scan_;
  zip_uint64_t index_;
  ZipFile file_;                             // or
  std::unique_ptr<EntryInflater> inflater_;  // for a deflated entry
  SecretBytes buffer_;                       // for next(), sized at its first call
  std::optional<TagScan> tags_;              // absent once counted
  std::optional<SheetError> error_;
  bool ended_ = false;
};

// A part's pieces expanded on a thread beside the parser's, a few pieces ahead, so that the
// expansion and the parse overlap; where no thread can be had, in place. next() and finish()
// answer as the stream's do, in the same order. Until finish() has answered, the package
// (its budget, its scan) belongs to the reading thread.
class PartReadAhead {
 public:
  explicit PartReadAhead(PartStream stream);
  ~PartReadAhead();
  PartReadAhead(const PartReadAhead&) = delete;
  PartReadAhead& operator=(const PartReadAhead&) = delete;

  [[nodiscard]] std::expected<ByteView, SheetError> next();
  [[nodiscard]] std::expected<void, SheetError> finish();

 private:
  struct Pieces;
  [[nodiscard]] std::expected<ByteView, SheetError> next_ahead();

  std::unique_ptr<Pieces> pieces_;
  std::jthread reader_;  // declared last: stopped and joined before the pieces go
};

// ---- xls ---------------------------------------------------------------------------------------

// The detail of .xls password encryption.
inline constexpr std::string_view xls_encryption = "Excel 97\u20132003 (.xls) password encryption";

// A reader over a BIFF8 workbook stream.
[[nodiscard]] std::expected<std::unique_ptr<WorkbookReader>, std::string> open_biff(
    ByteView stream);

}  // namespace ashvelins::sheet
