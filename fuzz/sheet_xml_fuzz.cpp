// The scanner of worksheets and shared strings against libxml2: any bytes read as XML by
// libxml2 alone and by the streamed reading with the scanner must agree on whether they are
// well-formed and, when they are, on every event. The first byte chooses the size of the
// pieces, the second the container the scanner may take; the rest is the XML.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/library_messages_internal.hpp"
#include "test_support/xml_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ashvelins::library_messages::silence();
  constexpr std::size_t pieces[] = {1, 2, 3, 5, 8, 13, 64, 4096, 65536};
  // Not too many pieces: libxml2's push parser looks back over its buffer for every one.
  const std::size_t piece = std::max(pieces[data[0] % std::size(pieces)], (size - 2) / 512);
  const std::string container = data[1] % 2 == 0 ? "sheetData" : "sst";
  const std::string_view xml(reinterpret_cast<const char*>(data) + 2, size - 2);

  const auto reference = ashvelins::testing::read_xml(xml, "", xml.size() + 1);
  const auto reading = ashvelins::testing::read_xml(xml, container, piece);
  if (reading.well_formed != reference.well_formed ||
      (reference.well_formed && reading.events != reference.events)) {
    std::abort();
  }
  return 0;
}
