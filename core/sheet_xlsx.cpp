// Office Open XML workbooks (.xlsx, .xlsm): the package read with libzip from memory, its small
// parts with libxml2's pull reader and the large ones (worksheets, shared strings) streamed
// (sheet_xml.cpp). No entity expansion, no DTD loading, no network access.

#include <libxml/xmlreader.h>

#include <charconv>
#include <cstring>

#include "core/library_messages_internal.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/sheet_xml_internal.hpp"
#include "core/utf8.hpp"
#include "core/xml_conversion_internal.hpp"

namespace ashvelins::sheet {

namespace {

void drop_xml_error(void*, xmlErrorPtr) {}

// The entry of a package part: part names compare without regard to ASCII case, whatever
// case a relationship spells them in.
zip_int64_t locate_part(zip_t* archive, const std::string& name) {
  return zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
}

// The expanded size of a part as the package states it (0 when it has no such part), held to
// the expansion budget: the package's word, good for sizing storage but not for trusting it.
std::uint64_t stated_size(zip_t* archive, const std::string& name) {
  const zip_int64_t index = locate_part(archive, name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return 0;
  }
  return std::min<std::uint64_t>(stat.size, expansion_budget);
}

// Appends a cell text as the format stores it with its escapes decoded: "_xHHHH_" (four
// hexadecimal digits) stands for that UTF-16 code unit, so "_x000D_" is a carriage return and
// "_x005F_" a literal "_" (which keeps a following "x0041_" as it is). Surrogate pairs join;
// a lone surrogate becomes U+FFFD.
void append_unescaped(std::string_view text, SecretString& out) {
  const auto unit_at = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') {
      return std::nullopt;
    }
    std::uint32_t unit = 0;
    const char* digits = text.data() + at + 2;
    const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
    if (error != std::errc() || end != digits + 4) return std::nullopt;
    return unit;
  };
  const auto append_code_point = [&](std::uint32_t code_point) {
    char bytes[4];
    out.append({bytes, utf8::encode(code_point, bytes)});
  };
  std::size_t plain = 0;  // start of the text not yet appended
  for (std::size_t at = text.find("_x"); at != std::string_view::npos; at = text.find("_x", at)) {
    const auto unit = unit_at(at);
    if (!unit) {
      ++at;
      continue;
    }
    out.append(text.substr(plain, at - plain));
    at += 7;
    std::uint32_t code_point = *unit;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      const auto low = unit_at(at);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        at += 7;
      } else {
        code_point = 0xFFFD;
      }
    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    append_code_point(code_point);
    plain = at;
  }
  out.append(text.substr(plain));
}

// The pieces of a part handed to libxml2 as it asks for them.
class PartSource {
 public:
  explicit PartSource(PartStream stream) : stream_(std::move(stream)) {}

  static int read(void* context, char* buffer, int length) {
    auto& source = *static_cast<PartSource*>(context);
    if (source.rest_.empty()) {
      const auto piece = source.stream_.next();
      if (!piece) return -1;  // the stream keeps the reason
      if (piece->empty()) return 0;
      source.rest_ = *piece;
    }
    const std::size_t count = std::min(source.rest_.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, source.rest_.data(), count);
    source.rest_ = source.rest_.subspan(count);
    return static_cast<int>(count);
  }

  // Reads the part to its end, whatever the XML reader left: a failure of the stream.
  [[nodiscard]] std::expected<void, SheetError> finish() { return stream_.finish(); }

 private:
  PartStream stream_;
  ByteView rest_;
};

// A pull reader streaming one package part (the small ones: relationships, workbook, styles).
class PartXml {
 public:
  // Nothing when the package has no such part.
  [[nodiscard]] static std::expected<std::optional<PartXml>, SheetError> open(
      PackageScan& scan, zip_t* archive, const std::string& name) {
    const zip_int64_t index = locate_part(archive, name);
    if (index < 0) return std::nullopt;
    auto stream = PartStream::open(scan, static_cast<zip_uint64_t>(index));
    if (!stream) return std::unexpected(stream.error());
    auto source = std::make_unique<PartSource>(std::move(*stream));
    xmlTextReaderPtr reader = xmlReaderForIO(PartSource::read, nullptr, source.get(), nullptr,
                                             nullptr, xml_parse_options());
    if (reader == nullptr) return std::unexpected(damaged("cannot read " + name));
    xmlTextReaderSetStructuredErrorHandler(reader, drop_xml_error, nullptr);
    return PartXml(std::move(source), reader);
  }

