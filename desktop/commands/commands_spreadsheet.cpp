// The spreadsheet wizard's and the import's commands: they read their arguments in full, then
// call one operation of Core.

#include <utility>

#include "core/mapping.hpp"
#include "desktop/app/state.hpp"
#include "desktop/commands/commands_internal.hpp"

namespace ashvelins::desktop::commands::detail {
namespace {

// Reads the argument named by key as a sheet matching, and it must be a JSON object. The object's
// raw text goes to mapping::read_sheet_mapping. Any failure comes back as a refusal that names
// key. The missing-argument and wrong-kind errors come from Arguments itself; a parse error
// carries mapping's message.
Result<mapping::SheetMapping> sheet_mapping(const Arguments& arguments, std::string_view key) {
  const auto value = arguments.value(key);
  if (!value) return refused(value.error());
  if (value->kind != JsonValue::Kind::object) {
    return refused(arguments.invalid(key, "expected a sheet matching object"));
  }
  auto read = mapping::read_sheet_mapping(value->raw);
  if (!read) return refused(arguments.invalid(key, mapping::message(read.error())));
  return std::move(*read);
}

// The number of logins an operation read or added.
SecretString count(std::size_t logins) { return json_number(logins); }

}  // namespace

// The indexes list is read in full before Core is called, so a malformed list refuses the command
// without touching Core. count turns the number of logins Core reports into a JSON number.
Outcome import_commit(const Outside& outside, const Arguments& arguments) {
  const auto indexes = arguments.number_list("indexes");
  if (!indexes) return refused(indexes.error());
  return answer(outside.core->import_commit(*indexes), count);
}

Outcome import_review(const Outside& outside, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  // sheet_mapping's error was already built by refused, so it is passed on unchanged rather than
  // wrapped a second time.
  if (!mapping) return std::unexpected(mapping.error());
  return answer(outside.core->import_review(*mapping),
                [](const mapping::ImportReview& review) -> Outcome {
                  // Converting the review to JSON can fail; that failure becomes an AppError of
                  // kind TextNotUnicode instead of a refusal of the arguments.
                  auto json = mapping::to_json(review);
                  if (!json) return fail(AppError::Kind::TextNotUnicode);
                  return std::move(*json);
                });
}

Outcome excel_unlock(const Outside& outside, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return refused(password.error());
  return answer(outside.core->excel_unlock(*password), count);
}

// Takes no arguments, so nothing can be refused before Core is asked.
Outcome excel_refresh(const Outside& outside, const Arguments&) {
  return answer(outside.core->excel_refresh(), count);
}

Outcome excel_accept(const Outside& outside, const Arguments& arguments) {
  const auto mapping = sheet_mapping(arguments, "mapping");
  if (!mapping) return std::unexpected(mapping.error());
  return answer(outside.core->excel_accept(*mapping), count);
}

Outcome preview_mapping(const Outside& outside, const Arguments& arguments) {
  const auto sheet = arguments.text("sheet");
  if (!sheet) return refused(sheet.error());
  // The result holds an optional, so after this check *header_row may still be empty, and it is
  // passed to Core as it is.
  const auto header_row = arguments.optional_number_64("headerRow");
  if (!header_row) return refused(header_row.error());
  // Stays disengaged when "columns" is absent; that differs from an empty list given by the page,
  // which emplace below turns into an engaged, empty vector.
  std::optional<std::vector<mapping::ColumnMapping>> columns;
  if (const std::optional<JsonValue> given = arguments.optional_value("columns")) {
    if (given->kind != JsonValue::Kind::array) {
      return refused(arguments.invalid("columns", "expected a list of column matchings"));
    }
    columns.emplace();
    // The first element that fails to parse refuses the whole command, naming "columns", and no
    // partial list reaches Core.
    for (const JsonValue element : array_elements(*given)) {
      auto column = mapping::read_column_mapping(element.raw);
      if (!column) {
        return refused(arguments.invalid("columns", mapping::message(column.error())));
      }
      columns->push_back(std::move(*column));
    }
  }
  return answer(outside.core->preview_mapping(sheet->view(), *header_row, columns),
                [](const MappingPreview& preview) { return to_json(preview); });
}

Outcome inspect_file(const Outside& outside, const Arguments& arguments) {
  const auto path = arguments.text("path");
  if (!path) return refused(path.error());
  // An absent password yields an empty optional rather than an error; only a present value of the
  // wrong kind refuses.
  const auto password = arguments.optional_text("password");
  if (!password) return refused(password.error());
  return answer(outside.core->inspect_file(path->view(), *password),
                [](const FileInfo& info) { return to_json(info); });
}

}  // namespace ashvelins::desktop::commands::detail
