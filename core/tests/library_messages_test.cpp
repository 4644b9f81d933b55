// Damaged input of every reader gives a result and never a line on standard error: the
// libraries underneath (libxml2, libgsf through GLib) would otherwise print, some of them
// with bytes of the input.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/offcrypto.hpp"
#include "core/offcrypto_internal.hpp"
#include "core/sheet.hpp"
#include "support/compound_file.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins {
namespace {

using testing::fixture_bytes;
using testing::TempDir;
using testing::workbook_parts;
using testing::write_compound_file;
using testing::zip_bytes;

// XML whose declared encoding cannot convert its bytes: libxml2's converter complains
// through its generic error handler, whatever error handler the parser itself was given.
std::string badly_encoded_xml(std::string_view root) {
  return "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><" + std::string(root) +
         ">\x1b$B\xff\xff" + std::string(70'000, ' ') + "</" + std::string(root) + ">";
}

// Runs `read` on this thread and on a new one, capturing standard error around both.
template <class Read>
std::string standard_error_of(Read&& read) {
  ::testing::internal::CaptureStderr();
  read();
  std::thread([&] { read(); }).join();
  return ::testing::internal::GetCapturedStderr();
}

TEST(LibraryMessages, NoReaderWritesOnStandardErrorForDamagedInput) {
  TempDir dir;
  auto parts = workbook_parts({{"Sheet", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  parts[2].second = badly_encoded_xml("worksheet");
  const Bytes bad_sheet = zip_bytes(dir, parts);
  parts = workbook_parts({{"Sheet", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  parts.emplace_back("xl/sharedStrings.xml", badly_encoded_xml("sst"));
  const Bytes bad_strings = zip_bytes(dir, parts);
  parts = workbook_parts({{"Sheet", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
  parts[0].second = badly_encoded_xml("workbook");
  const Bytes bad_workbook = zip_bytes(dir, parts);

  Bytes info = {4, 0, 4, 0, 0x40, 0, 0, 0};
  const std::string descriptor = badly_encoded_xml("encryption");
  info.insert(info.end(), descriptor.begin(), descriptor.end());
  const Bytes bad_descriptor =
      write_compound_file({{"EncryptionInfo", info}, {"EncryptedPackage", Bytes(64, 1)}});

  Bytes scrambled_xls = fixture_bytes("plain.xls");
  for (std::size_t at = 512; at < scrambled_xls.size(); at += 397) scrambled_xls[at] ^= 0x5A;
  const std::string bad_csv = "a,\"b\n\xff\xfe\x80,c\r\n\"unterminated";

  const std::string printed = standard_error_of([&] {
    for (const Bytes* workbook : {&bad_sheet, &bad_strings, &bad_workbook}) {
      EXPECT_EQ(sheet::parse_workbook_bytes(*workbook, std::nullopt).error().kind,
                sheet::SheetError::Kind::Damaged);
    }
    EXPECT_FALSE(offcrypto::parse_encryption_info(descriptor));
    EXPECT_EQ(sheet::parse_workbook_bytes(bad_descriptor, "password").error().kind,
              sheet::SheetError::Kind::Damaged);
    (void)sheet::parse_workbook_bytes(scrambled_xls, std::nullopt);
    (void)sheet::parse_workbook_bytes(ByteView(scrambled_xls).first(1536), std::nullopt);
    (void)sheet::parse_csv_bytes(as_bytes(bad_csv), "Damaged");
  });
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace ashvelins
