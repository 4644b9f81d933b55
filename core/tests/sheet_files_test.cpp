/*
 * Tests the file front end of the sheet module: read_bytes with its size limit, fingerprint,
 * modification time and error mapping; read_workbook, which must wipe the file buffer after
 * parsing; detect_kind and parse_workbook_bytes on fixture files; and the user-facing texts from
 * message, hex and kind_name. Temporary files come from TempDir and write_file, stored fixtures
 * from sheet_fixture and fixture_bytes. ReleaseRecorder records the buffers given back between its
 * creation and stop(), with each one's size and whether it was zeroed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/sheet.hpp"
#include "test_support/release_recorder.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::sheet {
namespace {

using testing::fixture_bytes;
using testing::sheet_fixture;
using testing::TempDir;
using testing::write_file;

void make_sized_file(const std::filesystem::path& path, std::uint64_t size) {
  write_file(path, "");
  // resize_file extends the empty file with zero bytes, so a file of any size is made without
  // writing its contents.
  std::filesystem::resize_file(path, size);
}

// Both sides of max_file_bytes are checked: a file of exactly that size reads whole, and one byte
// more is refused as TooLarge instead of being read.
TEST(ReadBytes, ReadsAFileOfExactlyFiftyMebibytesAndRefusesOneByteMore) {
  TempDir dir;
  make_sized_file(dir / "limit.bin", max_file_bytes);
  const auto limit = read_bytes(dir / "limit.bin");
  ASSERT_TRUE(limit) << message(limit.error());
  EXPECT_EQ(limit->size, max_file_bytes);
  EXPECT_EQ(limit->bytes.size(), max_file_bytes);

  make_sized_file(dir / "over.bin", max_file_bytes + 1);
  EXPECT_EQ(read_bytes(dir / "over.bin").error(), (SheetError{SheetError::Kind::TooLarge, {}}));
}

TEST(ReadBytes, FingerprintsTheBytesAndKeepsTheModificationTime) {
  TempDir dir;
  write_file(dir / "empty.xlsx", "");
  const auto empty = read_bytes(dir / "empty.xlsx");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->fingerprint, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An empty file reads as a valid zero-byte result, and detect_kind on no bytes gives a default
  // FileKind.
  EXPECT_EQ(detect_kind(empty->bytes), FileKind{});

  write_file(dir / "abc.csv", "abc");
  // The first timespec, for the access time, is left alone by UTIME_OMIT; the second sets the
  // modification time to 1,700,000,000 s and 999,999,999 ns, and the expectation of 1,700,000,000
  // shows the nanoseconds are dropped, not rounded up.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "abc.csv").c_str(), times, 0), 0);
  const auto abc = read_bytes(dir / "abc.csv");
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->fingerprint, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc->modified, 1'700'000'000u);
  EXPECT_EQ(std::string(abc->bytes.begin(), abc->bytes.end()), "abc");

  // One day before 1970 gives a negative time, which read_bytes reports as no modification time at
  // all.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "abc.csv").c_str(), before_1970, 0), 0);
  const auto old = read_bytes(dir / "abc.csv");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->modified, std::nullopt);
}

TEST(ReadBytes, MapsFileErrorsToTheirMessages) {
  TempDir dir;
  // A directory is reported as NotExcel, not as a read error.
  EXPECT_EQ(read_bytes(dir.path()).error(), (SheetError{SheetError::Kind::NotExcel, {}}));

  const auto missing = read_bytes(dir / "gone.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SheetError::Kind::NotFound);
  EXPECT_EQ(message(missing.error()),
            "We can't find the spreadsheet at \"" + (dir / "gone.xlsx").string() +
                "\". It may have been moved, renamed, or deleted, or the drive it's on isn't "
                "connected. Choose the file again.");

  write_file(dir / "not-a-dir", "x");
  // A path that goes through a regular file fails with "not a directory", which has no kind of its
  // own, so its message carries the system's error text and number.
  const auto io = read_bytes(dir / "not-a-dir" / "child");
  ASSERT_FALSE(io);
  EXPECT_EQ(message(io.error()), "Could not read the file: Not a directory (os error 20)");

  if (::geteuid() != 0) {  // root reads every file
    write_file(dir / "locked.xlsx", "x");
    // perms::none removes every permission bit, so opening the file fails with a permission error
    // for any user except root.
    std::filesystem::permissions(dir / "locked.xlsx", std::filesystem::perms::none);
    EXPECT_EQ(read_bytes(dir / "locked.xlsx").error(),
              (SheetError{SheetError::Kind::PermissionDenied, {}}));
  }
}

TEST(ReadWorkbook, WipesTheFileBytesAfterParsing) {
  const auto size = std::filesystem::file_size(sheet_fixture("example.xlsx"));
  testing::ReleaseRecorder recorder;
  // std::nullopt is passed as the password, since example.xlsx is not encrypted.
  const auto loaded = read_workbook(sheet_fixture("example.xlsx"), std::nullopt);
  recorder.stop();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size, size);
  // The fingerprint is written as 64 hex digits.
  EXPECT_EQ(loaded->fingerprint.size(), 64u);
  EXPECT_EQ(loaded->workbook.sheets.at(0).cell(0, 1), "ipsum");
  // The file's buffer (one byte larger than the file) went back zeroed.
  const auto& released = recorder.releases();
  EXPECT_TRUE(std::any_of(released.begin(), released.end(),
                          [&](const auto& r) { return r.size > size && r.zeroed; }));
  // all_zeroed also requires every other buffer given back during the load to have been zeroed.
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST(DetectKind, TellsTheKindFromTheBytesAlone) {
  struct Case {
    const char* file;
    FileKind expected;
  };
  // Each fixture is classified by its bytes: the .docx name still detects an encryption kind with
  // its detail text, an encrypted .xls still detects as Xls, and a .zip detects as Xlsb or Unknown
  // depending on its contents.
  const Case cases[] = {
      {"example.xlsx", {FileKind::Kind::Xlsx, {}}},
      {"example_password.xlsx", {FileKind::Kind::EncryptedXlsx, {}}},
      {"ecma376standard_password.docx",
       {FileKind::Kind::UnsupportedEncryption, "Excel 2007 \"Standard\" encryption"}},
      {"plain.xls", {FileKind::Kind::Xls, {}}},
      {"rc4cryptoapi_password.xls", {FileKind::Kind::Xls, {}}},
      {"plain.doc", {FileKind::Kind::Unknown, {}}},
      {"workbook_bin.zip", {FileKind::Kind::Xlsb, {}}},
      {"opendocument.ods", {FileKind::Kind::Ods, {}}},
      {"content_only.zip", {FileKind::Kind::Unknown, {}}},
      {"broken_directory.xlsx", {FileKind::Kind::Unknown, {}}},
      {"make_fixtures.py", {FileKind::Kind::Unknown, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_kind(fixture_bytes(c.file)), c.expected) << c.file;
}

TEST(ParseWorkbookBytes, RefusesWhatItCannotReadWithTheKindsMessage) {
  struct Case {
    const char* file;
    SheetError expected;
  };
  const Case cases[] = {
      {"opendocument.ods", {SheetError::Kind::OpenDocument, {}}},
      {"workbook_bin.zip", {SheetError::Kind::ExcelBinary, {}}},
      {"ecma376standard_password.docx",
       {SheetError::Kind::UnsupportedEncryption, "Excel 2007 \"Standard\" encryption"}},
      {"plain.doc", {SheetError::Kind::NotExcel, {}}},
      {"broken_directory.xlsx", {SheetError::Kind::NotExcel, {}}},
  };
  for (const Case& c : cases) {
    // A password is given, yet each of these files is refused before any decryption, with the
    // detected kind turned into its SheetError and any detail text carried over.
    const auto result = parse_workbook_bytes(fixture_bytes(c.file), "Password1234_");
    ASSERT_FALSE(result) << c.file;
    EXPECT_EQ(result.error(), c.expected) << c.file;
  }
}

TEST(SheetErrorMessage, GivesTheFinishedUserMessages) {
  using Kind = SheetError::Kind;
  // Damaged and TooBig insert their detail text into the sentence, and SheetMissing quotes the
  // sheet name.
  const std::pair<SheetError, std::string> cases[] = {
      {{Kind::PermissionDenied, {}},
       "Ashvelins isn't allowed to read this file. Check that you can open it yourself, then try "
       "again."},
      {{Kind::TooLarge, {}}, "This file is too large for Ashvelins (the limit is 50 MB)."},
      {{Kind::PasswordRequired, {}},
       "This spreadsheet is encrypted with a password. Enter the password you use to open it in "
       "Excel."},
      {{Kind::WrongPassword, {}}, "That spreadsheet password isn't correct."},
      {{Kind::OpenDocument, {}},
       "OpenDocument (.ods) spreadsheets aren't supported. Save the file as an Excel Workbook "
       "(.xlsx)."},
      {{Kind::ExcelBinary, {}},
       "Excel Binary (.xlsb) workbooks aren't supported. In Excel, save a copy as \"Excel Workbook "
       "(.xlsx)\"."},
      {{Kind::NotExcel, {}}, "This file isn't an Excel workbook (.xlsx or .xls)."},
      {{Kind::Damaged, "zip: Not a zip archive"},
       "The spreadsheet looks damaged and can't be read (zip: Not a zip archive). Try opening it "
       "in Excel and saving it again."},
      {{Kind::TooBig, "more than 50000 rows"},
       "The spreadsheet is too big for Ashvelins: more than 50000 rows."},
      {{Kind::NoData, {}}, "The spreadsheet has no sheets with data."},
      {{Kind::SheetMissing, "Logins"},
       "The sheet \"Logins\" is no longer in this spreadsheet. Please check the column matching "
       "again."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

TEST(Hex, WritesTwoLowerCaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex(bytes), "000fa0ff");
  // An empty span gives an empty string.
  EXPECT_EQ(hex({}), "");
}

TEST(KindName, NamesEveryKindAsTheApplicationSerialisesIt) {
  EXPECT_EQ(kind_name(FileKind::Kind::EncryptedXlsx), "encrypted_xlsx");
  EXPECT_EQ(kind_name(FileKind::Kind::UnsupportedEncryption), "unsupported_encryption");
  EXPECT_EQ(kind_name(FileKind::Kind::Unknown), "unknown");
}

TEST(DetectKind, DoesNotDependOnTheFileName) {
  TempDir dir;
  std::filesystem::copy_file(sheet_fixture("example.xlsx"), dir / "notes.txt");
  const auto file = read_bytes(dir / "notes.txt");
  ASSERT_TRUE(file);
  // The .txt name does not stop the bytes from being recognised as Xlsx.
  EXPECT_EQ(detect_kind(file->bytes).kind, FileKind::Kind::Xlsx);
}

}  // namespace
}  // namespace ashvelins::sheet
