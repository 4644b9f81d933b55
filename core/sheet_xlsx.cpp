// Office Open XML workbooks (.xlsx, .xlsm): the package read with libzip from memory and its
// parts with libxml2's pull reader. No entity expansion, no DTD loading, no network access:
// the reader gets none of XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE.

#include <libxml/xmlreader.h>

#include <charconv>
#include <cstring>

#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"

namespace ashvelins::sheet {

namespace {

constexpr int xml_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void drop_xml_error(void*, xmlErrorPtr) {}

struct ZipFileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

int read_zip_file(void* context, char* buffer, int length) {
  const zip_int64_t count =
      zip_fread(static_cast<zip_file_t*>(context), buffer, static_cast<zip_uint64_t>(length));
  return count < 0 ? -1 : static_cast<int>(count);
}

// A pull reader streaming one package part.
class PartXml {
 public:
  [[nodiscard]] static std::optional<PartXml> open(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    ZipFile file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return std::nullopt;
    xmlTextReaderPtr reader =
        xmlReaderForIO(read_zip_file, nullptr, file.get(), nullptr, nullptr, xml_options);
    if (reader == nullptr) return std::nullopt;
    xmlTextReaderSetStructuredErrorHandler(reader, drop_xml_error, nullptr);
    return PartXml(std::move(file), reader);
  }

  PartXml(PartXml&& other) noexcept
      : file_(std::move(other.file_)), reader_(std::exchange(other.reader_, nullptr)) {}
  PartXml& operator=(PartXml&&) = delete;
  PartXml(const PartXml&) = delete;
  ~PartXml() {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
  }

  // 1 for a node, 0 at the end, -1 on an error.
  [[nodiscard]] int next() { return xmlTextReaderRead(reader_); }
  [[nodiscard]] int type() const { return xmlTextReaderNodeType(reader_); }
  [[nodiscard]] bool is_empty_element() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  // Interned names compare by pointer.
  [[nodiscard]] const xmlChar* name() const { return xmlTextReaderConstLocalName(reader_); }
  [[nodiscard]] const xmlChar* intern(const char* text) const {
    return xmlTextReaderConstString(reader_, reinterpret_cast<const xmlChar*>(text));
  }
  [[nodiscard]] std::string_view value() const {
    const xmlChar* text = xmlTextReaderConstValue(reader_);
    return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
  }
  [[nodiscard]] bool is_text() const {
    const int t = type();
    return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
           t == XML_READER_TYPE_WHITESPACE || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
  }

  // Calls `each` with (local name, value) of every attribute of the current element.
  template <class Each>
  void attributes(Each&& each) {
    while (xmlTextReaderMoveToNextAttribute(reader_) == 1) {
      each(name(), value());
    }
    xmlTextReaderMoveToElement(reader_);
  }

 private:
  PartXml(ZipFile file, xmlTextReaderPtr reader) : file_(std::move(file)), reader_(reader) {}

  ZipFile file_;
  xmlTextReaderPtr reader_;
};

bool same(const xmlChar* name, const char* text) {
  return std::strcmp(reinterpret_cast<const char*>(name), text) == 0;
}

std::string resolve_target(std::string_view base_dir, std::string_view target) {
  std::vector<std::string> parts;
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base_dir) + "/" + std::string(target);
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "C5" as 0-based (row 4, column 2).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_reference(std::string_view ref) {
  std::uint64_t col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (col > 0xFFFF) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  const auto row = parse_number<std::uint32_t>(ref.substr(i));
  if (!row || *row == 0) return std::nullopt;
  return std::pair{*row - 1, static_cast<std::uint32_t>(col - 1)};
}

// Collects the text of the <t> elements inside the current element (a shared string item or
// an inline string), rich-text runs joined, phonetic runs (<rPh>) left out. Stops after the
// element's end tag; false on an XML error.
bool read_string_item(PartXml& xml, WipedText& out) {
  if (xml.is_empty_element()) return true;
  const xmlChar* t = xml.intern("t");
  const xmlChar* phonetic = xml.intern("rPh");
  int depth = 1;
  int in_text = 0;
  int in_phonetic = 0;
  while (xml.next() == 1) {
    const int type = xml.type();
    if (type == XML_READER_TYPE_ELEMENT) {
      const xmlChar* name = xml.name();
      if (xml.is_empty_element()) continue;
      ++depth;
      if (name == t) ++in_text;
      if (name == phonetic) ++in_phonetic;
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      const xmlChar* name = xml.name();
      if (--depth == 0) return true;
      if (name == t && in_text > 0) --in_text;
      if (name == phonetic && in_phonetic > 0) --in_phonetic;
    } else if (in_text > 0 && in_phonetic == 0 && xml.is_text()) {
      out.append(xml.value());
    }
  }
  return false;
}

class XlsxReader final : public WorkbookReader {
 public:
  explicit XlsxReader(zip_t* archive) : archive_(archive) {}

