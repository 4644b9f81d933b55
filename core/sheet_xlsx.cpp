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
  [[nodiscard]] const xmlChar* name() const { return xmlTextReaderConstLocalName(reader_); }
  [[nodiscard]] bool is_empty_element() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  [[nodiscard]] std::string_view value() const {
    const xmlChar* text = xmlTextReaderConstValue(reader_);
    return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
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

// The attributes of a SAX2 start tag: (local name, prefix, URI, value, end) per attribute.
class SaxAttributes {
 public:
  SaxAttributes(int count, const xmlChar** data) : count_(count), data_(data) {}
  template <class Each>
  void each(Each&& fn) const {
    for (int i = 0; i < count_; ++i) {
      const xmlChar** attribute = data_ + 5 * i;
      const auto* value = reinterpret_cast<const char*>(attribute[3]);
      const auto* end = reinterpret_cast<const char*>(attribute[4]);
      fn(std::string_view(reinterpret_cast<const char*>(attribute[0])),
         std::string_view(value, static_cast<std::size_t>(end - value)));
    }
  }

 private:
  int count_;
  const xmlChar** data_;
};

// What a streamed part reports, element by element; the large parts (worksheets and shared
// strings) go through this push parser, which builds no tree.
class PartEvents {
 public:
  virtual ~PartEvents() = default;
  virtual void start(std::string_view name, const SaxAttributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;

  // A handler that finds the content unusable stops the parse with a reason.
  void fail(const char* reason) {
    if (failure_ == nullptr) failure_ = reason;
    if (parser_ != nullptr) xmlStopParser(parser_);
  }
  [[nodiscard]] const char* failure() const noexcept { return failure_; }
  void attach(xmlParserCtxtPtr parser) noexcept { parser_ = parser; }

 private:
  const char* failure_ = nullptr;
  xmlParserCtxtPtr parser_ = nullptr;
};

void on_start(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int count, int, const xmlChar** attributes) {
  static_cast<PartEvents*>(context)->start(reinterpret_cast<const char*>(name),
                                           SaxAttributes(count, attributes));
}
void on_end(void* context, const xmlChar* name, const xmlChar*, const xmlChar*) {
  static_cast<PartEvents*>(context)->end(reinterpret_cast<const char*>(name));
}
void on_text(void* context, const xmlChar* text, int length) {
  static_cast<PartEvents*>(context)->text(
      {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
}

enum class Streamed { Missing, Broken, Done };

// Streams a part through the push parser. Only element and text events are handled: entity
// declarations are not even recorded, so nothing is ever expanded or loaded.
Streamed stream_part(zip_t* archive, const std::string& name, PartEvents& events) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return Streamed::Missing;
  ZipFile file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return Streamed::Broken;

  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.cdataBlock = on_text;
  sax.ignorableWhitespace = on_text;
  sax.serror = drop_xml_error;
  const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(
      xmlCreatePushParserCtxt(&sax, &events, nullptr, 0, nullptr), xmlFreeParserCtxt);
  if (!parser) return Streamed::Broken;
  xmlCtxtUseOptions(parser.get(), xml_options);
  events.attach(parser.get());

  SecretBytes buffer(65'536);  // expanded cell texts pass only through wiping buffers
  bool broken = false;
  while (!broken) {
    const zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
    if (count < 0) {
      broken = true;
      break;
    }
    const bool last = count == 0;
    if (xmlParseChunk(parser.get(), reinterpret_cast<const char*>(buffer.data()),
                      static_cast<int>(count), last ? 1 : 0) != 0 ||
        events.failure() != nullptr) {
      broken = true;
    }
    if (last) break;
  }
  events.attach(nullptr);
  if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
  if (broken || parser->wellFormed == 0) return Streamed::Broken;
  return Streamed::Done;
}

// Shared strings: each <si> is the text of its <t> elements, rich-text runs joined, phonetic
// runs (<rPh>) left out.
class SharedStringEvents final : public PartEvents {
 public:
  explicit SharedStringEvents(StringTable& strings) : strings_(strings) {}

  void start(std::string_view name, const SaxAttributes&) override {
    if (name == "si") {
      in_item_ = true;
      text_.clear();
    } else if (in_item_ && name == "t") {
      ++in_text_;
    } else if (in_item_ && name == "rPh") {
      ++in_phonetic_;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      strings_.add(text_.view());
      in_item_ = false;
      in_text_ = in_phonetic_ = 0;
    } else if (name == "t" && in_text_ > 0) {
      --in_text_;
    } else if (name == "rPh" && in_phonetic_ > 0) {
      --in_phonetic_;
    }
  }
  void text(std::string_view text) override {
    if (in_item_ && in_text_ > 0 && in_phonetic_ == 0) text_.append(text);
  }

 private:
  StringTable& strings_;
  SecretString text_;
  bool in_item_ = false;
  int in_text_ = 0;
  int in_phonetic_ = 0;
};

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

  void release_tables() noexcept override { strings_.release(); }

  [[nodiscard]] std::expected<SheetCells, std::string> read_sheet(std::size_t index,
                                                                  Allowance allowance) override;

 private:
  bool read_shared_strings(const std::string& path) {
    SharedStringEvents events(strings_);
    return stream_part(archive_, path, events) != Streamed::Broken;  // missing: no strings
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

// A worksheet's cells: <row r>, <c r t s> with <v> or an inline string <is>; formulas (<f>)
// are ignored, their cached value in <v> is the cell's.
class WorksheetEvents final : public PartEvents {
 public:
  WorksheetEvents(const StringTable& strings, const DateStyles& dates, Allowance allowance)
      : strings_(strings), dates_(dates), cells_(allowance) {
    cells_.reserve_text(strings.text_size());  // most cells of a workbook are shared strings
  }

  void start(std::string_view name, const SaxAttributes& attributes) override {
    if (name == "row") {
      std::optional<std::uint32_t> number;
      attributes.each([&](std::string_view attribute, std::string_view value) {
        if (attribute == "r") number = parse_number<std::uint32_t>(value);
      });
      if (number && *number > 0) {
        row_ = *number - 1;
      } else if (!first_row_) {
        ++row_;
      }
      first_row_ = false;
      next_col_ = 0;
    } else if (name == "c") {
      start_cell(attributes);
    } else if (in_cell_ && name == "v") {
      in_value_ = has_value_ = true;
    } else if (in_cell_ && name == "is") {
      in_inline_ = has_value_ = true;
    } else if (in_inline_ && name == "t") {
      ++in_text_;
    } else if (in_inline_ && name == "rPh") {
      ++in_phonetic_;
    }
  }

  void end(std::string_view name) override {
    if (name == "c") {
      if (in_cell_) finish_cell();
      in_cell_ = in_value_ = in_inline_ = false;
      in_text_ = in_phonetic_ = 0;
    } else if (name == "v") {
      in_value_ = false;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "t" && in_text_ > 0) {
      --in_text_;
    } else if (name == "rPh" && in_phonetic_ > 0) {
      --in_phonetic_;
    }
  }

  void text(std::string_view text) override {
    if (in_value_ || (in_inline_ && in_text_ > 0 && in_phonetic_ == 0)) text_.append(text);
  }

  [[nodiscard]] SheetCells take() && { return std::move(cells_); }

 private:
  void start_cell(const SaxAttributes& attributes) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
    bool bad_reference = false;
    type_.clear();
    style_ = 0;
    attributes.each([&](std::string_view attribute, std::string_view value) {
      if (attribute == "r") {
        position = parse_reference(value);
        bad_reference = !position;
      } else if (attribute == "t") {
        type_ = value;
      } else if (attribute == "s") {
        style_ = parse_number<std::uint64_t>(value).value_or(0);
      }
    });
    if (bad_reference) return fail("bad cell reference");
    cell_row_ = position ? position->first : row_;
    cell_col_ = position ? position->second : next_col_;
    next_col_ = cell_col_ + 1;
    in_cell_ = true;
    has_value_ = false;
    text_.clear();
  }

  void finish_cell() {
    if (!has_value_) return;
    const std::string_view raw = text_.view();
    CellValue value;
    if (type_ == "s") {
      const auto number = parse_number<std::uint64_t>(raw);
      const auto shared = number ? strings_.at(*number) : std::nullopt;
      if (!shared) return fail("bad shared string index");
      value = text_cell(*shared);
    } else if (type_ == "b") {
      value = boolean_cell(raw == "1" || raw == "true");
    } else if (type_ == "e") {
      value = error_cell();
    } else if (type_ == "d") {
      value = text_cell(raw, true);
    } else if (type_ == "str" || type_ == "inlineStr") {
      value = text_cell(raw);
    } else if (raw.empty()) {
      return;  // a number cell without a number carries no value
    } else if (const auto number = parse_number<double>(raw)) {
      value = number_cell(*number, dates_.is_date(style_));
    } else {
      value = text_cell(raw);
    }
    cells_.add(cell_row_, cell_col_, value);
  }

  const StringTable& strings_;
  const DateStyles& dates_;
  SheetCells cells_;
  SecretString text_;  // the current cell's <v> or inline string
  std::string type_;
  std::uint64_t style_ = 0;
  std::uint32_t row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
  bool first_row_ = true;
  bool in_cell_ = false, in_value_ = false, in_inline_ = false, has_value_ = false;
  int in_text_ = 0, in_phonetic_ = 0;
};

std::expected<SheetCells, std::string> XlsxReader::read_sheet(std::size_t index,
                                                              Allowance allowance) {
  WorksheetEvents events(strings_, dates_, allowance);
  switch (stream_part(archive_, paths_[index], events)) {
    case Streamed::Missing:
      return std::unexpected("missing worksheet part");
    case Streamed::Broken:
      return std::unexpected(events.failure() != nullptr ? events.failure() : "XML error");
    case Streamed::Done:
      break;
  }
  return std::move(events).take();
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