  PartXml(PartXml&& other) noexcept
      : source_(std::move(other.source_)), reader_(std::exchange(other.reader_, nullptr)) {}
  PartXml& operator=(PartXml&&) = delete;
  PartXml(const PartXml&) = delete;
  ~PartXml() {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
  }

  // 1 for a node, 0 at the end, -1 on an error.
  [[nodiscard]] int next() {
    const ConversionWatch conversion;
    const int status = xmlTextReaderRead(reader_);
    return conversion.failed() ? -1 : status;
  }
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

  // Reads what the XML reader left of the part; a failure of the part itself (the budget, a
  // read error) comes before any XML error.
  [[nodiscard]] std::expected<void, SheetError> finish() { return source_->finish(); }

 private:
  PartXml(std::unique_ptr<PartSource> source, xmlTextReaderPtr reader)
      : source_(std::move(source)), reader_(reader) {}

  std::unique_ptr<PartSource> source_;  // at a fixed address: the reader calls back into it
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

enum class Streamed { Missing, Broken, Done };

// Streams a part through the push parser (with the scanner inside `container`, if named), to
// its end. A failure of the part itself (the budget, a read error) is the error; broken XML is
// Broken.
std::expected<Streamed, SheetError> stream_part(PackageScan& scan, zip_t* archive,
                                                const std::string& name, XmlEvents& events,
                                                std::string container) {
  const zip_int64_t index = locate_part(archive, name);
  if (index < 0) return Streamed::Missing;
  auto opened = PartStream::open(scan, static_cast<zip_uint64_t>(index));
  if (!opened) return std::unexpected(opened.error());
  XmlFeed feed(events, std::move(container));
  if (!feed.ready()) return std::unexpected(damaged("cannot read " + name));

  // The pieces pass only through the read-ahead's wiping slots: they hold the cell texts.
  PartReadAhead part(std::move(*opened));
  bool well_formed = true;
  while (well_formed) {
    const auto piece = part.next();
    if (!piece) break;
    if (piece->empty()) {
      well_formed = feed.finish();
      break;
    }
    well_formed = feed.feed(as_text(*piece));
  }
  if (auto rest = part.finish(); !rest) return std::unexpected(rest.error());
  return well_formed ? Streamed::Done : Streamed::Broken;
}

// Shared strings: each <si> is the text of its <t> elements, rich-text runs joined, phonetic
// runs (<rPh>) left out, decoded once into the table that cells show them from.
class SharedStringEvents final : public XmlEvents {
 public:
  SharedStringEvents(SharedTexts& strings, std::uint64_t part_bytes)
      : strings_(strings), part_bytes_(part_bytes) {}

  void start(std::string_view name, std::span<const XmlAttribute> attributes) override {
    if (name == "sst") {
      std::uint64_t unique = 0;
      for (const auto& [attribute, value] : attributes) {
        if (attribute == "uniqueCount") unique = parse_number<std::uint64_t>(value).value_or(0);
      }
      // The texts decode from the part's characters, never to more bytes, and no item is
      // shorter than "<si><t/></si>": one reservation holds them all, whatever the count says.
      constexpr std::uint64_t shortest_item = 13;
      strings_.reserve(static_cast<std::size_t>(std::min(unique, part_bytes_ / shortest_item)),
                       static_cast<std::size_t>(part_bytes_));
    } else if (name == "si") {
      in_item_ = true;
      begin_ = strings_.store().size();
    } else if (in_item_ && name == "t") {
      ++in_text_;
      run_.clear();
    } else if (in_item_ && name == "rPh") {
      ++in_phonetic_;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      strings_.add(begin_);
      in_item_ = false;
      in_text_ = in_phonetic_ = 0;
    } else if (name == "t" && in_text_ > 0) {
      --in_text_;
      if (in_phonetic_ == 0) append_unescaped(run_.view(), strings_.store());
      run_.clear();
    } else if (name == "rPh" && in_phonetic_ > 0) {
      --in_phonetic_;
    }
  }
  void text(std::string_view text) override {
    if (in_item_ && in_text_ > 0 && in_phonetic_ == 0) run_.append(text);
  }

