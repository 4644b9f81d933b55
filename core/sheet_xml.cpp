// Streaming a large part: libxml2's push parser, which builds no tree and records no entity
// declarations (so nothing is ever expanded or loaded), with the scanner taking over the plain
// children of one container element. The scanner starts only where libxml2 has just reported
// that element's start tag and taken every byte given so far, in UTF-8 without conversion and
// without a document type declaration (which could default attributes or declare entities);
// from the first child it refuses, libxml2 reads the rest of the part.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/sheet_xml_internal.hpp"
#include "core/xml_conversion_internal.hpp"

namespace ashvelins::sheet {

namespace {

constexpr std::size_t max_attributes_on_stack = 16;
// The longest unfinished child (or container start tag) held back before libxml2 is given it.
constexpr std::size_t max_pending = 1 << 20;
constexpr std::size_t min_pending = 1 << 17;  // room for a piece of the stream and more

bool same(const xmlChar* name, std::string_view text) {
  return name != nullptr && reinterpret_cast<const char*>(name) == text;
}

void drop_xml_error(void*, xmlErrorPtr) {}

}  // namespace

int xml_parse_options() noexcept {
  return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

struct XmlFeed::Parser {
  explicit Parser(XmlEvents& handler) : events(handler) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_text;
    sax.ignorableWhitespace = on_text;
    sax.serror = drop_xml_error;
    context = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (context != nullptr) xmlCtxtUseOptions(context, xml_parse_options());
  }
  ~Parser() {
    if (context == nullptr) return;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Whether libxml2 stands just after the start tag of `container`, with nothing of its own
  // that the scanner would not know.
  [[nodiscard]] bool at_start_of(std::string_view container) const {
    const xmlParserCtxt& c = *context;
    return last_prefix == nullptr && same(last_start, container) &&
           c.instate == XML_PARSER_CONTENT && c.inputNr == 1 && c.input != nullptr &&
           c.input->cur == c.input->end && c.input->buf != nullptr &&
           c.input->buf->encoder == nullptr && c.charset == XML_CHAR_ENCODING_UTF8 &&
           same(c.version, "1.0") && c.intSubName == nullptr && c.extSubURI == nullptr &&
           c.extSubSystem == nullptr && c.attsDefault == nullptr && c.attsSpecial == nullptr &&
           c.disableSAX == 0 && c.errNo == XML_ERR_OK && c.wellFormed != 0 && c.nsWellFormed != 0 &&
           c.nameNr < 200;  // libxml2 refuses 256 levels
  }

  // The namespace prefixes declared where the parser stands.
  [[nodiscard]] std::vector<std::string> prefixes() const {
    std::vector<std::string> declared;
    for (int i = 0; i + 1 < context->nsNr; i += 2) {
      if (context->nsTab[i] != nullptr) {
        declared.emplace_back(reinterpret_cast<const char*>(context->nsTab[i]));
      }
    }
    return declared;
  }

  static void on_start(void* self, const xmlChar* name, const xmlChar* prefix, const xmlChar*, int,
                       const xmlChar**, int count, int, const xmlChar** attributes) {
    auto& parser = *static_cast<Parser*>(self);
    // Each attribute comes as local name, prefix, URI, value and end of value.
    const auto attribute = [&](int i) {
      const xmlChar** fields = attributes + 5 * i;
      const auto* value = reinterpret_cast<const char*>(fields[3]);
      const auto* end = reinterpret_cast<const char*>(fields[4]);
      return XmlAttribute{reinterpret_cast<const char*>(fields[0]),
                          {value, static_cast<std::size_t>(end - value)}};
    };
    const auto local = reinterpret_cast<const char*>(name);
    if (count <= static_cast<int>(max_attributes_on_stack)) {
      XmlAttribute list[max_attributes_on_stack];
      for (int i = 0; i < count; ++i) list[i] = attribute(i);
      parser.events.start(local,
                          std::span<const XmlAttribute>(list, static_cast<std::size_t>(count)));
    } else {
      std::vector<XmlAttribute> list;
      for (int i = 0; i < count; ++i) list.push_back(attribute(i));
      parser.events.start(local, list);
    }
    parser.last_start = name;
    parser.last_prefix = prefix;
    parser.stop_on_failure();
  }
  static void on_end(void* self, const xmlChar* name, const xmlChar*, const xmlChar*) {
    auto& parser = *static_cast<Parser*>(self);
    parser.events.end(reinterpret_cast<const char*>(name));
    parser.last_start = nullptr;
    parser.stop_on_failure();
  }
  static void on_text(void* self, const xmlChar* text, int length) {
    auto& parser = *static_cast<Parser*>(self);
    parser.events.text({reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
    parser.last_start = nullptr;
    parser.stop_on_failure();
  }
  void stop_on_failure() {
    if (events.failure() != nullptr) xmlStopParser(context);
  }

  XmlEvents& events;
  xmlParserCtxtPtr context = nullptr;
  const xmlChar* last_start = nullptr;  // the local name of the last event, if a start tag
  const xmlChar* last_prefix = nullptr;
};

XmlFeed::XmlFeed(XmlEvents& events, std::string container)
    : events_(events),
      container_(std::move(container)),
      parser_(std::make_unique<Parser>(events)),
      mode_(container_.empty() ? Mode::Handed : Mode::Searching) {}

XmlFeed::~XmlFeed() = default;

bool XmlFeed::ready() const noexcept { return parser_->context != nullptr; }

bool XmlFeed::give_parser(std::string_view bytes, bool last) {
  if (broken_) return false;
  const ConversionWatch conversion;
  if (xmlParseChunk(parser_->context, bytes.data(), static_cast<int>(bytes.size()), last ? 1 : 0) !=
          0 ||
      conversion.failed() || events_.failure() != nullptr) {
    broken_ = true;
  }
  return !broken_;
}

bool XmlFeed::feed(std::string_view piece) {
  if (broken_) return false;
  if (piece.empty()) return true;
  if (mode_ == Mode::Handed) return give_parser(piece, false);
  std::string_view data = piece;
  if (pending_size_ > 0) {
    if (pending_.size() < pending_size_ + piece.size()) {
      SecretBytes grown(std::max(pending_size_ + piece.size(), 2 * pending_.size()));
      std::memcpy(grown.data(), pending_.data(), pending_size_);
      pending_ = std::move(grown);
    }
    std::memcpy(pending_.data() + pending_size_, piece.data(), piece.size());
    pending_size_ += piece.size();
    data = {reinterpret_cast<const char*>(pending_.data()), pending_size_};
  }
  return mode_ == Mode::Searching ? search(data) : scan(data);
}

// Keeps `rest` (the end of the data just fed, which may lie in the pending buffer itself) for
// the next piece.
void XmlFeed::keep(std::string_view rest) {
  const auto* buffer = reinterpret_cast<const char*>(pending_.data());
  const bool inside = !rest.empty() && pending_size_ > 0 &&
                      std::less_equal<>()(buffer, rest.data()) &&
                      std::less<>()(rest.data(), buffer + pending_size_);
  if (!inside) {
    secure_zero(pending_.data(), pending_size_);
    pending_size_ = 0;
    if (rest.empty()) return;
    if (pending_.size() < rest.size()) pending_ = SecretBytes(std::max(rest.size(), min_pending));
  }
  std::memmove(pending_.data(), rest.data(), rest.size());
  if (pending_size_ > rest.size()) {
    secure_zero(pending_.data() + rest.size(), pending_size_ - rest.size());
  }
  pending_size_ = rest.size();
}

bool XmlFeed::search(std::string_view data) {
  const std::string pattern = "<" + container_;
  std::size_t given = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t found = data.find(pattern, from);
    if (found == std::string_view::npos) {
      // The last bytes may begin the pattern.
      const std::size_t held =
          std::max(given, data.size() - std::min(data.size(), pattern.size() - 1));
      if (!give_parser(data.substr(given, held - given), false)) return false;
      keep(data.substr(held));
      return true;
    }
    // The tag's ">", outside quoted values.
    std::size_t at = found + pattern.size();
    bool complete = at < data.size();
    if (complete && data[at] != ' ' && data[at] != '\t' && data[at] != '\n' && data[at] != '\r' &&
        data[at] != '>' && data[at] != '/') {
      from = found + 1;  // a longer name
      continue;
    }
    while (complete && data[at] != '>') {
      if (data[at] == '"' || data[at] == '\'') {
        const std::size_t close = data.find(data[at], at + 1);
        if (close == std::string_view::npos) complete = false;
        at = close + 1;
      } else {
        ++at;
      }
      if (complete && at >= data.size()) complete = false;
    }
    if (!complete) {
      if (data.size() - found > max_pending) {
        mode_ = Mode::Handed;
        const bool fed = give_parser(data.substr(given), false);
        keep({});
        return fed;
      }
      if (!give_parser(data.substr(given, found - given), false)) return false;
      keep(data.substr(found));
      return true;
    }
    parser_->last_start = nullptr;
    if (!give_parser(data.substr(given, at + 1 - given), false)) return false;
    given = from = at + 1;
    if (data[at - 1] != '/' && parser_->at_start_of(container_)) {
      mode_ = Mode::Scanning;
      scanner_ = std::make_unique<XmlScanner>(events_, parser_->prefixes());
      return scan(data.substr(given));
    }
  }
}

bool XmlFeed::scan(std::string_view data) {
  const XmlScanner::Result result = scanner_->scan(data);
  scanned_ = scanned_ || result.consumed > 0;
  const std::string_view rest = data.substr(result.consumed);
  switch (result.status) {
    case XmlScanner::Status::Failed:
      broken_ = true;
      keep({});
      return false;
    case XmlScanner::Status::More:
      if (rest.size() <= max_pending) {
        keep(rest);
        return true;
      }
      break;
    case XmlScanner::Status::Stop:
      break;
  }
  mode_ = Mode::Handed;
  const bool fed = give_parser(rest, false);
  keep({});
  return fed;
}

bool XmlFeed::finish() {
  if (!broken_ && pending_size_ > 0) {
    mode_ = Mode::Handed;
    (void)give_parser({reinterpret_cast<const char*>(pending_.data()), pending_size_}, false);
  }
  keep({});
  return give_parser({}, true) && parser_->context->wellFormed != 0;
}

}  // namespace ashvelins::sheet
