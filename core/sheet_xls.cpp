// Excel 97-2003 workbooks (BIFF8): our own record reader over the workbook stream. The
// globals substream gives the sheet names and offsets, the shared string table, the number
// formats and the cell formats (to tell dates); each sheet's substream gives its cells.

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_reader.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

namespace {

enum Record : std::uint16_t {
  formula = 0x0006,
  end_of_file = 0x000A,
  continue_record = 0x003C,
  boundsheet = 0x0085,
  mulrk = 0x00BD,
  rich_label = 0x00D6,
  xf = 0x00E0,
  shared_strings = 0x00FC,
  label_sst = 0x00FD,
  number = 0x0203,
  label = 0x0204,
  bool_err = 0x0205,
  string_result = 0x0207,
  rk = 0x027E,
  format = 0x041E,
  begin_of_file = 0x0809,
};

// Substream types of a BOF record.
constexpr std::uint16_t chart_substream = 0x0020;
constexpr std::uint16_t module_substream = 0x0006;

struct RecordView {
  std::uint16_t type;
  ByteView data;
};

// Walks records from an offset; a record that runs past the stream ends the walk.
class Records {
 public:
  Records(ByteView stream, std::size_t offset) : reader_(stream) {
    if (!reader_.skip(offset)) reader_ = ByteReader(ByteView());
  }

  [[nodiscard]] std::optional<RecordView> next() {
    ByteReader probe = reader_;
    const auto type = probe.u16le();
    const auto length = probe.u16le();
    if (!type || !length) return std::nullopt;
    const auto data = probe.take(*length);
    if (!data) return std::nullopt;
    reader_ = probe;
    return RecordView{*type, *data};
  }

  // The data of the CONTINUE records that follow, consumed.
  [[nodiscard]] std::vector<ByteView> continuations() {
    std::vector<ByteView> pieces;
    while (true) {
      ByteReader probe = reader_;
      const auto type = probe.u16le();
      if (!type || *type != continue_record) return pieces;
      const auto record = next();
      if (!record) return pieces;
      pieces.push_back(record->data);
    }
  }

 private:
  ByteReader reader_;
};

// Decoded characters gathered in a small buffer of its own and appended a buffer at a time:
// written byte by byte into the text, every byte would reload the text's members (a char
// store may alias them). What the buffer held is wiped when the sink goes.
class Utf8Sink {
 public:
  explicit Utf8Sink(SecretString& out) noexcept : out_(out) {}
  ~Utf8Sink() {
    flush();
    secure_zero(buffer_, used_);
  }
  Utf8Sink(const Utf8Sink&) = delete;
  Utf8Sink& operator=(const Utf8Sink&) = delete;

  // Text already UTF-8 goes over as it is, after what the buffer holds.
  void append(std::string_view text) {
    flush();
    out_.append(text);
  }

  void put(std::uint32_t cp) {
    if (size_ + 4 > sizeof buffer_) flush();
    if (cp < 0x80) {
      buffer_[size_++] = static_cast<char>(cp);
      return;
    }
    char bytes[4];
    const std::size_t length = utf8::encode(cp, bytes);
    std::memcpy(buffer_ + size_, bytes, length);
    size_ += length;
  }

 private:
  void flush() {
    out_.append({buffer_, size_});
    used_ = std::max(used_, size_);
    size_ = 0;
  }

  SecretString& out_;
  char buffer_[256];
  std::size_t size_ = 0;
  std::size_t used_ = 0;  // the most of the buffer ever written
};

// Whether the 16-bit units (little-endian) of `bytes` are all ASCII.
bool is_ascii_units(ByteView bytes) noexcept {
  std::uint8_t low = 0, high = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    low |= bytes[i];
    high |= bytes[i + 1];
  }
  return high == 0 && low < 0x80;
}