 private:
  SharedTexts& strings_;
  std::uint64_t part_bytes_;
  std::size_t begin_ = 0;  // of the item's text in the table's store
  SecretString run_;       // the current <t> as written
  bool in_item_ = false;
  int in_text_ = 0;
  int in_phonetic_ = 0;
};

class XlsxReader final : public WorkbookReader {
 public:
  XlsxReader(zip_t* archive, PackageScan& scan) : archive_(archive), scan_(scan) {}

  // The relationships and the workbook part: the sheets' names and parts, and where the
  // shared strings and styles are.
  [[nodiscard]] std::expected<void, SheetError> open() {
    std::vector<std::pair<std::string, std::string>> relationships;  // id, resolved target
    auto rels = PartXml::open(scan_, archive_, "xl/_rels/workbook.xml.rels");
    if (!rels) return std::unexpected(rels.error());
    if (auto& xml = *rels) {
      int status = 0;
      while ((status = xml->next()) == 1) {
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
        if (type.ends_with("/sharedStrings")) shared_strings_ = path;
        if (type.ends_with("/styles")) styles_ = path;
        relationships.emplace_back(std::move(id), std::move(path));
      }
      if (auto rest = xml->finish(); !rest) return std::unexpected(rest.error());
      if (status < 0) {
        return std::unexpected(damaged("xl/_rels/workbook.xml.rels is not well-formed XML"));
      }
    }

    auto opened = PartXml::open(scan_, archive_, "xl/workbook.xml");
    if (!opened) return std::unexpected(opened.error());
    auto& workbook = *opened;
    if (!workbook) return std::unexpected(damaged("cannot open xl/workbook.xml"));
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
    if (auto rest = workbook->finish(); !rest) return std::unexpected(rest.error());
    if (status < 0) return std::unexpected(damaged("xl/workbook.xml is not well-formed XML"));
    return {};
  }

  // The entries that the reader parses after open(): shared strings, styles and sheets.
  [[nodiscard]] std::vector<zip_uint64_t> parts_to_read() const {
    std::vector<zip_uint64_t> entries;
    const auto add = [&](const std::string& name) {
      const zip_int64_t index = locate_part(archive_, name);
      if (index >= 0) entries.push_back(static_cast<zip_uint64_t>(index));
    };
    add(shared_strings_);
    add(styles_);
    for (const auto& path : paths_) add(path);
    return entries;
  }

  // The shared strings and the cell formats that every sheet reads from.
  [[nodiscard]] std::expected<void, SheetError> read_tables() {
    SharedStringEvents events(*strings_, stated_size(archive_, shared_strings_));
    const auto strings = stream_part(scan_, archive_, shared_strings_, events, "sst");
    if (!strings) return std::unexpected(strings.error());
    if (*strings == Streamed::Broken) {
      return std::unexpected(damaged("the shared strings are not well-formed XML"));
    }
    return read_styles();  // missing parts: no strings, no date formats
  }

  void release_tables() noexcept override { strings_.reset(); }

  [[nodiscard]] std::expected<SheetCells, SheetError> read_sheet(std::size_t index,
                                                                 Allowance allowance) override;

 private:
  std::expected<void, SheetError> read_styles() {
    auto opened = PartXml::open(scan_, archive_, styles_);
    if (!opened) return std::unexpected(opened.error());
    auto& xml = *opened;
    if (!xml) return {};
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
    if (auto rest = xml->finish(); !rest) return std::unexpected(rest.error());
    if (status != 0) return std::unexpected(damaged("the styles are not well-formed XML"));
    return {};
  }

