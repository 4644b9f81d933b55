// A package part read ahead on a thread of its own answers as the part read in place: the
// same pieces in the same order, the same failure after them, the same protections counted.
// Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "test_support/release_recorder.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::TempDir;

constexpr std::string_view protection = "<sheetProtection sheet=\"1\"/>";

// `size` bytes of a worksheet's text that deflate poorly, with a sheet protection across the
// first boundary between pieces where there is room for it.
std::string worksheet_text(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1'103'515'245 + 12'345;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  if (size > part_piece_size + protection.size()) {
    text.replace(part_piece_size - 10, protection.size(), protection);
  }
  return text;
}

// A package of one worksheet entry; with `broken_crc`, its CRC-32 as the headers state it is
// wrong, which the ZIP reader reports only once the entry has been read to its end.
Bytes package(const TempDir& dir, const std::string& text, bool broken_crc) {
  Bytes bytes = testing::zip_bytes(dir, {{"xl/worksheets/sheet1.xml", std::string_view(text)}});
  if (broken_crc) {
    const auto flip_crc = [&](std::string_view signature, std::size_t crc_offset) {
      const auto at = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
      ASSERT_NE(at, bytes.end());
      *(at + static_cast<std::ptrdiff_t>(crc_offset)) ^= 0xFF;
    };
    flip_crc("PK\x03\x04", 14);  // the local header
    flip_crc("PK\x01\x02", 16);  // the central directory
  }
  return bytes;
}

struct Reading {
  std::string text;
  std::vector<std::size_t> sizes;      // of each piece
  std::optional<SheetError> failure;   // instead of the end
  std::optional<SheetError> then;      // what a further call answers
  std::optional<SheetError> finished;  // what finish() answers
  std::uint64_t protected_sheet_parts = 0;
};

// Where two texts part, in a few words: a failure prints this, not two copies of a part of
// hundreds of kilobytes.
std::string text_difference(std::string_view a, std::string_view b) {
  if (a == b) return "";
  const auto [in_a, in_b] = std::ranges::mismatch(a, b);
  const auto at = static_cast<std::size_t>(in_a - a.begin());
  return "texts of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         " bytes part at byte " + std::to_string(at) + ": \"" + std::string(a.substr(at, 20)) +
         "\" / \"" + std::string(b.substr(at, 20)) + "\"";
}

std::string error_text(const std::optional<SheetError>& error) {
  return error ? message(*error) : "none";
}

// What differs between two readings, or nothing.
std::string difference(const Reading& a, const Reading& b) {
  std::string found = text_difference(a.text, b.text);
  const auto note = [&found](const std::string& what) {
    found += (found.empty() ? "" : "; ") + what;
  };
  if (a.sizes != b.sizes) {
    const auto [in_a, in_b] = std::ranges::mismatch(a.sizes, b.sizes);
    const auto at = static_cast<std::size_t>(in_a - a.sizes.begin());
    note(std::to_string(a.sizes.size()) + " and " + std::to_string(b.sizes.size()) +
         " pieces, first different at piece " + std::to_string(at));
  }
  for (const auto& [name, mine, theirs] :
       {std::tuple{"failure", &a.failure, &b.failure}, std::tuple{"then", &a.then, &b.then},
        std::tuple{"finished", &a.finished, &b.finished}}) {
    if (*mine != *theirs) {
      note(std::string(name) + ": " + error_text(*mine) + " / " + error_text(*theirs));
    }
  }
  if (a.protected_sheet_parts != b.protected_sheet_parts) {
    note("protected parts: " + std::to_string(a.protected_sheet_parts) + " / " +
         std::to_string(b.protected_sheet_parts));
  }
  return found;
}

template <class Reader>
Reading read_all(Reader& reader, const PackageScan& scan) {
  Reading reading;
  while (true) {
    const auto piece = reader.next();
    if (!piece) {
      reading.failure = piece.error();
      break;
    }
    if (piece->empty()) break;
    reading.sizes.push_back(piece->size());
    reading.text.append(as_text(*piece));
  }
  if (const auto again = reader.next(); !again) reading.then = again.error();
  if (const auto rest = reader.finish(); !rest) reading.finished = rest.error();
  reading.protected_sheet_parts = scan.summary().protected_sheet_parts;
  return reading;
}