// A record's data and its CONTINUE records read as one, with BIFF8's rule for strings: the
// characters of a string that crosses into a CONTINUE record resume after a new option byte,
// which may switch between 8-bit and 16-bit characters.
class ContinuedReader {
 public:
  ContinuedReader(ByteView first, std::vector<ByteView> rest)
      : pieces_(std::move(rest)), reader_(first) {}

  [[nodiscard]] std::optional<std::uint8_t> u8() {
    if (!advance()) return std::nullopt;
    return reader_.u8();
  }
  [[nodiscard]] std::optional<std::uint16_t> u16() {
    const auto low = u8();
    const auto high = u8();
    if (!low || !high) return std::nullopt;
    return static_cast<std::uint16_t>(*low | *high << 8);
  }
  [[nodiscard]] std::optional<std::uint32_t> u32() {
    const auto low = u16();
    const auto high = u16();
    if (!low || !high) return std::nullopt;
    return static_cast<std::uint32_t>(*low | static_cast<std::uint32_t>(*high) << 16);
  }
  [[nodiscard]] bool skip(std::uint64_t count) {
    while (count > 0) {
      if (!advance()) return false;
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, reader_.remaining()));
      if (!reader_.skip(step)) return false;
      count -= step;
    }
    return true;
  }
  [[nodiscard]] bool at_end() { return !advance(); }

  // `count` 8-bit characters in place, when they are plain ASCII within the current record
  // (as nearly all shared strings are); otherwise nothing, and nothing is consumed.
  [[nodiscard]] std::optional<ByteView> ascii_in_place(std::size_t count, bool wide) {
    if (wide || count > reader_.remaining()) return std::nullopt;
    if (count == 0) return ByteView();
    const ByteView bytes = reader_.rest().first(count);
    if (!std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
      return std::nullopt;
    }
    (void)reader_.skip(count);
    return bytes;
  }

  // `count` characters as UTF-8; `wide` says whether they start as 16-bit units.
  [[nodiscard]] bool characters(std::size_t count, bool wide, SecretString& out) {
    std::uint32_t pending_high = 0;  // a high surrogate awaiting its pair, or 0
    Utf8Sink sink(out);
    while (count > 0) {
      if (reader_.empty()) {
        if (!next_piece()) return false;
        const auto options = reader_.u8();
        if (!options) return false;
        wide = (*options & 0x01) != 0;
      }
      const std::size_t width = wide ? 2 : 1;
      const std::size_t available = std::min(count, reader_.remaining() / width);
      if (available == 0) return false;
      const ByteView bytes = *reader_.take(available * width);
      count -= available;
      if (!wide) {
        // 8-bit characters are the first 256 code points; plain ASCII goes over as it is.
        if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
          sink.append(as_text(bytes));
        } else {
          for (const std::uint8_t byte : bytes) sink.put(byte);
        }
        continue;
      }
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Runs of ASCII, four units at a time.
        while (pending_high == 0 && bytes.size() - i >= 8 && is_ascii_units(bytes.subspan(i, 8))) {
          for (std::size_t at = i; at < i + 8; at += 2) sink.put(bytes[at]);
          i += 8;
        }
        if (i == bytes.size()) break;
        const std::uint16_t unit = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
        if (pending_high != 0) {
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            sink.put(0x10000 + ((pending_high - 0xD800u) << 10) + (unit - 0xDC00u));
            pending_high = 0;
            continue;
          }
          sink.put(0xFFFD);
          pending_high = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          pending_high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          sink.put(0xFFFD);
        } else {
          sink.put(unit);
        }
      }
    }
    if (pending_high != 0) sink.put(0xFFFD);
    return true;
  }

 private:
  bool next_piece() {
    if (piece_ >= pieces_.size()) return false;
    reader_ = ByteReader(pieces_[piece_++]);
    return true;
  }
  // Moves on to the next piece when this one is used up; false at the very end.
  bool advance() {
    while (reader_.empty()) {
      if (!next_piece()) return false;
    }
    return true;
  }

  std::vector<ByteView> pieces_;
  std::size_t piece_ = 0;
  ByteReader reader_;
};

