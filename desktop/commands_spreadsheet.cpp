// The spreadsheet wizard's and the import's commands. Their arguments are read and checked
// here in full; the Core operations behind them are not part of the state library yet, so
// until they are, each answers `spreadsheet_unavailable` after reading its arguments.
// TODO(spreadsheet mode): call Core::excel_unlock, excel_refresh, excel_accept,
// preview_mapping, inspect_file, import_review and import_commit once Core has them.

#include <utility>

#include "core/mapping.hpp"
#include "desktop/commands_internal.hpp"

namespace ashvelins::desktop::commands_detail {
namespace {

// The message every command below answers with once its arguments have been read and checked.
constexpr std::string_view spreadsheet_unavailable =
    "Spreadsheets aren't available in this build yet.";

// The message goes straight into the error, not through refused, so it reads as the command's
// answer rather than as a fault in an argument.
Outcome unavailable() { return std::unexpected(std::string(spreadsheet_unavailable)); }

// Requires the argument at key to be a JSON object and parses its raw text as a sheet matching.
// Each failure is reported through arguments.invalid, so the message names key.
std::expected<mapping::SheetMapping, std::string> sheet_mapping(const Arguments& arguments,
                                                                std::string_view key) {
  const std::expected<JsonValue, std::string> value = arguments.value(key);
  if (!value) return std::unexpected(value.error());
  if (value->kind != JsonValue::Kind::object) {
    return std::unexpected(arguments.invalid(key, "expected a sheet matching object"));
  }
  auto read = mapping::read_sheet_mapping(value->raw);
  if (!read) return std::unexpected(arguments.invalid(key, mapping::message(read.error())));
  return std::move(*read);
}

}  // namespace

// Outside is unnamed because nothing here reaches Core. The indexes are still read first, so a bad
// argument is reported ahead of the unavailable message.
Outcome import_commit(const Outside&, const Arguments& arguments) {
  const auto indexes = arguments.number_list("indexes");
  if (!indexes) return std::unexpected(indexes.error());
  return unavailable();
}

Outcome import_review(const Outside&, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  if (!mapping) return std::unexpected(mapping.error());
  return unavailable();
}

Outcome excel_unlock(const Outside&, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return std::unexpected(password.error());
  return unavailable();
}

// With no arguments to check, this command answers unavailable at once.
Outcome excel_refresh(const Outside&, const Arguments&) { return unavailable(); }

Outcome excel_accept(const Outside&, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  if (!mapping) return std::unexpected(mapping.error());
  return unavailable();
}

// Reads sheet, then headerRow, then each element of columns. The first failure is the one
// reported. Only fully valid arguments reach the unavailable answer.
Outcome preview_mapping(const Outside&, const Arguments& arguments) {
  const auto sheet = arguments.text("sheet");
  if (!sheet) return std::unexpected(sheet.error());
  const auto header_row = arguments.optional_number_64("headerRow");
  if (!header_row) return std::unexpected(header_row.error());
  std::optional<std::vector<mapping::ColumnMapping>> columns;
  // An absent "columns" leaves the optional empty, while an empty array engages it with no
  // elements.
  if (const std::optional<JsonValue> given = arguments.optional_value("columns")) {
    if (given->kind != JsonValue::Kind::array) {
      return std::unexpected(arguments.invalid("columns", "expected a list of column matchings"));
    }
    columns.emplace();
    for (const JsonValue element : array_elements(*given)) {
      auto column = mapping::read_column_mapping(element.raw);
      if (!column) {
        return std::unexpected(arguments.invalid("columns", mapping::message(column.error())));
      }
      columns->push_back(std::move(*column));
    }
  }
  return unavailable();
}

Outcome inspect_file(const Outside&, const Arguments& arguments) {
  const auto path = arguments.text("path");
  if (!path) return std::unexpected(path.error());
  // An absent password is accepted; only a present value of the wrong kind refuses the command.
  const auto password = arguments.optional_text("password");
  if (!password) return std::unexpected(password.error());
  return unavailable();
}

}  // namespace ashvelins::desktop::commands_detail