  zip_t* archive_;
  PackageScan& scan_;
  std::string shared_strings_ = "xl/sharedStrings.xml";
  std::string styles_ = "xl/styles.xml";
  std::vector<std::string> paths_;  // of each sheet's part, in sheet order
  // The shared strings, each decoded once: the cells that show one refer to it.
  std::shared_ptr<SharedTexts> strings_ = std::make_shared<SharedTexts>();
  DateStyles dates_;
};

// A cell's t attribute; Number stands for "n", no t, and any type the format does not name.
enum class CellType : std::uint8_t {
  Number,
  SharedString,  // "s"
  InlineString,  // "inlineStr"
  Formula,       // "str": a formula's text
  Boolean,       // "b"
  Error,         // "e"
  Date,          // "d"
};

CellType cell_type(std::string_view type) {
  if (type == "s") return CellType::SharedString;
  if (type == "inlineStr") return CellType::InlineString;
  if (type == "str") return CellType::Formula;
  if (type == "b") return CellType::Boolean;
  if (type == "e") return CellType::Error;
  if (type == "d") return CellType::Date;
  return CellType::Number;
}

// A worksheet's cells: <row r>, <c r t s> with <v> or an inline string <is>; formulas (<f>)
// are ignored, their cached value in <v> is the cell's.
class WorksheetEvents final : public XmlEvents {
 public:
  // Room for as many cells as the part's bytes can write, reserved once: growing the list
  // would copy it and hold the old and the new at once, and room that stays unused is never
  // touched. (The shared strings' count of references misses inline strings and numbers.)
  WorksheetEvents(std::shared_ptr<const SharedTexts> strings, std::uint64_t part_bytes,
                  const DateStyles& dates, Allowance allowance)
      : strings_(*strings), dates_(dates), cells_(allowance) {
    constexpr std::uint64_t shortest_cell = 15;  // <c><v>1</v></c>
    cells_.reserve_cells(part_bytes / shortest_cell);
    cells_.refer_to(std::move(strings));
  }

  void start(std::string_view name, std::span<const XmlAttribute> attributes) override {
    if (name == "row") {
      std::optional<std::uint32_t> number;
      for (const auto& [attribute, value] : attributes) {
        if (attribute == "r") number = parse_number<std::uint32_t>(value);
      }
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
      in_inline_ = has_inline_ = true;
    } else if (in_inline_ && name == "t") {
      ++in_text_;
      run_.clear();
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
      if (in_phonetic_ == 0) append_unescaped(run_.view(), inline_);
      run_.clear();
    } else if (name == "rPh" && in_phonetic_ > 0) {
      --in_phonetic_;
    }
  }

  void text(std::string_view text) override {
    if (in_value_) {
      value_.append(text);
    } else if (in_inline_ && in_text_ > 0 && in_phonetic_ == 0) {
      run_.append(text);
    }
  }

  [[nodiscard]] SheetCells take() && { return std::move(cells_); }

 private:
  void start_cell(std::span<const XmlAttribute> attributes) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
    bool bad_reference = false;
    type_ = CellType::Number;
    style_ = 0;
    for (const auto& [attribute, value] : attributes) {
      if (attribute == "r") {
        position = parse_reference(value);
        bad_reference = !position;
      } else if (attribute == "t") {
        type_ = cell_type(value);
      } else if (attribute == "s") {
        style_ = parse_number<std::uint64_t>(value).value_or(0);
      }
    }
    if (bad_reference) return fail("bad cell reference");
    cell_row_ = position ? position->first : row_;
    cell_col_ = position ? position->second : next_col_;
    next_col_ = cell_col_ + 1;
    in_cell_ = true;
    has_value_ = has_inline_ = false;
    value_.clear();
    inline_.clear();
  }