// The head of an XLUnicodeRichExtendedString (shared strings) or, with `rich` false, of an
// XLUnicodeString (labels, formula results, formats): 16-bit length and option byte, and for
// the rich form the sizes of its formatting runs and phonetic data, which follow the
// characters and are skipped.
struct StringHead {
  std::uint16_t length;
  bool wide;
  std::uint64_t trailing;  // bytes after the characters
};

std::optional<StringHead> read_string_head(ContinuedReader& reader, bool rich) {
  const auto length = reader.u16();
  const auto options = reader.u8();
  if (!length || !options) return std::nullopt;
  std::uint16_t runs = 0;
  std::uint32_t extension = 0;
  if (rich && (*options & 0x08) != 0) {
    const auto count = reader.u16();
    if (!count) return std::nullopt;
    runs = *count;
  }
  if (rich && (*options & 0x04) != 0) {
    const auto size = reader.u32();
    if (!size) return std::nullopt;
    extension = *size;
  }
  return StringHead{*length, (*options & 0x01) != 0, std::uint64_t{runs} * 4 + extension};
}

bool read_unicode_string(ContinuedReader& reader, bool rich, SecretString& out) {
  const auto head = read_string_head(reader, rich);
  return head && reader.characters(head->length, head->wide, out) && reader.skip(head->trailing);
}

// The shared string table. Plain ASCII strings stay where they are in the workbook stream
// (which outlives the table and is wiped with the file); the others are decoded once into
// wiping storage.
class SharedStrings {
 public:
  explicit SharedStrings(ByteView stream) noexcept : stream_(stream) {}

  // Room for the strings and their decoded texts: no text decodes to more than twice the
  // table's bytes (an 8-bit character to two UTF-8 bytes, a 16-bit one to three), and room
  // never written costs no memory.
  void reserve(std::size_t strings, std::size_t table_bytes) {
    entries_.reserve(strings);
    decoded_.reserve(2 * table_bytes);
  }
  // `text` lies within the stream.
  void add_in_place(ByteView text) {
    const auto offset = text.empty() ? 0 : static_cast<std::size_t>(text.data() - stream_.data());
    add({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())});
  }
  // Decodes a string straight into the table: false if `decode` fails.
  template <class Decode>
  [[nodiscard]] bool add_decoded(Decode decode) {
    const std::size_t offset = decoded_.size();
    if (!decode(decoded_)) return false;
    add({static_cast<std::uint32_t>(offset),
         static_cast<std::uint32_t>(decoded_.size() - offset) | decoded_bit});
    return true;
  }

  void release() noexcept {
    decoded_ = SecretString();
    entries_ = BulkVector<Entry>();  // `= {}` would keep the capacity
  }
  [[nodiscard]] std::optional<std::string_view> at(std::uint64_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    const Entry entry = entries_[index];
    const std::size_t length = entry.length & ~decoded_bit;
    if ((entry.length & decoded_bit) != 0) return decoded_.view().substr(entry.offset, length);
    return as_text(stream_.subspan(entry.offset, length));
  }

 private:
  // Offsets fit: the stream and the decoded texts (at most 3 bytes per stream byte) stay
  // within the 50 MB file limit's reach of 32 bits.
  static constexpr std::uint32_t decoded_bit = 0x8000'0000;  // set in the length
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
  };
  void add(Entry entry) { entries_.push_back(entry); }

  ByteView stream_;
  SecretString decoded_;
  BulkVector<Entry> entries_;
};

double rk_number(std::uint32_t value) {
  double number = 0;
  if ((value & 0x02) != 0) {
    number = static_cast<double>(static_cast<std::int32_t>(value) >> 2);
  } else {
    number = std::bit_cast<double>(static_cast<std::uint64_t>(value & 0xFFFFFFFCu) << 32);
  }
  return (value & 0x01) != 0 ? number / 100 : number;
}

