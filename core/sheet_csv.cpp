// CSV files: the text encoding decided from the bytes (decoded with ICU, which maps every
// windows-1252 byte as the WHATWG encoding standard does), the delimiter guessed from the
// first line, and RFC 4180 splitting. Every buffer holding the file's text is wiped.

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "base/fatal.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"

namespace ashvelins::sheet {

namespace {

template <class T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

// ICU decoding with U+FFFD for every invalid sequence.
SecretString decode_with(const char* encoding, ByteView bytes) {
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

  WipedVector<char> utf8_text(static_cast<std::size_t>(unit_count) * 3 + 1);
  std::int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8_text.data(), static_cast<std::int32_t>(utf8_text.size()), &length,
                     units.data(), unit_count, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fatal("ICU conversion to UTF-8 failed");
  return SecretString({utf8_text.data(), static_cast<std::size_t>(length)});
}

bool starts_with(ByteView bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The text of the bytes: a view into them when they are UTF-8 already, else decoded into
// `decoded`.
std::string_view decode(ByteView bytes, SecretString& decoded) {
  if (utf8::is_valid(as_text(bytes))) {
    std::string_view text = as_text(bytes);
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
  }
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    decoded = decode_with("UTF-8", bytes.subspan(3));
  } else if (starts_with(bytes, {0xFF, 0xFE})) {
    decoded = decode_with("UTF-16LE", bytes.subspan(2));
  } else if (starts_with(bytes, {0xFE, 0xFF})) {
    decoded = decode_with("UTF-16BE", bytes.subspan(2));
  } else {
    decoded = decode_with("windows-1252", bytes);
  }
  return decoded.view();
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

// RFC 4180 splitting straight into the sheet: fields may be quoted, a doubled quote inside
// quotes is one quote, quoted fields may span lines. A line ends at LF, CR or CRLF; a line
// with nothing on it makes no record. Stray quotes inside an unquoted field, text after a
// closing quote and a quote left open at the end are kept as data rather than refused.
std::expected<void, SheetError> split(std::string_view text, char delimiter, Sheet& sheet) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t rows = 0;
  SecretString scratch;  // only for fields that need unescaping
  while (i < n) {
    if (text[i] == '\n' || text[i] == '\r') {  // an empty line
      ++i;
      continue;
    }
    std::size_t fields = 0;
    bool record_done = false;
    while (!record_done) {
      std::string_view field;
      bool escaped = false;
      if (i < n && text[i] == '"') {
        std::size_t at = i + 1;
        std::size_t field_start = at;
        scratch.clear();
        while (true) {
          const auto quote = text.find('"', at);
          if (quote == std::string_view::npos) {  // open to the end
            at = n;
            if (escaped) scratch.append(text.substr(field_start));
            field = escaped ? scratch.view() : text.substr(field_start);
            break;
          }
          if (quote + 1 < n && text[quote + 1] == '"') {
            escaped = true;
            scratch.append(text.substr(field_start, quote + 1 - field_start));
            at = field_start = quote + 2;
            continue;
          }
          // The closing quote; anything up to the delimiter is still data.
          std::size_t end = quote + 1;
          while (end < n && text[end] != delimiter && text[end] != '\n' && text[end] != '\r') ++end;
          if (escaped || end > quote + 1) {
            scratch.append(text.substr(field_start, quote - field_start));
            scratch.append(text.substr(quote + 1, end - quote - 1));
            escaped = true;
            field = scratch.view();
          } else {
            field = text.substr(field_start, quote - field_start);
          }
          at = end;
          break;
        }
        i = at;
      } else {
        std::size_t end = i;
        while (end < n && text[end] != delimiter && text[end] != '\n' && text[end] != '\r') ++end;
        field = text.substr(i, end - i);
        i = end;
      }

      if (++fields > max_columns) {
        return std::unexpected(too_big("more than " + std::to_string(max_columns) + " columns"));
      }
      sheet.push_cell(cut_to_max_chars(field));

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
    sheet.end_row();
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

}  // namespace

std::expected<Workbook, SheetError> parse_csv_bytes(ByteView bytes, std::string sheet_name) {
  SecretString decoded;
  const std::string_view text = decode(bytes, decoded);
  Workbook workbook;
  workbook.sheets.emplace_back(std::move(sheet_name));
  if (auto done = split(text, choose_delimiter(text), workbook.sheets.front()); !done) {
    return std::unexpected(done.error());
  }
  return workbook;
}

std::expected<Workbook, SheetError> read_csv(const std::filesystem::path& path) {
  auto file = read_contents(path);  // no fingerprint: nothing keeps a CSV file's identity
  if (!file) return std::unexpected(file.error());
  return parse_csv_bytes(file->bytes, sheet_name_of(path));
}

}  // namespace ashvelins::sheet
