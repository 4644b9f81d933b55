// The spreadsheet wizard's and the import's commands: they read their arguments in full, then
// call one operation of Core.

#include <utility>

#include "base/fatal.hpp"
#include "core/mapping.hpp"
#include "desktop/app/state.hpp"
#include "desktop/commands/commands_internal.hpp"

namespace ashvelins::desktop::commands_detail {
namespace {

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

// The number of logins an operation read or added.
Outcome count(const Result<std::size_t>& result) {
  if (!result) return std::unexpected(message(result.error()));
  return json_number(*result);
}

}  // namespace

Outcome import_commit(const Outside& outside, const Arguments& arguments) {
  const auto indexes = arguments.number_list("indexes");
  if (!indexes) return std::unexpected(indexes.error());
  return count(outside.core->import_commit(*indexes));
}

Outcome import_review(const Outside& outside, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  if (!mapping) return std::unexpected(mapping.error());
  const auto review = outside.core->import_review(*mapping);
  if (!review) return std::unexpected(message(review.error()));
  auto json = mapping::to_json(*review);
  // The reviewed texts come from the file's readers, which give UTF-8 only.
  if (!json) fatal("an import review held text that is not UTF-8");
  return std::move(*json);
}

Outcome excel_unlock(const Outside& outside, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return std::unexpected(password.error());
  return count(outside.core->excel_unlock(*password));
}

Outcome excel_refresh(const Outside& outside, const Arguments&) {
  return count(outside.core->excel_refresh());
}

Outcome excel_accept(const Outside& outside, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  if (!mapping) return std::unexpected(mapping.error());
  return count(outside.core->excel_accept(*mapping));
}

Outcome preview_mapping(const Outside& outside, const Arguments& arguments) {
  const auto sheet = arguments.text("sheet");
  if (!sheet) return std::unexpected(sheet.error());
  const auto header_row = arguments.optional_number_64("headerRow");
  if (!header_row) return std::unexpected(header_row.error());
  std::optional<std::vector<mapping::ColumnMapping>> columns;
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
  const auto preview = outside.core->preview_mapping(sheet->view(), *header_row, columns);
  if (!preview) return std::unexpected(message(preview.error()));
  return to_json(*preview);
}

Outcome inspect_file(const Outside& outside, const Arguments& arguments) {
  const auto path = arguments.text("path");
  if (!path) return std::unexpected(path.error());
  const auto password = arguments.optional_text("password");
  if (!password) return std::unexpected(password.error());
  const auto info = outside.core->inspect_file(path->view(), *password);
  if (!info) return std::unexpected(message(info.error()));
  return to_json(*info);
}

}  // namespace ashvelins::desktop::commands_detail
