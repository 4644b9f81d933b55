// Reading a chosen file whole into memory, its fingerprint, its kind, and the messages.

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "core/hex.hpp"
#include "core/io_error.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"
#include "core/utf8.hpp"
#include "core/whole_file.hpp"

namespace ashvelins::sheet {

std::string message(const SheetError& error) {
  using Kind = SheetError::Kind;
  const std::string& p = error.payload;
  switch (error.kind) {
    case Kind::NotFound:
      return "We can't find the spreadsheet at \"" + p +
             "\". It may have been moved, renamed, or deleted, or the drive it's on isn't "
             "connected. Choose the file again.";
    case Kind::PermissionDenied:
      return "Ashvelins isn't allowed to read this file. Check that you can open it yourself, "
             "then try again.";
    case Kind::TooLarge:
      return "This file is too large for Ashvelins (the limit is 50 MB).";
    case Kind::PasswordRequired:
      return "This spreadsheet is encrypted with a password. Enter the password you use to open "
             "it in Excel.";
    case Kind::WrongPassword:
      return "That spreadsheet password isn't correct.";
    case Kind::UnsupportedEncryption:
      return "This spreadsheet is encrypted with " + p +
             ", which Ashvelins can't open. Ashvelins supports password-encrypted .xlsx files "
             "made by Excel 2010 or later.";
    case Kind::OpenDocument:
      return "OpenDocument (.ods) spreadsheets aren't supported. Save the file as an Excel "
             "Workbook (.xlsx).";
    case Kind::ExcelBinary:
      return "Excel Binary (.xlsb) workbooks aren't supported. In Excel, save a copy as \"Excel "
             "Workbook (.xlsx)\".";
    case Kind::NotExcel:
      return "This file isn't an Excel workbook (.xlsx or .xls).";
    case Kind::Damaged:
      return "The spreadsheet looks damaged and can't be read (" + p +
             "). Try opening it in Excel and saving it again.";
    case Kind::TooBig:
      return "The spreadsheet is too big for Ashvelins: " + p + ".";
    case Kind::NoData:
      return "The spreadsheet has no sheets with data.";
    case Kind::SheetMissing:
      return "The sheet \"" + p +
             "\" is no longer in this spreadsheet. Please check the column matching again.";
    case Kind::Io:
      return "Could not read the file: " + p;
  }
  return {};
}

std::string_view kind_name(FileKind::Kind kind) noexcept {
  // Gives a fixed lower-case name for each kind. A value outside the listed kinds also gives
  // "unknown".
  switch (kind) {
    case FileKind::Kind::Xlsx:
      return "xlsx";
    case FileKind::Kind::EncryptedXlsx:
      return "encrypted_xlsx";
    case FileKind::Kind::UnsupportedEncryption:
      return "unsupported_encryption";
    case FileKind::Kind::Xls:
      return "xls";
    case FileKind::Kind::Ods:
      return "ods";
    case FileKind::Kind::Xlsb:
      return "xlsb";
    case FileKind::Kind::Unknown:
      return "unknown";
  }
  return "unknown";
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

SheetError file_error(int code, const std::filesystem::path& path) {
  // ENOENT keeps the path, converted to UTF-8 with lossy substitution. EACCES and EPERM both mean
  // permission denied. Any other code becomes an Io error whose text comes from IoError's message.
  if (code == ENOENT) return {SheetError::Kind::NotFound, utf8::lossy(path.native())};
  if (code == EACCES || code == EPERM) return {SheetError::Kind::PermissionDenied, {}};
  return {SheetError::Kind::Io, message(IoError{IoError::Kind::Os, code})};
}

}  // namespace

std::expected<whole_file::Contents, SheetError> read_contents(const std::filesystem::path& path) {
  // The file is read whole, capped at max_file_bytes.
  auto contents = whole_file::read(path, max_file_bytes);
  if (!contents) {
    switch (contents.error().kind) {
      // A path that is not a regular file is reported as not a workbook, and one over the cap as
      // too large. Only Io errors fall through to the errno mapping.
      case whole_file::ReadError::Kind::NotRegularFile:
        return std::unexpected(SheetError{SheetError::Kind::NotExcel, {}});
      case whole_file::ReadError::Kind::TooLarge:
        return std::unexpected(SheetError{SheetError::Kind::TooLarge, {}});
      case whole_file::ReadError::Kind::Io:
        break;
    }
    return std::unexpected(file_error(contents.error().os_error, path));
  }
  return std::move(*contents);
}

std::expected<FileBytes, SheetError> read_bytes(const std::filesystem::path& path) {
  auto contents = read_contents(path);
  if (!contents) return std::unexpected(contents.error());
  FileBytes result;
  result.bytes = std::move(contents->bytes);
  result.modified = contents->modified;
  // The fingerprint and size are taken from the bytes that were read, and stored with the
  // modification time that whole_file::read reported.
  result.fingerprint = fingerprint(result.bytes);
  result.size = result.bytes.size();
  return result;
}

// Hashes the bytes with SHA-256 through EVP_Digest and returns the digest in hex from hex::encode.
// A failed digest ends the program.
std::string fingerprint(ByteView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 failed");
  }
  return ashvelins::hex::encode({digest, digest_size});
}

std::string hex(ByteView bytes) { return ashvelins::hex::encode(bytes); }

// ---- Kinds -----------------------------------------------------------------------------------

std::expected<ZipArchive, std::string> open_zip(ByteView bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0, libzip reads the caller's bytes without taking ownership of them, so the bytes
  // must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  // On success, the archive owns the source and ZipArchive owns the archive.
  zip_t* archive = zip_open_from_source(source, flags, &error);
  if (archive == nullptr) {
    // The archive did not take the source over.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

namespace {

// Compared with a file's first eight bytes in detect_kind.
constexpr std::uint8_t compound_signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Compared with a file's first four bytes in detect_kind.
constexpr std::uint8_t zip_signature[] = {'P', 'K', 0x03, 0x04};

bool starts_with(ByteView bytes, ByteView prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Opens the archive read-only and checks entry names in a fixed order. xl/workbook.xml wins over
// xl/workbook.bin, and OpenDocument needs both content.xml and mimetype. An archive that won't
// open, or one with none of these entries, gives a default FileKind.
FileKind zip_kind(ByteView bytes) {
  auto archive = open_zip(bytes, ZIP_RDONLY);
  if (!archive) return {};
  const auto has = [&](const char* name) {
    // ZIP_FL_ENC_RAW compares the stored names as raw bytes, with no encoding conversion.
    return zip_name_locate(archive->get(), name, ZIP_FL_ENC_RAW) >= 0;
  };
  if (has("xl/workbook.xml")) return {FileKind::Kind::Xlsx, {}};
  if (has("xl/workbook.bin")) return {FileKind::Kind::Xlsb, {}};
  if (has("content.xml") && has("mimetype")) return {FileKind::Kind::Ods, {}};
  return {};
}

}  // namespace

FileKind detect_kind(ByteView bytes) {
  // Compound files are sorted out by compound_kind and zip files by their entries. Any other bytes
  // give a default FileKind.
  if (starts_with(bytes, compound_signature)) return compound_kind(bytes);
  if (starts_with(bytes, zip_signature)) return zip_kind(bytes);
  return {};
}

}  // namespace ashvelins::sheet
