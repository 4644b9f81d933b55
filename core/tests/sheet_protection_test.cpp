/*
 * Tests the protection scanners. scan_tags reads an XML part through a PartReader and captures the
 * first occurrence of each requested tag; tag_attrs and attribute_true read a captured tag;
 * scan_biff walks BIFF records in an .xls stream and sums up the protection it finds. reader_over
 * serves a string in pieces of chosen size so that tags fall across read boundaries, and scan runs
 * scan_tags with a fresh expansion_budget for each call.
 */
#include <gtest/gtest.h>

#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"

namespace ashvelins::sheet {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A part served in pieces of at most `piece` bytes.
PartReader reader_over(std::string_view text, std::size_t piece = 65'536) {
  // The lambda is mutable so that at advances between calls; once text is used up it returns zero.
  return [text, piece, at = std::size_t{0}](
             std::span<std::uint8_t> into) mutable -> std::expected<std::size_t, std::string> {
    // The smallest of the three limits wins: a 10-byte text with piece 3 is served as 3, 3, 3, 1,
    // then 0.
    const std::size_t count = std::min({piece, into.size(), text.size() - at});
    std::copy_n(text.data() + at, count, into.data());
    at += count;
    return count;
  };
}

std::vector<std::optional<std::string>> scan(std::string_view text,
                                             std::vector<std::string_view> tags,
                                             std::size_t piece = 65'536) {
  std::uint64_t budget = expansion_budget;
  auto result = scan_tags(reader_over(text, piece), tags, budget);
  if (!result) ADD_FAILURE() << message(result.error());
  return result ? *result : std::vector<std::optional<std::string>>{};
}

// Only the first sheetProtection is kept; the second one, with sheet="0", is ignored.
TEST(ScanTags, CapturesTheFirstOccurrenceOfEachTagOnly) {
  const auto captures = scan(
      "<a><sheetProtection sheet=\"1\"/><x:fileSharing y=\"1\"/>"
      "<sheetProtection sheet=\"0\"/><sheetProtectionX z=\"2\">",
      {"sheetProtection", "fileSharing", "missing"});
  EXPECT_EQ(captures[0], "<sheetProtection sheet=\"1\"/>");
  EXPECT_EQ(captures[1], std::nullopt);  // a namespace prefix does not match
  EXPECT_EQ(captures[2], std::nullopt);
  // A longer tag name that starts with the requested one does.
  EXPECT_EQ(scan("<sheetProtectionX z=\"2\">", {"sheetProtection"})[0],
            "<sheetProtectionX z=\"2\">");
}

TEST(ScanTags, FindsATagSplitAcrossReadsExactlyOnce) {
  // The tag starts at offset 65,530, so with 65,536-byte pieces it straddles the first read
  // boundary; pieces of 3 and 1 bytes split it many times.
  std::string part(65'530, ' ');
  part += "<sheetProtection sheet=\"1\" password=\"CAFE\"/>";
  for (const std::size_t piece : {std::size_t{65'536}, std::size_t{3}, std::size_t{1}}) {
    EXPECT_EQ(scan(part, {"sheetProtection"}, piece)[0],
              "<sheetProtection sheet=\"1\" password=\"CAFE\"/>")
        << piece;
  }
}

TEST(ScanTags, CapturesTheSameWhateverThePieces) {
  // The part holds decoys: a prefixed, incomplete name, a shorter name ending in a space, an
  // unclosed "<w " and a '>' inside single quotes, which ends the first capture because quotes are
  // not respected.
  const std::string part = "<x:sheetProtec<sheetProtectio <sheetProtection sheet=\"1\"\n a='>'>" +
                           std::string(100, 'z') + "<fileSharing readOnlyRecommended=\"1\"/><w " +
                           "<workbookProtection " + std::string(5000, 'q') + "/>";
  const std::vector<std::string_view> tags = {"sheetProtection", "fileSharing",
                                              "workbookProtection", "missing"};
  const auto whole = scan(part, tags);
  EXPECT_EQ(whole[0], "<sheetProtection sheet=\"1\"\n a='>");
  EXPECT_EQ(whole[1], "<fileSharing readOnlyRecommended=\"1\"/>");
  // The 5,000-q workbookProtection tag is cut to 4,096 bytes.
  EXPECT_EQ(whole[2]->size(), 4096u);
  EXPECT_EQ(whole[3], std::nullopt);
  // Every piece size from 1 to 70 must give exactly the captures of the whole part, so no state
  // may be lost at a read boundary.
  for (std::size_t piece = 1; piece <= 70; ++piece)
    EXPECT_EQ(scan(part, tags, piece), whole) << piece;
}

TEST(ScanTags, CutsATagTextAtFourKibibytes) {
  const std::string tag = "<sheetProtection sheet=\"1\" x=\"" + std::string(5000, 'y') + "\"/>";
  const auto captured = scan(tag, {"sheetProtection"})[0];
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->size(), 4096u);
  // The 4,096-byte cut falls inside the x value, and a tag cut inside a value yields no attributes
  // at all, not even sheet.
  EXPECT_EQ(tag_attrs(*captured), Attributes{});
}

TEST(ScanTags, ChargesTheBudgetAndReportsReadErrors) {
  const std::string part(1000, 'x');
  std::uint64_t budget = 1000;
  // With no tags the whole part is still read, and each byte costs one unit: 1,000 bytes spend a
  // budget of 1,000 exactly, while 999 fails as TooBig.
  EXPECT_TRUE(scan_tags(reader_over(part), {}, budget));
  EXPECT_EQ(budget, 0u);
  budget = 999;
  EXPECT_EQ(scan_tags(reader_over(part), {}, budget).error(),
            (SheetError{SheetError::Kind::TooBig, "its contents expand to more than 300 MB"}));

  const PartReader failing =
      [](std::span<std::uint8_t>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("Zlib error: data error"));
  };
  budget = 1000;
  // A reader error is reported as Damaged, with "compressed data: " put before the reader's text.
  EXPECT_EQ(scan_tags(failing, {}, budget).error(),
            (SheetError{SheetError::Kind::Damaged, "compressed data: Zlib error: data error"}));
}

TEST(TagAttrs, ReadsAttributesTolerantly) {
  struct Case {
    std::string_view tag;
    Attributes expected;
  };
  // The cases show that a namespace prefix on an attribute name is dropped, that named and numeric
  // entities are decoded, that an unknown entity empties the value, and that a truncated tag gives
  // nothing.
  const Case cases[] = {
      {"<workbookProtection lockStructure=\"1\" workbookPassword=\"\">",
       {{"lockStructure", "1"}, {"workbookPassword", ""}}},
      {"<fileSharing x:userName='A &amp; B &#65;&#x42;' hashValue=\"a\"/>",
       {{"userName", "A & B AB"}, {"hashValue", "a"}}},
      {"<sheetProtection sheet=\"1\" bad=\"&nope;\" />", {{"sheet", "1"}, {"bad", ""}}},
      {"<sheetProtection sheet=\"1\" password=\"AB", {}},  // cut inside a value
      {"<sheetProtection", {}},
      {"not a tag", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_attrs(c.tag), c.expected) << c.tag;
}

TEST(AttributeTrue, AcceptsOneAndTrueInAnyCaseOnly) {
  for (const char* yes : {"1", "true", "TRUE", "tRuE"}) EXPECT_TRUE(attribute_true(yes)) << yes;
  // The match is exact: surrounding spaces, other words and other digits all count as false.
  for (const char* no : {"0", "false", "", " 1", "true ", "yes", "2"}) {
    EXPECT_FALSE(attribute_true(no)) << no;
  }
}

// BIFF records: type and length (little-endian) followed by the data.
std::string record(std::uint16_t type, std::string_view data) {
  // The type and then the length follow, each as two bytes with the low byte first, before the
  // data.
  std::string bytes;
  bytes += static_cast<char>(type & 0xFF);
  bytes += static_cast<char>(type >> 8);
  bytes += static_cast<char>(data.size() & 0xFF);
  bytes += static_cast<char>(data.size() >> 8);
  return bytes + std::string(data);
}
std::string bof(std::uint16_t substream) {
  // The data is the two bytes 0x00 0x06, followed by the substream number, low byte first.
  return record(0x0809, std::string("\x00\x06", 2) + static_cast<char>(substream & 0xFF) +
                            static_cast<char>(substream >> 8));
}
const std::string eof = record(0x000A, "");
// on is the 16-bit value 1, low byte first, used as a set flag in the records below.
const std::string on("\x01\x00", 2);

TEST(ScanBiff, ReadsProtectionsByTheirSubstream) {
  struct Case {
    std::string stream;
    ProtectionSummary expected;
  };
  // Records 0x0012, 0x0013 and 0x0019 set the first field only inside substream 0x0005 and only
  // when nonzero; each 0x0010 substream with 0x0012 on adds one to the count; 0x005B sets the
  // third field when any of its bytes is nonzero, and 0x0086 does so even with no data.
  const Case cases[] = {
      {bof(0x0005) + record(0x0012, on) + eof, {true, 0, false}},
      {bof(0x0005) + record(0x0013, on) + eof, {true, 0, false}},
      {bof(0x0005) + record(0x0019, on) + eof, {true, 0, false}},
      {bof(0x0005) + record(0x0012, std::string(2, '\0')) + eof, {false, 0, false}},
      {bof(0x0005) + eof + bof(0x0010) + record(0x0012, on) + eof + bof(0x0010) +
           record(0x0012, on) + eof,
       {false, 2, false}},
      // A chart substream inside a worksheet counts for nothing.
      {bof(0x0010) + bof(0x0020) + record(0x0012, on) + eof + eof, {false, 0, false}},
      {bof(0x0005) + record(0x005B, on) + eof, {false, 0, true}},
      {bof(0x0005) + record(0x005B, std::string("\0\0\x12\x34", 4)) + eof, {false, 0, true}},
      {bof(0x0005) + record(0x005B, std::string(4, '\0')) + eof, {false, 0, false}},
      {bof(0x0010) + record(0x0086, "") + eof, {false, 0, true}},
      // One to three stray bytes after the last record are ignored.
      {bof(0x0005) + record(0x0012, on) + eof + "\x01\x02\x03", {true, 0, false}},
  };
  for (const Case& c : cases) {
    const auto summary = scan_biff(as_bytes(c.stream));
    ASSERT_TRUE(summary) << message(summary.error());
    EXPECT_EQ(*summary, c.expected);
  }
}

TEST(ScanBiff, RefusesFilepassAndTruncatedRecords) {
  EXPECT_EQ(scan_biff(as_bytes(bof(0x0005) + record(0x002F, "xyz") + eof)).error(),
            (SheetError{SheetError::Kind::UnsupportedEncryption,
                        "Excel 97\u20132003 (.xls) password encryption"}));
  // The header promises two data bytes but only one follows; stray bytes after the last record are
  // only ignored when they are too few to form a header, so this one is Damaged.
  const std::string truncated = bof(0x0005) + record(0x0012, on).substr(0, 5);
  EXPECT_EQ(scan_biff(as_bytes(truncated)).error(),
            (SheetError{SheetError::Kind::Damaged, "truncated record"}));
}

}  // namespace
}  // namespace ashvelins::sheet