class BiffReader final : public WorkbookReader {
 public:
  explicit BiffReader(ByteView stream) : stream_(stream), strings_(stream) {}

  [[nodiscard]] std::expected<void, std::string> open() {
    Records records(stream_, 0);
    const auto first = records.next();
    if (!first || first->type != begin_of_file) return std::unexpected("no workbook globals");
    ByteReader bof(first->data);
    if (bof.u16le().value_or(0) != 0x0600) {
      return std::unexpected("only Excel 97 or later .xls workbooks can be read");
    }
    while (const auto record = records.next()) {
      if (record->type == end_of_file) break;
      ByteReader data(record->data);
      if (record->type == boundsheet) {
        const auto offset = data.u32le();
        if (!offset || !data.skip(2)) continue;
        ContinuedReader name_reader(data.rest(), {});
        const auto length = name_reader.u8();
        const auto options = name_reader.u8();
        SecretString name;
        if (!length || !options || !name_reader.characters(*length, (*options & 1) != 0, name)) {
          return std::unexpected("bad sheet name");
        }
        names_.emplace_back(name.view());
        offsets_.push_back(*offset);
      } else if (record->type == shared_strings) {
        const std::vector<ByteView> rest = records.continuations();
        // Every string takes at least its 3-byte head: this bounds the count the table
        // claims, and saves the growth copies.
        std::size_t table_bytes = record->data.size();
        for (const ByteView piece : rest) table_bytes += piece.size();
        ContinuedReader reader(record->data, rest);
        const auto total = reader.u32();
        const auto unique = reader.u32();
        if (!total || !unique) return std::unexpected("bad shared string table");
        strings_.reserve(std::min<std::size_t>(*unique, table_bytes / 3), table_bytes);
        // The references to shared strings, one per text cell, each in a record of at least
        // 14 bytes.
        expected_cells_ = std::min<std::size_t>(*total, stream_.size() / 14);
        while (!reader.at_end()) {
          const auto head = read_string_head(reader, true);
          if (!head) return std::unexpected("bad shared string table");
          if (const auto ascii = reader.ascii_in_place(head->length, head->wide)) {
            strings_.add_in_place(*ascii);
          } else if (!strings_.add_decoded([&](SecretString& out) {
                       return reader.characters(head->length, head->wide, out);
                     })) {
            return std::unexpected("bad shared string table");
          }
          if (!reader.skip(head->trailing)) return std::unexpected("bad shared string table");
        }
      } else if (record->type == format) {
        const auto id = data.u16le();
        ContinuedReader reader(data.rest(), {});
        SecretString code;
        if (id && read_unicode_string(reader, false, code)) dates_.add_format(*id, code.view());
      } else if (record->type == xf) {
        const auto font = data.u16le();
        const auto id = data.u16le();
        if (font && id) dates_.add_style(*id);
      }
    }
    return {};
  }

  void release_tables() noexcept override { strings_.release(); }

  [[nodiscard]] std::expected<SheetCells, SheetError> read_sheet(std::size_t index,
                                                                 Allowance allowance) override;

 private:
  [[nodiscard]] CellValue number_value(std::uint16_t style, double value) const {
    return number_cell(value, dates_.is_date(style));
  }

  ByteView stream_;
  std::vector<std::uint32_t> offsets_;  // of each sheet's substream, in sheet order
  SharedStrings strings_;
  std::size_t expected_cells_ = 0;
  DateStyles dates_;
};

