#pragma once

// Reads XML through XmlFeed and records what the handler saw, for comparing the scanner's
// reading with libxml2's (the differential test and fuzz target).

#include <algorithm>
#include <string>
#include <string_view>

#include "core/sheet_xml_internal.hpp"

namespace ashvelins::testing {

struct XmlReading {
  bool well_formed = false;
  bool scanned = false;  // the scanner read some of it
  std::string events;    // one line per event, texts joined: comparable byte for byte

  friend bool operator==(const XmlReading&, const XmlReading&) = default;
};

class XmlRecorder final : public sheet::XmlEvents {
 public:
  void start(std::string_view name, std::span<const sheet::XmlAttribute> attributes) override {
    flush();
    record("start", name);
    for (const auto& [attribute, value] : attributes) {
      record(" attribute", attribute);
      record(" value", value);
    }
  }
  void end(std::string_view name) override {
    flush();
    record("end", name);
  }
  void text(std::string_view text) override { text_ += text; }

  [[nodiscard]] std::string take() && {
    flush();
    return std::move(events_);
  }

 private:
  void flush() {
    if (!text_.empty()) record("text", text_);
    text_.clear();
  }
  void record(std::string_view kind, std::string_view value) {
    events_ +=
        std::string(kind) + " " + std::to_string(value.size()) + ":" + std::string(value) + "\n";
  }

  std::string events_;
  std::string text_;
};

// `container` empty: libxml2 alone. The XML is fed in pieces of `piece` bytes.
inline XmlReading read_xml(std::string_view xml, const std::string& container, std::size_t piece) {
  XmlRecorder recorder;
  sheet::XmlFeed feed(recorder, container);
  XmlReading reading;
  bool fed = feed.ready();
  for (std::size_t at = 0; fed && at < xml.size(); at += piece) {
    fed = feed.feed(xml.substr(at, std::min(piece, xml.size() - at)));
  }
  reading.well_formed = fed && feed.finish();
  reading.scanned = feed.scanned();
  reading.events = std::move(recorder).take();
  return reading;
}

}  // namespace ashvelins::testing
