#pragma once

// The XML of the large workbook parts (worksheets, shared strings), streamed piece by piece to
// a handler of element and text events. libxml2's push parser reads the part; inside one
// container element (<sheetData>, <sst>) a scanner of our own reads the children that keep to
// a plain form (see XmlScanner) and hands the rest back to libxml2 at a child's boundary, so
// that the handler sees exactly the events libxml2 would have reported.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::sheet {

// The options of every libxml2 parser of the package: no network, no error printed. Entities
// are never expanded nor DTDs loaded: never XML_PARSE_NOENT, XML_PARSE_DTDLOAD or
// XML_PARSE_HUGE.
[[nodiscard]] int xml_parse_options() noexcept;

struct XmlAttribute {
  std::string_view name;  // local name: any prefix left out
  std::string_view value;
};

// What a streamed part reports, element by element, with local names. Text may come in any
// number of pieces: a handler joins them.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start(std::string_view name, std::span<const XmlAttribute> attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;

  // A handler that finds the content unusable stops the parse with a reason.
  void fail(const char* reason) noexcept {
    if (failure_ == nullptr) failure_ = reason;
  }
  [[nodiscard]] const char* failure() const noexcept { return failure_; }

 private:
  const char* failure_ = nullptr;
};

// Reads the children of a container element that keep to a plain form, where libxml2 would
// report the same events: ASCII names of at most 64 bytes, elements without a prefix,
// attributes (at most 16) with a declared prefix or none, no namespace declarations, no two
// attributes of one local name, only xml:space of the xml: attributes; text and attribute
// values of well-formed UTF-8 with the five predefined entities (and in text, references to
// characters from U+0020 on of at most 8 digits), without carriage return, control
// characters or DEL (and no tab or line feed in values); no comments, instructions or
// CDATA sections; at most eight levels deep. Anything else, from the start of the child that
// holds it, is left to libxml2, and so is the container's end tag.
class XmlScanner {
 public:
  enum class Status : std::uint8_t {
    More,    // every complete child was read; the rest is the start of an unfinished one
    Stop,    // the rest is not for the scanner: libxml2 reads it from `consumed` on
    Failed,  // the handler failed
  };
  struct Result {
    Status status;
    std::size_t consumed;  // bytes read and reported, from the start of the data
  };

  // `prefixes`: the namespace prefixes declared where the container starts.
  XmlScanner(XmlEvents& events, std::vector<std::string> prefixes);

  // Reads whole children (and the white space between them) from the start of `data`.
  [[nodiscard]] Result scan(std::string_view data);

 private:
  enum class Parse : std::uint8_t { Complete, Incomplete, Refused };
  struct Token {
    // A Reference is text in references_, at first_attribute for attribute_count bytes.
    enum class Kind : std::uint8_t { Start, End, Text, Reference } kind;
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
    std::string_view text;  // the name, or the text
  };

  Parse child(std::string_view data, std::size_t& at);
  Parse text(std::string_view data, std::size_t& at);
  Parse attribute(std::string_view data, std::size_t& at, std::size_t first);
  [[nodiscard]] bool declared(std::string_view prefix) const;
  [[nodiscard]] bool report();  // false once the handler failed

  XmlEvents& events_;
  std::vector<std::string> prefixes_;
  std::vector<Token> tokens_;             // of the child being read
  std::vector<XmlAttribute> attributes_;  // of the child being read
  SecretString references_;               // the characters its references stand for
};

// Streams one part: feed() it the pieces in order, then finish().
class XmlFeed {
 public:
  // `container`: the local name of the element whose children the scanner may read; empty
  // for libxml2 alone.
  XmlFeed(XmlEvents& events, std::string container);
  ~XmlFeed();
  XmlFeed(const XmlFeed&) = delete;
  XmlFeed& operator=(const XmlFeed&) = delete;

  // Whether the parser could be made at all.
  [[nodiscard]] bool ready() const noexcept;
  // Parses the next piece; false once the XML is broken or the handler failed, after which
  // nothing more need be fed.
  [[nodiscard]] bool feed(std::string_view piece);
  // The end of the part: whether all of it was well-formed XML and the handler never failed.
  [[nodiscard]] bool finish();

  // Whether the scanner read any of the part (for tests).
  [[nodiscard]] bool scanned() const noexcept { return scanned_; }

 private:
  struct Parser;
  enum class Mode : std::uint8_t { Searching, Scanning, Handed };

  [[nodiscard]] bool give_parser(std::string_view bytes, bool last);
  [[nodiscard]] bool search(std::string_view data);
  [[nodiscard]] bool scan(std::string_view data);
  void keep(std::string_view rest);

  XmlEvents& events_;
  std::string container_;
  std::unique_ptr<Parser> parser_;
  std::unique_ptr<XmlScanner> scanner_;
  Mode mode_;
  bool broken_ = false;
  bool scanned_ = false;
  // Bytes that neither libxml2 nor the scanner has taken yet, at the start of the buffer.
  SecretBytes pending_;
  std::size_t pending_size_ = 0;
};

}  // namespace ashvelins::sheet
