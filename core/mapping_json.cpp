// The JSON forms of the column matching (settings file, command arguments) and of the preview
// and review lines (command results).

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/json_reading.hpp"
#include "core/json_writer.hpp"
#include "core/mapping.hpp"

namespace ashvelins::mapping {
namespace {

using nlohmann::json;

// Type names quoted in the error texts.
constexpr std::string_view column_type = "struct ColumnMapping";
constexpr std::string_view sheet_type = "struct SheetMapping";
// Every field, tried in turn by read_field against field_name.
constexpr std::array<Field, 8> all_fields = {Field::title, Field::website,  Field::username,
                                             Field::email, Field::password, Field::notes,
                                             Field::extra, Field::ignore};

std::unexpected<FormError> invalid(std::string detail) {
  return std::unexpected(FormError{FormError::Kind::Invalid, std::move(detail)});
}

// ordered_json keeps the keys in the order they are written: column, header, field.
nlohmann::ordered_json column_json(const ColumnMapping& column) {
  nlohmann::ordered_json object;
  object["column"] = column.column;
  object["header"] = column.header;
  object["field"] = field_name(column.field);
  return object;
}

// Compact output; invalid UTF-8 in a heading is replaced instead of making dump throw.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Checks that `value` is an object of exactly the `members` of `type`, each once.
std::expected<void, FormError> check_members(const json& value, std::string_view type,
                                             std::span<const std::string_view> members) {
  // The checks run in this order, so a value with both a repeated and an unknown member reports
  // the repeat.
  if (!value.is_object()) return invalid(json_reading::invalid_type(value, type));
  const std::string in_type = " in " + std::string(type);
  // Relies on read_document parsing with Repeats::mark, which keeps a note of repeated members.
  if (auto repeated = json_reading::repeated_member(value)) {
    return invalid("duplicate field `" + *repeated + "`" + in_type);
  }
  for (const auto& [name, member] : value.items()) {
    if (std::find(members.begin(), members.end(), name) == members.end()) {
      return invalid("unknown field `" + name + "`" + in_type);
    }
  }
  for (std::string_view name : members) {
    if (!value.contains(std::string(name))) {
      return invalid("missing field `" + std::string(name) + "`" + in_type);
    }
  }
  return {};
}

// A JSON string is returned as it is; any other type is an error naming the member and the type.
std::expected<std::string, FormError> read_text(const json& value, std::string_view member,
                                                std::string_view type) {
  if (!value.is_string()) {
    return invalid(json_reading::invalid_type(value, "a string") + " in `" + std::string(member) +
                   "` of " + std::string(type));
  }
  return value.get<std::string>();
}

// Checking for a whole number is left to json_reading::read_usize; its message gets the type
// appended.
std::expected<std::uint64_t, FormError> read_number(const json& value, std::string_view member,
                                                    std::string_view type) {
  auto number = json_reading::read_usize(value, member);
  if (!number) return invalid(number.error() + " of " + std::string(type));
  return *number;
}

// The name must match one of field_name's spellings exactly, so "password" reads but "Password"
// fails.
std::expected<Field, FormError> read_field(const json& value) {
  if (!value.is_string()) {
    return invalid(json_reading::invalid_type(value, "variant identifier"));
  }
  const auto& name = value.get_ref<const std::string&>();
  for (Field field : all_fields) {
    if (field_name(field) == name) return field;
  }
  return invalid("unknown variant `" + name + "`, expected variant identifier");
}

// Members are checked first; then column, header and field are read in that order, and the first
// error is returned.
std::expected<ColumnMapping, FormError> read_column(const json& value) {
  static constexpr std::array<std::string_view, 3> members = {"column", "header", "field"};
  if (auto checked = check_members(value, column_type, members); !checked) {
    return std::unexpected(checked.error());
  }
  ColumnMapping column;
  auto index = read_number(value["column"], "column", column_type);
  if (!index) return std::unexpected(index.error());
  auto header = read_text(value["header"], "header", column_type);
  if (!header) return std::unexpected(header.error());
  auto field = read_field(value["field"]);
  if (!field) return std::unexpected(field.error());
  return ColumnMapping{*index, std::move(*header), *field};
}

// Member check, then sheet, header_row and columns; the first failing step decides the error, and
// one bad column fails the whole mapping.
std::expected<SheetMapping, FormError> read_sheet(const json& value) {
  static constexpr std::array<std::string_view, 3> members = {"sheet", "header_row", "columns"};
  if (auto checked = check_members(value, sheet_type, members); !checked) {
    return std::unexpected(checked.error());
  }
  auto sheet = read_text(value["sheet"], "sheet", sheet_type);
  if (!sheet) return std::unexpected(sheet.error());
  auto header_row = read_number(value["header_row"], "header_row", sheet_type);
  if (!header_row) return std::unexpected(header_row.error());
  const json& columns = value["columns"];
  if (!columns.is_array()) {
    return invalid(json_reading::invalid_type(columns, "a sequence") + " in `columns` of " +
                   std::string(sheet_type));
  }
  // Columns keep their array order, the order in which validate_mapping and apply walk them.
  SheetMapping mapping{std::move(*sheet), *header_row, {}};
  for (const json& item : columns) {
    auto column = read_column(item);
    if (!column) return std::unexpected(column.error());
    mapping.columns.push_back(std::move(*column));
  }
  return mapping;
}

// Shared by both readers: a text that does not parse becomes an Invalid error carrying the
// parser's detail, and a parsed one goes to `read`.
template <class Record>
std::expected<Record, FormError> read_document(
    std::string_view text, std::expected<Record, FormError> (*read)(const json&)) {
  auto parsed = json_reading::parse(text, json_reading::Repeats::mark);
  if (!parsed) return invalid(std::move(parsed.error()));
  return read(*parsed);
}

}  // namespace

// The detail is already the full message.
std::string message(const FormError& error) { return error.detail; }

std::string to_json(const ColumnMapping& column) { return dump(column_json(column)); }

// Writes the members sheet, header_row and columns, the exact set that read_sheet demands.
std::string to_json(const SheetMapping& mapping) {
  nlohmann::ordered_json object;
  object["sheet"] = mapping.sheet;
  object["header_row"] = mapping.header_row;
  // Set explicitly so that a mapping without columns writes an empty array instead of leaving the
  // member out, which read_sheet would reject as missing.
  object["columns"] = nlohmann::ordered_json::array();
  for (const ColumnMapping& column : mapping.columns)
    object["columns"].push_back(column_json(column));
  return dump(object);
}

std::expected<ColumnMapping, FormError> read_column_mapping(std::string_view json_text) {
  return read_document<ColumnMapping>(json_text, &read_column);
}

std::expected<SheetMapping, FormError> read_sheet_mapping(std::string_view json_text) {
  return read_document<SheetMapping>(json_text, &read_sheet);
}

// These lines hold logins: they are written by the secret JSON writer, never through a JSON
// library value.
std::expected<SecretString, json_writer::WriteError> to_json(std::span<const PreviewRow> rows) {
  // Each preview row becomes one object with row, title, website, username, password and notes, in
  // that order.
  json_writer::SecretJsonWriter out;
  out.begin_array();
  for (const PreviewRow& row : rows) {
    out.begin_object();
    out.key("row");
    out.number(row.row);
    out.key("title");
    out.string(row.title.view());
    out.key("website");
    out.string(row.website.view());
    out.key("username");
    out.string(row.username.view());
    out.key("password");
    out.string(row.password.view());
    out.key("notes");
    out.string(row.notes.view());
    out.end_object();
  }
  out.end_array();
  // The result is either the finished text or the WriteError that finish reports.
  return out.finish();
}

// One object per candidate; duplicate_of is written as null when empty, and warnings as an array
// that may be empty.
std::expected<SecretString, json_writer::WriteError> to_json(
    std::span<const ImportCandidate> candidates) {
  json_writer::SecretJsonWriter out;
  out.begin_array();
  for (const ImportCandidate& candidate : candidates) {
    out.begin_object();
    out.key("index");
    out.number(candidate.index);
    out.key("row");
    out.number(candidate.row);
    out.key("title");
    out.string(candidate.title);
    out.key("website");
    out.string(candidate.website);
    out.key("username");
    out.string(candidate.username);
    out.key("has_password");
    out.boolean(candidate.has_password);
    out.key("duplicate_of");
    if (candidate.duplicate_of) {
      out.string(*candidate.duplicate_of);
    } else {
      out.null();
    }
    out.key("warnings");
    out.begin_array();
    for (std::string_view warning : candidate.warnings) out.string(warning);
    out.end_array();
    out.key("selected");
    out.boolean(candidate.selected);
    out.end_object();
  }
  out.end_array();
  return out.finish();
}

}  // namespace ashvelins::mapping