  [[nodiscard]] std::expected<void, std::string> open() {
    std::vector<std::pair<std::string, std::string>> relationships;  // id, resolved target
    std::string shared_strings = "xl/sharedStrings.xml";
    std::string styles = "xl/styles.xml";
    if (auto xml = PartXml::open(archive_, "xl/_rels/workbook.xml.rels")) {
      while (xml->next() == 1) {
        if (xml->type() != XML_READER_TYPE_ELEMENT || !same(xml->name(), "Relationship")) continue;
        std::string id, type, target;
        bool external = false;
        xml->attributes([&](const xmlChar* name, std::string_view value) {
          if (same(name, "Id")) id = value;
          if (same(name, "Type")) type = value;
          if (same(name, "Target")) target = value;
          if (same(name, "TargetMode")) external = value == "External";
        });
        if (external) continue;
        std::string path = resolve_target("xl", target);
        if (type.ends_with("/sharedStrings")) shared_strings = path;
        if (type.ends_with("/styles")) styles = path;
        relationships.emplace_back(std::move(id), std::move(path));
      }
    }

    auto workbook = PartXml::open(archive_, "xl/workbook.xml");
    if (!workbook) return std::unexpected("cannot open xl/workbook.xml");
    int status = 0;
    while ((status = workbook->next()) == 1) {
      if (workbook->type() != XML_READER_TYPE_ELEMENT || !same(workbook->name(), "sheet")) continue;
      std::string name, id;
      workbook->attributes([&](const xmlChar* attribute, std::string_view value) {
        if (same(attribute, "name")) name = value;
        if (same(attribute, "id")) id = value;  // r:id, whatever the prefix
      });
      std::string path;
      for (const auto& [rel_id, target] : relationships) {
        if (rel_id == id) path = target;
      }
      names_.push_back(std::move(name));
      paths_.push_back(std::move(path));
    }
    if (status < 0) return std::unexpected("xl/workbook.xml is not well-formed XML");

    if (!read_shared_strings(shared_strings)) {
      return std::unexpected("the shared strings are not well-formed XML");
    }
    if (!read_styles(styles)) return std::unexpected("the styles are not well-formed XML");
    return {};
  }

  [[nodiscard]] std::expected<SheetCells, std::string> read_sheet(
      std::size_t index, std::uint64_t row_allowance) override;

 private:
  bool read_shared_strings(const std::string& path) {
    auto xml = PartXml::open(archive_, path);
    if (!xml) return true;  // a workbook without shared strings
    const xmlChar* item = xml->intern("si");
    WipedText text;
    int status = 0;
    while ((status = xml->next()) == 1) {
      if (xml->type() != XML_READER_TYPE_ELEMENT || xml->name() != item) continue;
      text.clear();
      if (!read_string_item(*xml, text)) return false;
      strings_.add(text.view());
    }
    return status == 0;
  }

  bool read_styles(const std::string& path) {
    auto xml = PartXml::open(archive_, path);
    if (!xml) return true;
    int in_cell_xfs = 0;
    int status = 0;
    while ((status = xml->next()) == 1) {
      const int type = xml->type();
      const xmlChar* name = xml->name();
      if (type == XML_READER_TYPE_END_ELEMENT && same(name, "cellXfs")) in_cell_xfs = 0;
      if (type != XML_READER_TYPE_ELEMENT) continue;
      if (same(name, "cellXfs") && !xml->is_empty_element()) in_cell_xfs = 1;
      if (same(name, "numFmt")) {
        std::optional<std::uint32_t> id;
        std::string code;
        xml->attributes([&](const xmlChar* attribute, std::string_view value) {
          if (same(attribute, "numFmtId")) id = parse_number<std::uint32_t>(value);
          if (same(attribute, "formatCode")) code = value;
        });
        if (id) dates_.add_format(*id, code);
      }
      if (same(name, "xf") && in_cell_xfs != 0) {
        std::uint32_t format = 0;
        xml->attributes([&](const xmlChar* attribute, std::string_view value) {
          if (same(attribute, "numFmtId")) format = parse_number<std::uint32_t>(value).value_or(0);
        });
        dates_.add_style(format);
      }
    }
    return status == 0;
  }