  // An inline string's text is its <is> alone, whatever <v> it also carries; every other
  // type reads <v>, and an empty <v> is no value (a string formula's empty result aside).
  void finish_cell() {
    if (type_ == CellType::InlineString) {
      if (has_inline_) cells_.add(cell_row_, cell_col_, text_cell(inline_.view()));
      return;
    }
    if (!has_value_) return;
    const std::string_view raw = value_.view();
    if (type_ == CellType::Formula) {
      escaped_.clear();
      append_unescaped(raw, escaped_);
      return cells_.add(cell_row_, cell_col_, text_cell(escaped_.view()));
    }
    if (raw.empty()) return;
    if (type_ == CellType::SharedString) {
      const auto number = parse_number<std::uint64_t>(raw);
      if (!number || *number >= strings_.size()) return fail("bad shared string index");
      return cells_.add_shared(cell_row_, cell_col_, static_cast<std::uint32_t>(*number));
    }
    CellValue value;
    if (type_ == CellType::Boolean) {
      value = boolean_cell(raw == "1" || raw == "true");
    } else if (type_ == CellType::Error) {
      value = error_cell();
    } else if (type_ == CellType::Date) {
      value = text_cell(raw, true);
    } else if (const auto number = parse_number<double>(raw)) {
      value = number_cell(*number, dates_.is_date(style_));
    } else {
      escaped_.clear();
      append_unescaped(raw, escaped_);
      value = text_cell(escaped_.view());
    }
    cells_.add(cell_row_, cell_col_, value);
  }

  const SharedTexts& strings_;  // kept by cells_
  const DateStyles& dates_;
  SheetCells cells_;
  SecretString value_;    // the current cell's <v>
  SecretString inline_;   // the current cell's inline string, escapes decoded
  SecretString run_;      // the current <t> of the inline string as written
  SecretString escaped_;  // a text from <v> with its escapes decoded
  CellType type_ = CellType::Number;
  std::uint64_t style_ = 0;
  std::uint32_t row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
  bool first_row_ = true;
  bool in_cell_ = false, in_value_ = false, in_inline_ = false;
  bool has_value_ = false, has_inline_ = false;
  int in_text_ = 0, in_phonetic_ = 0;
};

std::expected<SheetCells, SheetError> XlsxReader::read_sheet(std::size_t index,
                                                             Allowance allowance) {
  WorksheetEvents events(strings_, stated_size(archive_, paths_[index]), dates_, allowance);
  const auto streamed = stream_part(scan_, archive_, paths_[index], events, "sheetData");
  if (!streamed) return std::unexpected(streamed.error());
  switch (*streamed) {
    case Streamed::Missing:
      return std::unexpected(damaged("missing worksheet part"));
    case Streamed::Broken:
      return std::unexpected(damaged(events.failure() != nullptr ? events.failure() : "XML error"));
    case Streamed::Done:
      break;
  }
  return std::move(events).take();
}

}  // namespace

std::expected<Workbook, SheetError> read_xlsx(ByteView bytes, bool encrypted) {
  library_messages::silence();
  auto archive = open_zip(bytes, ZIP_RDONLY | ZIP_CHECKCONS);
  if (!archive) return std::unexpected(damaged("zip: " + archive.error()));
  const zip_int64_t entries = zip_get_num_entries(archive->get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > max_zip_entries) {
    return std::unexpected(too_big("too many internal parts"));
  }

  // Each entry is expanded once: the parts the reader parses are scanned for protections as
  // they are parsed, the others first, so that a bomb among them stops the work early.
  PackageScan scan(archive->get());
  XlsxReader reader(archive->get(), scan);
  const auto opened = reader.open();
  const auto later = opened ? reader.parts_to_read() : std::vector<zip_uint64_t>();
  if (auto others = scan.scan_rest(later); !others) return std::unexpected(others.error());
  if (!opened) return std::unexpected(opened.error());
  if (auto tables = reader.read_tables(); !tables) return std::unexpected(tables.error());
  auto sheets = collect_sheets(reader);
  if (!sheets) return std::unexpected(sheets.error());
  if (auto rest = scan.scan_rest(); !rest) return std::unexpected(rest.error());
  return Workbook{std::move(*sheets), scan.summary(), encrypted};
}

}  // namespace ashvelins::sheet
