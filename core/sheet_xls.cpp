// Excel 97-2003 workbooks (BIFF8): our own record reader over the workbook stream. The
// globals substream gives the sheet names and offsets, the shared string table, the number
// formats and the cell formats (to tell dates); each sheet's substream gives its cells.

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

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

  // The most that room() gives.
  static constexpr std::size_t largest_room = 1024;

  // Text already UTF-8 goes over as it is, after what the buffer holds.
  void append(std::string_view text) {
    flush();
    out_.append(text);
  }
  // Where to write at most `bytes` (up to largest_room) more; commit() says how far it went.
  [[nodiscard]] char* room(std::size_t bytes) {
    if (sizeof buffer_ - size_ < bytes) flush();
    return buffer_ + size_;
  }
  void commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - buffer_); }
  // Moves what the buffer holds into the text.
  void flush() {
    out_.append({buffer_, size_});
    used_ = std::max(used_, size_);
    size_ = 0;
  }

 private:
  SecretString& out_;
  char buffer_[largest_room];
  std::size_t size_ = 0;
  std::size_t used_ = 0;  // the most of the buffer ever written
};

// Eight bytes as one little-endian word.
std::uint64_t word_at(const std::uint8_t* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

bool is_ascii(ByteView bytes) noexcept {
  constexpr std::uint64_t high_bits = 0x8080'8080'8080'8080;
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; bytes.size() - at >= 8; at += 8) seen |= word_at(bytes.data() + at);
  for (; at < bytes.size(); ++at) seen |= bytes[at];
  return (seen & high_bits) == 0;
}

// A 16-bit unit that is half of a surrogate pair.
constexpr bool is_surrogate(std::uint32_t unit) noexcept { return (unit & 0xF800) == 0xD800; }

// Whether any of the four 16-bit units in a word is half of a surrogate pair.
constexpr bool any_surrogate(std::uint64_t units) noexcept {
  constexpr std::uint64_t lanes = 0x0001'0001'0001'0001;
  const std::uint64_t differ = (units & 0xF800 * lanes) ^ 0xD800 * lanes;  // 0 in a surrogate
  return ((differ - lanes) & ~differ & 0x8000 * lanes) != 0;
}

// Writes the UTF-8 bytes of a code point below U+10000 (no surrogate) with one store of four
// bytes, which needs room for them, and moves past the ones that count; those past them are
// zero, so no part of a text lies beyond what the sink is told it wrote. No branch on the
// length: text in several scripts switches between one, two and three bytes too often to
// guess.
char* put_short(char* out, std::uint32_t cp) noexcept {
  const std::uint32_t two = (0xC0 | cp >> 6) | (0x80 | (cp & 0x3F)) << 8;
  const std::uint32_t three =
      (0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16;
  std::uint32_t bytes = cp < 0x80 ? cp : cp < 0x800 ? two : three;
  if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
  std::memcpy(out, &bytes, sizeof bytes);
  return out + 1 + (cp >= 0x80 ? 1 : 0) + (cp >= 0x800 ? 1 : 0);
}
char* put_any(char* out, std::uint32_t cp) noexcept {
  char bytes[4];
  const std::size_t length = utf8::encode(cp, bytes);
  std::memcpy(out, bytes, length);
  return out + length;
}

// 8-bit characters are the first 256 code points; plain ASCII goes over as it is.
void decode_narrow(ByteView bytes, Utf8Sink& sink) {
  if (is_ascii(bytes)) return sink.append(as_text(bytes));
  // Two bytes a character, and the last store's four.
  constexpr std::size_t step = (Utf8Sink::largest_room - 2) / 2;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const ByteView part = bytes.subspan(at, std::min(step, bytes.size() - at));
    char* out = sink.room(2 * part.size() + 2);
    for (const std::uint8_t byte : part) out = put_short(out, byte);
    sink.commit(out);
  }
}