// Entry 0 of the package read to its end, ahead or in place.
Reading read_part(const Bytes& bytes, bool ahead) {
  auto archive = open_zip(bytes, ZIP_RDONLY);
  EXPECT_TRUE(archive);
  PackageScan scan(archive->get());
  auto stream = PartStream::open(scan, 0);
  EXPECT_TRUE(stream);
  if (!ahead) return read_all(*stream, scan);
  PartReadAhead reader(std::move(*stream));
  return read_all(reader, scan);
}

TEST(PartReadAhead, AnswersAsThePartReadInPlace) {
  TempDir dir;
  // Empty, one byte, one piece exactly and just over, and enough pieces for the reader to go
  // round its slots and wait for the parser.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, part_piece_size,
                                 part_piece_size + 1, 9 * part_piece_size + 123}) {
    const std::string text = worksheet_text(size);
    for (const bool broken_crc : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (broken_crc ? " bytes, wrong CRC" : " bytes"));
      const Bytes bytes = package(dir, text, broken_crc);
      const Reading ahead = read_part(bytes, true);
      EXPECT_EQ(difference(ahead, read_part(bytes, false)), "");
      EXPECT_EQ(text_difference(ahead.text, text), "");
      EXPECT_EQ(ahead.failure.has_value(), broken_crc && size > 0);  // nothing to check
      EXPECT_EQ(ahead.then, ahead.failure);
      EXPECT_EQ(ahead.finished, ahead.failure);
      // The protection is counted by the reading thread, and only for a whole part.
      EXPECT_EQ(ahead.protected_sheet_parts, !broken_crc && text.contains(protection) ? 1u : 0u);
    }
  }
}

TEST(PartReadAhead, StopsItsReaderAndWipesItsPiecesWhenTheParserGivesUp) {
  TempDir dir;
  const Bytes bytes = package(dir, worksheet_text(40 * part_piece_size), false);
  auto archive = open_zip(bytes, ZIP_RDONLY);
  ASSERT_TRUE(archive);
  PackageScan scan(archive->get());
  testing::ReleaseRecorder recorder;
  {
    auto stream = PartStream::open(scan, 0);
    ASSERT_TRUE(stream);
    PartReadAhead ahead(std::move(*stream));
    const auto piece = ahead.next();
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->size(), part_piece_size);
  }  // dropped with most of the part unread: the reader must not wait for the parser
  recorder.stop();
  const auto& releases = recorder.releases();
  EXPECT_TRUE(std::any_of(releases.begin(), releases.end(), [](const auto& release) {
    return release.size == part_piece_size && release.filled;
  }));
  EXPECT_TRUE(recorder.all_zeroed());
  EXPECT_EQ(scan.summary().protected_sheet_parts, 0u);
}

// An entry whose deflated bytes do not expand to what its headers state is damaged, and says
// so: never a short text read as whole, never a wait for bytes that do not come.
TEST(PartStream, RefusesAnEntryThatIsNotWhatItsHeadersState) {
  TempDir dir;
  const std::string text = worksheet_text(3 * part_piece_size + 17);
  // Adds `change` to the 32-bit field at `local` in the local header and at `central` in the
  // central directory.
  const auto restated = [&](std::size_t local, std::size_t central, std::int64_t change) {
    Bytes bytes = package(dir, text, false);
    for (const auto& [signature, offset] :
         {std::pair{std::string_view("PK\x03\x04"), local}, {"PK\x01\x02", central}}) {
      const auto at = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
      EXPECT_NE(at, bytes.end());
      std::uint32_t value = 0;
      std::memcpy(&value, &*(at + static_cast<std::ptrdiff_t>(offset)), 4);
      value = static_cast<std::uint32_t>(value + change);
      std::memcpy(&*(at + static_cast<std::ptrdiff_t>(offset)), &value, 4);
    }
    return bytes;
  };
  Bytes flipped = package(dir, text, false);
  flipped[flipped.size() / 3] ^= 0x5A;  // inside the deflated bytes

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"stated one byte longer", restated(22, 24, 1)},
      {"stated one byte shorter", restated(22, 24, -1)},
      {"deflated bytes cut short", restated(18, 20, -1000)},
      {"a deflated byte changed", std::move(flipped)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading reading = read_part(c.bytes, false);
    ASSERT_TRUE(reading.failure.has_value());
    EXPECT_EQ(reading.failure->kind, SheetError::Kind::Damaged);
    EXPECT_TRUE(message(*reading.failure).contains("compressed data: "))
        << message(*reading.failure);
    EXPECT_EQ(reading.finished, reading.failure);
  }
}

}  // namespace
}  // namespace ashvelins::sheet
