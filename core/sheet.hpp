#pragma once

// The spreadsheet reader: reads a workbook (.xlsx, .xlsm, .xls, also password-encrypted .xlsx)
// or a CSV file the user chose into grids of cell texts. It only reads: the file is read whole
// into memory and closed, and every buffer that held its contents is wiped before release.
// Cell texts may be the user's passwords, so a sheet keeps them in wiping storage.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace ashvelins::sheet {

// ---- Limits ----------------------------------------------------------------------------------

inline constexpr std::uint64_t max_file_bytes = 52'428'800;  // 50 MiB
inline constexpr std::size_t max_zip_entries = 5'000;
inline constexpr std::uint64_t expansion_budget = 314'572'800;  // 300 MiB over all parts
inline constexpr std::uint64_t max_columns = 200;
inline constexpr std::uint64_t max_rows = 50'000;      // over all sheets of a workbook
inline constexpr std::size_t max_cell_chars = 10'000;  // Unicode scalar values

// ---- Errors ----------------------------------------------------------------------------------

// Why a spreadsheet could not be used; message() is the finished user message.
struct SheetError {
  enum class Kind : std::uint8_t {
    NotFound,  // payload: the path
    PermissionDenied,
    TooLarge,
    PasswordRequired,
    WrongPassword,
    UnsupportedEncryption,  // payload: the scheme
    OpenDocument,
    ExcelBinary,
    NotExcel,
    Damaged,  // payload: detail
    TooBig,   // payload: detail
    NoData,
    SheetMissing,  // payload: the sheet name
    Io,            // payload: the system's error text
  };

  Kind kind;
  std::string payload;

  friend bool operator==(const SheetError&, const SheetError&) = default;
};

[[nodiscard]] std::string message(const SheetError& error);

// ---- Files -----------------------------------------------------------------------------------

struct FileBytes {
  SecretBuffer bytes;                     // the whole file, wiped on release
  std::optional<std::uint64_t> modified;  // whole seconds since 1970, absent before 1970
  std::string fingerprint;                // SHA-256, 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// What a chosen file is, told from its bytes alone.
struct FileKind {
  enum class Kind : std::uint8_t {
    Xlsx,
    EncryptedXlsx,
    UnsupportedEncryption,  // `detail` names the scheme
    Xls,
    Ods,
    Xlsb,
    Unknown,
  };

  Kind kind = Kind::Unknown;
  std::string detail;

  friend bool operator==(const FileKind&, const FileKind&) = default;
};

// "xlsx", "encrypted_xlsx", "unsupported_encryption", "xls", "ods", "xlsb", "unknown".
[[nodiscard]] std::string_view kind_name(FileKind::Kind kind) noexcept;

// Reads the whole file (at most 50 MiB) and fingerprints it.
[[nodiscard]] std::expected<FileBytes, SheetError> read_bytes(const std::filesystem::path& path);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string hex(ByteView bytes);

// Never fails; looks only at the bytes, not at a file name.
[[nodiscard]] FileKind detect_kind(ByteView bytes);

// ---- Workbooks -------------------------------------------------------------------------------

// Cell texts back to back in wiping blocks that never move: the store grows by adding a block,
// never by copying what it holds into a larger one (a sheet's texts fill megabytes). A text
// never straddles two blocks. Offsets count as if every block took `block_stride` bytes, so an
// end offset alone tells the block and the place of a text: the text that ends at `end` after
// one that ended at `previous` begins at the later of `previous` and the start of its block.
class CellTexts {
 public:
  // Blocks grow from 64 KiB to this, a huge page (detail::allocate_bulk); each holds the longest
  // cell text (10,000 characters of at most 4 bytes, or a number's few hundred digits) many
  // times over.
  static constexpr std::size_t block_stride = detail::huge_page_size;
  static constexpr std::size_t longest_text = block_stride / 16;

  // Appends a text of at most `longest_text` bytes; its end offset.
  std::uint64_t append(std::string_view text) {
    room(text.size()).append(text);
    return end();
  }
  // The last block with room for `bytes` more (at most `longest_text`), for a text written
  // into it piece by piece; end() is then the offset after it.
  [[nodiscard]] SecretString& room(std::size_t bytes);

  // The offset after the last text.
  [[nodiscard]] std::uint64_t end() const noexcept {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * block_stride + blocks_.back().size();
  }
  // The bytes of text held.
  [[nodiscard]] std::uint64_t bytes() const noexcept { return full_blocks_bytes_ + last_size(); }
  // The text that ends at `end`, after one that ended at `previous`.
  [[nodiscard]] std::string_view text(std::uint64_t previous, std::uint64_t end) const noexcept {
    const std::uint64_t begin = begin_of(previous, end);
    return at(begin, static_cast<std::size_t>(end - begin));
  }
  // Where that text begins.
  [[nodiscard]] static std::uint64_t begin_of(std::uint64_t previous, std::uint64_t end) noexcept {
    if (end <= previous) return end;
    return std::max(previous, (end - 1) / block_stride * block_stride);
  }
  // The text of `length` bytes at offset `begin`.
  [[nodiscard]] std::string_view at(std::uint64_t begin, std::size_t length) const noexcept {
    if (length == 0) return {};
    return {blocks_[begin / block_stride].data() + begin % block_stride, length};
  }

 private:
  [[nodiscard]] std::size_t last_size() const noexcept {
    return blocks_.empty() ? 0 : blocks_.back().size();
  }