// 16-bit units (little-endian), each unpaired surrogate as U+FFFD. `pending_high` carries a
// high surrogate that awaits its pair from one call to the next.
void decode_wide(ByteView bytes, std::uint32_t& pending_high, Utf8Sink& sink) {
  // Three bytes a unit, one more for the unit that completes a pair begun before the step,
  // and the last store's four.
  constexpr std::size_t step = (Utf8Sink::largest_room - 4) / 3;
  constexpr std::uint64_t non_ascii = 0xFF80'FF80'FF80'FF80;
  // The low bytes of four ASCII units.
  const auto pack = [](std::uint64_t units) {
    units |= units >> 8;
    return (units & 0xFFFF) | (units >> 16 & 0xFFFF'0000);
  };
  const auto unit_at = [](const std::uint8_t* at) {
    return at[0] | static_cast<std::uint32_t>(at[1]) << 8;
  };
  const std::uint8_t* in = bytes.data();
  for (std::size_t units = bytes.size() / 2; units > 0;) {
    const std::size_t count = std::min(units, step);
    units -= count;
    const std::uint8_t* const end = in + 2 * count;
    char* out = sink.room(3 * count + 4);
    while (in != end) {
      // Eight units at a time: ASCII packed, other text without surrogates each on its own.
      if (end - in >= 16 && pending_high == 0) {
        const std::uint64_t first = word_at(in), second = word_at(in + 8);
        if (((first | second) & non_ascii) == 0) {
          std::uint64_t packed = pack(first) | pack(second) << 32;
          if constexpr (std::endian::native == std::endian::big) packed = std::byteswap(packed);
          std::memcpy(out, &packed, sizeof packed);
          out += 8;
          in += 16;
          continue;
        }
        if (!any_surrogate(first) && !any_surrogate(second)) {
          for (const std::uint8_t* const stop = in + 16; in != stop; in += 2) {
            out = put_short(out, unit_at(in));
          }
          continue;
        }
      }
      const std::uint32_t unit = unit_at(in);
      in += 2;
      if (pending_high != 0) {
        const std::uint32_t high = std::exchange(pending_high, 0);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out = put_any(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
          continue;
        }
        out = put_short(out, 0xFFFD);
      }
      if (!is_surrogate(unit)) {
        out = put_short(out, unit);
      } else if (unit <= 0xDBFF) {
        pending_high = unit;
      } else {
        out = put_short(out, 0xFFFD);
      }
    }
    sink.commit(out);
  }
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
  // What is left of the current record.
  [[nodiscard]] ByteView here() const noexcept { return reader_.rest(); }

  // `count` characters as UTF-8; `wide` says whether they start as 16-bit units.
  [[nodiscard]] bool characters(std::size_t count, bool wide, Utf8Sink& sink) {
    std::uint32_t pending_high = 0;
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
      if (wide) {
        decode_wide(bytes, pending_high, sink);
      } else {
        decode_narrow(bytes, sink);
      }
    }
    if (pending_high != 0) sink.commit(put_short(sink.room(4), 0xFFFD));
    return true;
  }
  [[nodiscard]] bool characters(std::size_t count, bool wide, SecretString& out) {
    Utf8Sink sink(out);
    return characters(count, wide, sink);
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
  // Nearly every head lies whole within the current record: read it there at once.
  if (ByteReader here(reader.here()); here.remaining() >= 9) {
    const std::uint16_t length = *here.u16le();
    const std::uint8_t options = *here.u8();
    const std::uint16_t runs = rich && (options & 0x08) != 0 ? *here.u16le() : 0;
    const std::uint32_t extension = rich && (options & 0x04) != 0 ? *here.u32le() : 0;
    (void)reader.skip(here.position());
    return StringHead{length, (options & 0x01) != 0, std::uint64_t{runs} * 4 + extension};
  }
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
  explicit BiffReader(ByteView stream)
      : stream_(stream), strings_(std::make_shared<SharedTexts>()) {}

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
        if (auto read = read_strings(record->data, records.continuations()); !read) return read;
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

  void release_tables() noexcept override { strings_.reset(); }

  [[nodiscard]] std::expected<SheetCells, SheetError> read_sheet(std::size_t index,
                                                                 Allowance allowance) override;

 private:
  // The shared string table, each string decoded once: the cells that show one refer to it.
  [[nodiscard]] std::expected<void, std::string> read_strings(ByteView first,
                                                              std::vector<ByteView> rest) {
    std::size_t table_bytes = first.size();
    for (const ByteView piece : rest) table_bytes += piece.size();
    ContinuedReader reader(first, std::move(rest));
    const auto total = reader.u32();
    const auto unique = reader.u32();
    if (!total || !unique) return std::unexpected("bad shared string table");
    // Every string takes at least its 3-byte head: this bounds the count the table claims.
    // No text decodes to more than twice the table's bytes (an 8-bit character to two UTF-8
    // bytes, a 16-bit one to three); room never written costs no memory.
    strings_->reserve(std::min<std::size_t>(*unique, table_bytes / 3), 2 * table_bytes);
    // The references to shared strings, one per text cell, each in a record of at least
    // 14 bytes.
    expected_cells_ = std::min<std::size_t>(*total, stream_.size() / 14);
    Utf8Sink sink(strings_->store());
    while (!reader.at_end()) {
      const auto head = read_string_head(reader, true);
      const std::size_t begin = strings_->store().size();
      if (!head || !reader.characters(head->length, head->wide, sink)) {
        return std::unexpected("bad shared string table");
      }
      sink.flush();
      strings_->add(begin);
      if (!reader.skip(head->trailing)) return std::unexpected("bad shared string table");
    }
    return {};
  }

  [[nodiscard]] CellValue number_value(std::uint16_t style, double value) const {
    return number_cell(value, dates_.is_date(style));
  }

  ByteView stream_;
  std::vector<std::uint32_t> offsets_;  // of each sheet's substream, in sheet order
  std::shared_ptr<SharedTexts> strings_;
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
  cells.refer_to(strings_);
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
        if (*string_index >= strings_->size()) {
          return std::unexpected(damaged("bad shared string index"));
        }
        cells.add_shared(*row, *col, *string_index);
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
