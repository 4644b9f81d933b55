// The entry of workbook parsing: dispatch by kind, decryption and the .xls container.

#include <thread>

#include "base/beside.hpp"
#include "core/offcrypto.hpp"
#include "core/offcrypto_internal.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"

namespace ashvelins::sheet {

namespace {

SheetError from_offcrypto(const offcrypto::OffcryptoError& error) {
  switch (error.kind) {
    case offcrypto::OffcryptoError::Kind::WrongPassword:
      return {SheetError::Kind::WrongPassword, {}};
    case offcrypto::OffcryptoError::Kind::UnsupportedEncryption:
      return {SheetError::Kind::UnsupportedEncryption, error.detail};
    case offcrypto::OffcryptoError::Kind::Damaged:
      break;
  }
  return damaged(error.detail);
}

std::expected<Workbook, SheetError> read_encrypted_xlsx(ByteView bytes,
                                                        std::optional<std::string_view> password) {
  if (!password) return std::unexpected(SheetError{SheetError::Kind::PasswordRequired, {}});
  auto package = offcrypto::decrypt_agile(bytes, *password);
  if (!package) return std::unexpected(from_offcrypto(package.error()));
  // SecretBytes wipes the package on every path out of here.
  if (detect_kind(*package).kind != FileKind::Kind::Xlsx) {
    return std::unexpected(damaged("decrypted content is not a workbook"));
  }
  return read_xlsx(*package, true);
}

std::expected<Workbook, SheetError> read_xls(ByteView bytes) {
  const auto container = offcrypto::CompoundFile::open(bytes);
  if (!container) return std::unexpected(damaged("container: not a compound file"));
  const std::string_view path = container->has_stream("/Workbook") ? "/Workbook" : "/Book";
  // The stream holds the cell texts. Read in place, it is wiped with the file's bytes; a copy
  // is wiped as it goes.
  const auto read = offcrypto::StreamBytes::read(*container, path, max_file_bytes);
  if (!read) return std::unexpected(damaged("workbook stream: " + read.error().detail));
  const ByteView stream = read->view();

  auto protection = scan_biff(stream);
  if (!protection) return std::unexpected(protection.error());
  auto reader = open_biff(stream);
  if (!reader) return std::unexpected(damaged(reader.error()));
  auto sheets = collect_sheets(**reader);
  if (!sheets) return std::unexpected(sheets.error());
  return Workbook{std::move(*sheets), *protection, false};
}

}  // namespace

FileKind compound_kind(ByteView bytes) {
  const auto classification = offcrypto::classify(bytes);
  switch (classification.kind) {
    case offcrypto::Classification::Agile:
      return {FileKind::Kind::EncryptedXlsx, {}};
    case offcrypto::Classification::Unsupported:
      return {FileKind::Kind::UnsupportedEncryption, classification.description};
    case offcrypto::Classification::Xls:
      return {FileKind::Kind::Xls, {}};
    case offcrypto::Classification::Other:
      break;
  }
  return {};
}

std::expected<Workbook, SheetError> parse_workbook_bytes(ByteView bytes,
                                                         std::optional<std::string_view> password) {
  FileKind kind = detect_kind(bytes);
  switch (kind.kind) {
    case FileKind::Kind::Xlsx:
      return read_xlsx(bytes, false);
    case FileKind::Kind::EncryptedXlsx:
      return read_encrypted_xlsx(bytes, password);
    case FileKind::Kind::UnsupportedEncryption:
      return std::unexpected(
          SheetError{SheetError::Kind::UnsupportedEncryption, std::move(kind.detail)});
    case FileKind::Kind::Xls:
      return read_xls(bytes);
    case FileKind::Kind::Ods:
      return std::unexpected(SheetError{SheetError::Kind::OpenDocument, {}});
    case FileKind::Kind::Xlsb:
      return std::unexpected(SheetError{SheetError::Kind::ExcelBinary, {}});
    case FileKind::Kind::Unknown:
      break;
  }
  return std::unexpected(SheetError{SheetError::Kind::NotExcel, {}});
}

std::expected<LoadedWorkbook, SheetError> read_workbook(const std::filesystem::path& path,
                                                        std::optional<std::string_view> password) {
  auto file = read_contents(path);
  if (!file) return std::unexpected(file.error());
  const ByteView bytes = file->bytes;
  // A large file's fingerprint is worked out beside the parse, which only reads the same bytes;
  // a small one's after it.
  constexpr std::size_t hashed_beside = std::size_t{1} << 20;
  std::string print;
  std::jthread hashing;  // joined before the bytes go, whatever happens
  const bool beside = bytes.size() >= hashed_beside;
  if (beside) hashing = start_beside([&print, bytes] { print = fingerprint(bytes); });
  auto workbook = parse_workbook_bytes(bytes, password);
  if (hashing.joinable()) hashing.join();
  if (!beside && workbook) print = fingerprint(bytes);
  // The bytes are wiped as `file` goes, on success and on failure.
  if (!workbook) return std::unexpected(workbook.error());
  return LoadedWorkbook{std::move(*workbook), file->modified, std::move(print), bytes.size()};
}

}  // namespace ashvelins::sheet