  zip_t* archive_;
  std::vector<std::string> paths_;  // of each sheet's part, in sheet order
  StringTable strings_;
  DateStyles dates_;
};

std::expected<SheetCells, std::string> XlsxReader::read_sheet(std::size_t index,
                                                              std::uint64_t row_allowance) {
  auto xml = PartXml::open(archive_, paths_[index]);
  if (!xml) return std::unexpected("missing worksheet part");
  const xmlChar* row_tag = xml->intern("row");
  const xmlChar* cell_tag = xml->intern("c");
  const xmlChar* value_tag = xml->intern("v");
  const xmlChar* inline_tag = xml->intern("is");

  SheetCells cells(row_allowance);
  WipedText text;  // the current cell's <v> or inline string
  std::uint32_t row = 0;
  std::uint32_t next_col = 0;
  bool first_row = true;
  int status = 0;
  while ((status = xml->next()) == 1) {
    if (xml->type() != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* name = xml->name();
    if (name == row_tag) {
      std::optional<std::uint32_t> number;
      xml->attributes([&](const xmlChar* attribute, std::string_view value) {
        if (same(attribute, "r")) number = parse_number<std::uint32_t>(value);
      });
      if (number && *number > 0) {
        row = *number - 1;
      } else if (!first_row) {
        ++row;
      }
      first_row = false;
      next_col = 0;
      continue;
    }
    if (name != cell_tag) continue;

    std::string type;
    std::uint64_t style = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
    bool bad_reference = false;
    xml->attributes([&](const xmlChar* attribute, std::string_view value) {
      if (same(attribute, "r")) {
        position = parse_reference(value);
        bad_reference = !position;
      }
      if (same(attribute, "t")) type = value;
      if (same(attribute, "s")) style = parse_number<std::uint64_t>(value).value_or(0);
    });
    if (bad_reference) return std::unexpected("bad cell reference");
    const std::uint32_t cell_row = position ? position->first : row;
    const std::uint32_t cell_col = position ? position->second : next_col;
    next_col = cell_col + 1;
    if (xml->is_empty_element()) continue;

    // The cell's children: <v>, <is> (inline string), <f> (formula, ignored).
    text.clear();
    bool has_value = false;
    bool in_value = false;
    int depth = 1;
    while (depth > 0 && (status = xml->next()) == 1) {
      const int node = xml->type();
      if (node == XML_READER_TYPE_END_ELEMENT) {
        --depth;
        in_value = false;
      } else if (node == XML_READER_TYPE_ELEMENT) {
        const xmlChar* child = xml->name();
        if (child == inline_tag) {
          has_value = true;
          if (!read_string_item(*xml, text)) return std::unexpected("XML error");
        } else if (!xml->is_empty_element()) {
          ++depth;
          in_value = child == value_tag && depth == 2;
          has_value = has_value || in_value;
        } else if (child == value_tag) {
          has_value = true;
        }
      } else if (in_value && xml->is_text()) {
        text.append(xml->value());
      }
    }
    if (status != 1) break;
    if (!has_value) continue;

    CellValue value;
    const std::string_view raw = text.view();
    if (type == "s") {
      const auto number = parse_number<std::uint64_t>(raw);
      const auto shared = number ? strings_.at(*number) : std::nullopt;
      if (!shared) return std::unexpected("bad shared string index");
      value = text_cell(*shared);
    } else if (type == "b") {
      value = boolean_cell(raw == "1" || raw == "true");
    } else if (type == "e") {
      value = error_cell();
    } else if (type == "d") {
      value = text_cell(raw, true);
    } else if (type == "str" || type == "inlineStr") {
      value = text_cell(raw);
    } else if (raw.empty()) {
      continue;  // a number cell without a number carries no value
    } else if (const auto number = parse_number<double>(raw)) {
      value = number_cell(*number, dates_.is_date(style));
    } else {
      value = text_cell(raw);
    }
    cells.add(cell_row, cell_col, value);
  }
  if (status < 0) return std::unexpected("XML error");
  return cells;
}

}  // namespace

std::expected<Workbook, SheetError> read_xlsx(ByteView bytes, bool encrypted) {
  auto archive = open_zip(bytes, ZIP_RDONLY | ZIP_CHECKCONS);
  if (!archive) return std::unexpected(damaged("zip: " + archive.error()));
  const zip_int64_t entries = zip_get_num_entries(archive->get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > max_zip_entries) {
    return std::unexpected(too_big("too many internal parts"));
  }
  auto protection = scan_package(archive->get());
  if (!protection) return std::unexpected(protection.error());

  XlsxReader reader(archive->get());
  if (auto opened = reader.open(); !opened) return std::unexpected(damaged(opened.error()));
  auto sheets = collect_sheets(reader);
  if (!sheets) return std::unexpected(sheets.error());
  return Workbook{std::move(*sheets), *protection, encrypted};
}

}  // namespace ashvelins::sheet
