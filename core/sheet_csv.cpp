// CSV files: the text encoding decided from the bytes (decoded with ICU, which maps every
// windows-1252 byte as the WHATWG encoding standard does), the delimiter guessed from the
// first line, and RFC 4180 splitting. Every buffer holding the file's text is wiped.

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/fatal.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

namespace {

template <class T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

// ICU decoding with U+FFFD for every invalid sequence.
SecretBuffer decode_with(const char* encoding, ByteView bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(encoding, &status);
  if (U_FAILURE(status)) fatal("ICU has no converter for a built-in encoding");
  // No encoding used here makes more UTF-16 units than it has bytes (plus one substitute).
  WipedVector<UChar> units(bytes.size() + 1);
  const std::int32_t unit_count =
      ucnv_toUChars(converter, units.data(), static_cast<std::int32_t>(units.size()),
                    reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) fatal("ICU decoding failed");

  SecretBuffer utf8_text;
  utf8_text.resize(static_cast<std::size_t>(unit_count) * 3 + 1);
  std::int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(reinterpret_cast<char*>(utf8_text.data()),
                     static_cast<std::int32_t>(utf8_text.size()), &length, units.data(), unit_count,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fatal("ICU conversion to UTF-8 failed");
  utf8_text.resize(static_cast<std::size_t>(length));
  return utf8_text;
}

bool starts_with(ByteView bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The file's text as UTF-8 and where it begins: the bytes themselves when they are UTF-8
// already (after any byte-order marks), else their decoding (the bytes wipe themselves as
// they go).
struct Text {
  SecretBuffer bytes;
  std::size_t begin = 0;
};
Text decode(SecretBuffer bytes) {
  const std::string_view text = as_text(bytes);
  if (utf8::is_valid(text)) {
    std::size_t begin = 0;
    while (text.substr(begin).starts_with("\xEF\xBB\xBF")) begin += 3;
    return {std::move(bytes), begin};
  }
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF}))
    return {decode_with("UTF-8", ByteView(bytes).subspan(3))};
  if (starts_with(bytes, {0xFF, 0xFE}))
    return {decode_with("UTF-16LE", ByteView(bytes).subspan(2))};
  if (starts_with(bytes, {0xFE, 0xFF}))
    return {decode_with("UTF-16BE", ByteView(bytes).subspan(2))};
  return {decode_with("windows-1252", bytes)};
}

char choose_delimiter(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  char best = ',';
  std::size_t best_count = 0;
  for (const char candidate : {',', ';', '\t'}) {
    const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate));
    if (count >= best_count) {
      best = candidate;
      best_count = count;
    }
  }
  return best;
}

// The place of the first delimiter, LF or CR at or after `at` (`text.size()` if none), eight
// bytes at a time over the long runs of a field.
std::size_t field_end(std::string_view text, std::size_t at, char delimiter) noexcept {
  constexpr std::uint64_t ones = 0x0101'0101'0101'0101;
  constexpr std::uint64_t highs = 0x8080'8080'8080'8080;
  const auto has_zero = [](std::uint64_t word) { return ((word - ones) & ~word & highs) != 0; };
  const std::uint64_t delimiters = ones * static_cast<std::uint8_t>(delimiter);
  for (; text.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (has_zero(word ^ delimiters) || has_zero(word ^ (ones * '\n')) ||
        has_zero(word ^ (ones * '\r'))) {
      break;
    }
  }
  while (at < text.size() && text[at] != delimiter && text[at] != '\n' && text[at] != '\r') ++at;
  return at;
}

// At most as many fields as the text has delimiters and line ends, plus one; no more than the
// limits let through before they refuse the file.
std::size_t most_fields(std::string_view text, char delimiter) noexcept {
  std::size_t separators = 0;
  for (const char c : text) {
    separators += static_cast<std::size_t>((c == delimiter) | (c == '\n') | (c == '\r'));
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(separators + 1, max_rows * max_columns + max_columns + 1));
}