std::expected<SheetCells, SheetError> BiffReader::read_sheet(std::size_t index,
                                                             Allowance allowance) {
  Records records(stream_, offsets_[index]);
  const auto first = records.next();
  if (!first || first->type != begin_of_file) return std::unexpected(damaged("bad sheet offset"));
  SheetCells cells(allowance);
  // A chart sheet's or a macro module's substream holds no cells; a chart's records of its
  // cached series values look like cells but are not the sheet's.
  ByteReader bof(first->data);
  const std::uint16_t substream = bof.skip(2) ? bof.u16le().value_or(0) : 0;
  if (substream == chart_substream || substream == module_substream) return cells;

  cells.reserve_cells(expected_cells_);
  SecretString text;
  // A string formula's result follows in a STRING record.
  bool string_pending = false;
  std::uint16_t pending_row = 0;
  std::uint16_t pending_col = 0;
  int depth = 1;
  while (depth > 0) {
    const auto record = records.next();
    if (!record) return std::unexpected(damaged("truncated sheet"));
    if (record->type == begin_of_file) ++depth;
    if (record->type == end_of_file) --depth;
    if (depth != 1) continue;  // embedded chart substreams hold no cells of the sheet

    ByteReader data(record->data);
    const auto row = data.u16le();
    const auto col = data.u16le();
    const auto style = data.u16le();
    const bool located = row && col && style;
    switch (record->type) {
      case number: {
        const auto bits = data.u64le();
        if (located && bits)
          cells.add(*row, *col, number_value(*style, std::bit_cast<double>(*bits)));
        break;
      }
      case rk: {
        const auto value = data.u32le();
        if (located && value) cells.add(*row, *col, number_value(*style, rk_number(*value)));
        break;
      }
      case mulrk: {
        if (!row || !col) break;
        // Style and value pairs of 6 bytes, then the last column.
        ByteReader pairs(record->data.subspan(4));
        for (std::uint32_t column = *col; pairs.remaining() >= 8; ++column) {
          const auto pair_style = pairs.u16le();
          const auto value = pairs.u32le();
          cells.add(*row, column, number_value(*pair_style, rk_number(*value)));
        }
        break;
      }
      case label_sst: {
        const auto string_index = data.u32le();
        if (!located || !string_index) break;
        const auto shared = strings_.at(*string_index);
        if (!shared) return std::unexpected(damaged("bad shared string index"));
        cells.add(*row, *col, text_cell(*shared));
        break;
      }
      case label:
      case rich_label: {
        if (!located) break;
        ContinuedReader reader(data.rest(), records.continuations());
        text.clear();
        if (!read_unicode_string(reader, false, text)) return std::unexpected(damaged("bad label"));
        cells.add(*row, *col, text_cell(text.view()));
        break;
      }
      case bool_err: {
        const auto value = data.u8();
        const auto is_error = data.u8();
        if (!located || !value || !is_error) break;
        if (*is_error != 0) {
          cells.add(*row, *col, error_cell());
        } else {
          cells.add(*row, *col, boolean_cell(*value != 0));
        }
        break;
      }
      case formula: {
        const auto result = data.take(8);
        if (!located || !result) break;
        const ByteView r = *result;
        if (r[6] != 0xFF || r[7] != 0xFF) {
          double value = 0;
          std::memcpy(&value, r.data(), sizeof value);
          cells.add(*row, *col, number_value(*style, value));
        } else if (r[0] == 0) {
          string_pending = true;
          pending_row = *row;
          pending_col = *col;
        } else if (r[0] == 1) {
          cells.add(*row, *col, boolean_cell(r[2] != 0));
        } else if (r[0] == 2) {
          cells.add(*row, *col, error_cell());
        } else if (r[0] == 3) {
          cells.add(*row, *col, text_cell({}));
        }
        break;
      }
      case string_result: {
        if (!string_pending) break;
        ContinuedReader reader(record->data, records.continuations());
        text.clear();
        if (!read_unicode_string(reader, false, text))
          return std::unexpected(damaged("bad string"));
        cells.add(pending_row, pending_col, text_cell(text.view()));
        string_pending = false;
        break;
      }
      default:
        break;
    }
  }
  return cells;
}

}  // namespace

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_biff(ByteView stream) {
  auto reader = std::make_unique<BiffReader>(stream);
  if (auto opened = reader->open(); !opened) return std::unexpected(opened.error());
  return reader;
}

}  // namespace ashvelins::sheet
