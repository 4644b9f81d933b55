// Spreadsheet mode: the file wizard's pending file, accepting a workbook as the saved source,
// and loading, unlocking and refreshing it.

#include "desktop/spreadsheet.hpp"

#include "desktop/state.hpp"

namespace ashvelins::desktop {
namespace {

// Every spreadsheet entry point in this build answers with this one text as its error, whatever
// its arguments.
constexpr std::string_view not_built = "Spreadsheets aren't available in this build yet.";

}  // namespace

// Both JSON forms are the literal null, since nothing here ever produces a FileInfo or
// MappingPreview to show.
SecretString to_json(const FileInfo&) { return SecretString("null"); }
SecretString to_json(const MappingPreview&) { return SecretString("null"); }

// Fails for any sheet and mapping, so callers never get a resolved mapping in this build.
std::expected<mapping::SheetMapping, std::string> resolve_mapping(const sheet::Sheet&,
                                                                  const mapping::SheetMapping&) {
  return std::unexpected(std::string(not_built));
}

Result<FileInfo> Core::inspect_file(std::string_view, const std::optional<SecretString>&) {
  return std::unexpected(std::string(not_built));
}

Result<MappingPreview> Core::preview_mapping(
    std::string_view, std::optional<std::uint64_t>,
    const std::optional<std::vector<mapping::ColumnMapping>>&) const {
  return std::unexpected(std::string(not_built));
}

// Accepting, unlocking, refreshing and loading a workbook each return the error without reading or
// changing any Core state, so a caller's vault and settings stay as they were.
Result<std::size_t> Core::excel_accept(const mapping::SheetMapping&) {
  return std::unexpected(std::string(not_built));
}

Result<std::size_t> Core::excel_unlock(const SecretString&) {
  return std::unexpected(std::string(not_built));
}

Result<std::size_t> Core::excel_refresh() { return std::unexpected(std::string(not_built)); }

Result<std::size_t> Core::load_excel(const ExcelSource&, const std::optional<SecretString>&) {
  return std::unexpected(std::string(not_built));
}

}  // namespace ashvelins::desktop