// RFC 4180 splitting of the text in place: fields may be quoted, a doubled quote inside
// quotes is one quote, quoted fields may span lines. A line ends at LF, CR or CRLF; a line
// with nothing on it makes no record. Stray quotes inside an unquoted field, text after a
// closing quote and a quote left open at the end are kept as data rather than refused. Each
// field is added to `fields` where it lies; a quoted one is first rewritten over its own
// bytes without its quotes (never longer than it was).
std::expected<void, SheetError> split(std::size_t begin, char delimiter, SharedTexts& fields,
                                      std::vector<std::uint32_t>& row_ends) {
  const std::span<std::uint8_t> bytes = fields.adopted();
  char* const base = reinterpret_cast<char*>(bytes.data());
  const std::string_view text(base, bytes.size());
  const std::size_t n = text.size();
  // Moves [from, to) down to `out`, which never lies after `from`.
  const auto move_down = [base](std::size_t out, std::size_t from, std::size_t to) {
    if (out != from && to > from) std::memmove(base + out, base + from, to - from);
    return out + (to - from);
  };
  fields.reserve_entries(most_fields(text.substr(begin), delimiter));
  std::size_t i = begin;
  std::uint64_t rows = 0;
  std::size_t count = 0;  // fields so far
  while (i < n) {
    if (text[i] == '\n' || text[i] == '\r') {  // an empty line
      ++i;
      continue;
    }
    std::size_t record_fields = 0;
    bool record_done = false;
    while (!record_done) {
      std::size_t field_start = i;
      std::size_t field_stop = i;
      if (i < n && text[i] == '"') {
        field_start = i + 1;
        std::size_t at = field_start;
        std::size_t out = field_start;  // the end of the field's text as rewritten so far
        std::size_t piece = field_start;
        while (true) {
          const auto quote = text.find('"', at);
          if (quote == std::string_view::npos) {  // open to the end
            out = move_down(out, piece, n);
            at = n;
            break;
          }
          if (quote + 1 < n && text[quote + 1] == '"') {
            out = move_down(out, piece, quote + 1);
            at = piece = quote + 2;
            continue;
          }
          // The closing quote; anything up to the delimiter is still data.
          const std::size_t end = field_end(text, quote + 1, delimiter);
          out = move_down(out, piece, quote);
          out = move_down(out, quote + 1, end);
          at = end;
          break;
        }
        field_stop = out;
        i = at;
      } else {
        field_stop = i = field_end(text, i, delimiter);
      }

      if (++record_fields > max_columns) {
        return std::unexpected(too_big("more than " + std::to_string(max_columns) + " columns"));
      }
      const std::string_view field = text.substr(field_start, field_stop - field_start);
      fields.add_adopted(field_start, cut_to_max_chars(field).size());
      ++count;

      if (i < n && text[i] == delimiter) {
        ++i;
        continue;
      }
      if (i < n && text[i] == '\r') {
        ++i;
        if (i < n && text[i] == '\n') ++i;
      } else if (i < n && text[i] == '\n') {
        ++i;
      }
      record_done = true;
    }
    row_ends.push_back(static_cast<std::uint32_t>(count));
    if (++rows > max_rows) {
      return std::unexpected(too_big("more than " + std::to_string(max_rows) + " rows"));
    }
  }
  return {};
}

std::string sheet_name_of(const std::filesystem::path& path) {
  const auto file_name = path.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") return "CSV";
  return utf8::lossy(path.stem().native());
}

// The bytes (the file's, or its copy) are the store of the cells' texts: every field is shown
// where it lies in them, and they wipe themselves when the last sheet that shows them goes.
std::expected<Workbook, SheetError> parse_csv(SecretBuffer bytes, std::string sheet_name) {
  Text text = decode(std::move(bytes));
  const char delimiter = choose_delimiter(as_text(ByteView(text.bytes).subspan(text.begin)));
  auto fields = std::make_shared<SharedTexts>(std::move(text.bytes));
  std::vector<std::uint32_t> row_ends;
  if (auto done = split(text.begin, delimiter, *fields, row_ends); !done) {
    return std::unexpected(done.error());
  }
  Workbook workbook;
  fill_direct(workbook.sheets.emplace_back(std::move(sheet_name)), std::move(fields),
              std::move(row_ends));
  return workbook;
}

}  // namespace

std::expected<Workbook, SheetError> parse_csv_bytes(ByteView bytes, std::string sheet_name) {
  SecretBuffer copy;
  copy.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
  return parse_csv(std::move(copy), std::move(sheet_name));
}

std::expected<Workbook, SheetError> read_csv(const std::filesystem::path& path) {
  auto file = read_contents(path);  // no fingerprint: nothing keeps a CSV file's identity
  if (!file) return std::unexpected(file.error());
  return parse_csv(std::move(file->bytes), sheet_name_of(path));
}

}  // namespace ashvelins::sheet