  SecretList blocks_;
  std::size_t last_capacity_ = 0;        // room reserved for the last block
  std::uint64_t full_blocks_bytes_ = 0;  // the texts of every block but the last
};

// Texts that the cells of a workbook's sheets share (an .xls workbook's shared strings), held
// once for all the cells that refer to them.
class SharedTexts;

// One sheet as a grid of cell texts. Row and column indexes of cell() are absolute (row 0 is
// the worksheet's first row, column 0 its column "A"); outside the stored area the text is
// empty. Workbook sheets store a rectangle (every row as wide as the used area); CSV rows keep
// their own lengths.
class Sheet {
 public:
  Sheet() = default;
  explicit Sheet(std::string sheet_name) : name(std::move(sheet_name)) {}

  std::string name;
  std::uint64_t first_row = 0;
  std::uint64_t first_col = 0;

  [[nodiscard]] std::uint64_t row_count_abs() const noexcept;
  [[nodiscard]] std::uint64_t col_count_abs() const noexcept;
  // Borrowed from the sheet; empty outside the stored area.
  [[nodiscard]] std::string_view cell(std::uint64_t row, std::uint64_t col) const noexcept;

  // The stored rows, relative to first_row and first_col.
  [[nodiscard]] std::size_t stored_rows() const noexcept;
  [[nodiscard]] std::size_t stored_row_length(std::size_t row) const noexcept;
  [[nodiscard]] std::string_view stored_cell(std::size_t row, std::size_t index) const noexcept;

  // Building: cells go into the current row, end_row() closes it.
  void push_cell(std::string_view text);
  void end_row();

 private:
  friend struct SheetStorage;

  // 32-bit offsets and counts are enough: a sheet's texts stay within the expansion budget
  // (a CSV file's within the file limit), their blocks' strides within 4 GiB, its cells within
  // the row and column limits.
  CellTexts text_;                       // every cell text of its own, back to back
  std::vector<std::uint32_t> ends_;      // end offset in text_ of each cell
  std::vector<std::uint32_t> row_ends_;  // number of cells up to the end of each row
  std::uint64_t widest_ = 0;             // length of the longest row
  // Where a cell's text lies when some cells show a shared text: in text_, or in the shared
  // texts' storage. One look-up finds either, as ends_ finds a text of its own.
  struct Span {
    static constexpr std::uint32_t shared_bit = std::uint32_t{1} << 31;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // with shared_bit when the text is in shared_
  };
  // Some cells show a text they share with others (then spans_ replaces ends_); empty when
  // no cell does.
  std::shared_ptr<const SharedTexts> shared_;
  BulkVector<Span> spans_;  // of each cell
  // Every cell shows the shared text of its own index (a CSV file's fields where they lie in
  // the file): no texts, ends or references of its own.
  bool direct_ = false;
};

// Excel's own protections (not encryption) found in a workbook.
struct ProtectionSummary {
  bool workbook_structure = false;
  std::uint64_t protected_sheet_parts = 0;
  bool modify_password = false;

  friend bool operator==(const ProtectionSummary&, const ProtectionSummary&) = default;
};

struct Workbook {
  std::vector<Sheet> sheets;  // workbook order; never empty after a successful parse
  ProtectionSummary protection;
  bool encrypted = false;  // decrypted with a password

  // The first sheet whose name equals `name` byte for byte.
  [[nodiscard]] std::expected<std::reference_wrapper<const Sheet>, SheetError> sheet(
      std::string_view name) const;
};

struct LoadedWorkbook {
  Workbook workbook;
  std::optional<std::uint64_t> modified;
  std::string fingerprint;
  std::uint64_t size = 0;
};

// Reads and parses a workbook file; the password serves this call only.
[[nodiscard]] std::expected<LoadedWorkbook, SheetError> read_workbook(
    const std::filesystem::path& path, std::optional<std::string_view> password);

// Detects the kind from the bytes and parses an .xlsx, encrypted .xlsx or .xls workbook.
[[nodiscard]] std::expected<Workbook, SheetError> parse_workbook_bytes(
    ByteView bytes, std::optional<std::string_view> password);

// The .xlsx path; `encrypted` becomes Workbook::encrypted.
[[nodiscard]] std::expected<Workbook, SheetError> read_xlsx(ByteView bytes, bool encrypted);

// ---- Cell texts ------------------------------------------------------------------------------

// One cell as a workbook format gives it.
struct CellValue {
  enum class Type : std::uint8_t { Empty, Integer, Float, Text, Boolean, DateTime, IsoText, Error };

  Type type = Type::Empty;
  std::int64_t integer = 0;
  double number = 0;  // Float, or the Excel serial number of DateTime
  bool boolean = false;
  std::string_view text;  // Text and IsoText, borrowed
};

// The text shown for a cell: numbers without exponent, booleans as TRUE/FALSE, errors empty,
// U+FEFF removed at both ends, cut to 10,000 characters.
[[nodiscard]] SecretString cell_text(const CellValue& value);

// "A" for 0, "Z" for 25, "AA" for 26, "ZZ" for 701, "AAA" for 702.
[[nodiscard]] std::string column_letter(std::uint64_t index);

// ---- CSV -------------------------------------------------------------------------------------

// Reads a CSV file into a workbook of one sheet named after the file's stem.
[[nodiscard]] std::expected<Workbook, SheetError> read_csv(const std::filesystem::path& path);

// The same over bytes already in memory.
[[nodiscard]] std::expected<Workbook, SheetError> parse_csv_bytes(ByteView bytes,
                                                                  std::string sheet_name);

}  // namespace ashvelins::sheet
