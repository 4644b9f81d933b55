// Column matching: headings, guessing, validation, the fit check, applying and the preview.

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/mapping.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace ashvelins::mapping {
namespace {

// detect_header_row looks at no more than this many rows from the sheet's first row before it
// falls back to that first row.
constexpr std::uint64_t rows_searched_for_headings = 20;
// Preview notes are cut to this many scalar values by utf8::first_scalars, not to this many bytes.
constexpr std::size_t preview_note_chars = 80;
// A fixed mask that stands in for any non-empty password in the preview, so neither the text nor
// the length of the real password reaches it.
constexpr std::string_view hidden_password = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// A field together with the lower-case substrings whose presence in a heading votes for it.
struct KeywordGroup {
  Field field;
  std::vector<std::string_view> keywords;
};

// Tested in this order; the first group with a keyword inside the heading decides.
const std::array<KeywordGroup, 6>& keyword_groups() {
  // Built once on first use. The order settles overlaps: "Login URL" lowers to "login url", which
  // hits "url" in the website group before "login" in the username group, so it becomes a website
  // column; "Account name" misses every earlier group and lands on title through "name".
  static const std::array<KeywordGroup, 6> groups = {{
      {Field::password,
       {"password", "passwd", "pwd", "passcode", "contrase\u00f1a", "mot de passe", "passwort"}},
      {Field::website, {"url", "website", "web site", "web address", "link", "domain", "site"}},
      {Field::email, {"e-mail", "email", "mail"}},
      {Field::username, {"user", "login", "account id", "member", "customer number", "benutzer"}},
      {Field::notes, {"note", "comment", "memo", "remark", "info"}},
      {Field::title,
       {"name", "title", "account", "service", "company", "what", "description", "bank", "store"}},
  }};
  return groups;
}

// Matching is on the trimmed, lower-cased heading, so "  E-Mail " and "e-mail" guess alike. "pw"
// and "pass" count only as the whole heading, while every group keyword counts anywhere inside it.
Field guess_field(std::string_view heading) {
  // `t` is a view into `lowered`, so the lowered copy has to live as long as `t` is read.
  const SecretString lowered = unicode::to_lower(heading);
  const std::string_view t = unicode::trim(lowered.view());
  if (t == "pw" || t == "pass") return Field::password;
  for (const KeywordGroup& group : keyword_groups()) {
    for (std::string_view keyword : group.keywords) {
      if (t.find(keyword) != std::string_view::npos) return group.field;
    }
  }
  // A blank heading is ignored; a named heading that matches nothing is kept as an extra column,
  // so its cells still travel with the login.
  return t.empty() ? Field::ignore : Field::extra;
}

}  // namespace

// These names are the JSON spelling of a field: read_field finds a field by comparing against
// them, so a saved mapping holding an old spelling stops reading if one changes. Any value outside
// the listed cases also reads as "ignore".
std::string_view field_name(Field field) noexcept {
  switch (field) {
    case Field::title:
      return "title";
    case Field::website:
      return "website";
    case Field::username:
      return "username";
    case Field::email:
      return "email";
    case Field::password:
      return "password";
    case Field::notes:
      return "notes";
    case Field::extra:
      return "extra";
    case Field::ignore:
      break;
  }
  return "ignore";
}

// Only the five fields that a login holds once get a label; notes, extra and ignore get an empty
// one, which is what is_single tests.
std::string_view field_label(Field field) noexcept {
  switch (field) {
    case Field::title:
      return "Name";
    case Field::website:
      return "Website";
    case Field::username:
      return "Username";
    case Field::email:
      return "Email";
    case Field::password:
      return "Password";
    default:
      return "";
  }
}

// A field with a label may be chosen for one column only; notes and extra columns may repeat.
bool is_single(Field field) noexcept { return !field_label(field).empty(); }

// Joins with single spaces and reserves the exact length first: the sizes plus one separator
// between each pair. For example {"a.com", "b.org"} gives 5 + 5 + 1 = 11 bytes and "a.com b.org".
// An empty list gives an empty text.
SecretString join_websites(const SecretList& websites) {
  SecretString text;
  std::size_t size = websites.empty() ? 0 : websites.size() - 1;
  for (const SecretString& website : websites) size += website.size();
  text.reserve(size);
  for (const SecretString& website : websites) {
    // Whether a space goes in depends on text already holding something, not on the position in
    // the list.
    if (!text.empty()) text.push_back(' ');
    text.append(website.view());
  }
  return text;
}

// The text shown to the user for each error kind; HeaderOutside and any value outside the cases
// end in the last line.
std::string message(const MappingError& error) {
  switch (error.kind) {
    case MappingError::Kind::MissingSecret:
      return "Choose which column holds the password (or the username).";
    case MappingError::Kind::MissingName:
      return "Choose which column holds the name of the account or the website.";
    case MappingError::Kind::Duplicate:
      return "Only one column can be used as \"" + error.label + "\".";
    case MappingError::Kind::Changed:
      return "The columns in your spreadsheet have changed since you set up Ashvelins (column " +
             error.column + " was \"" + error.saved_header + "\" and is now \"" +
             error.current_header + "\"). Please check the column matching again.";
    case MappingError::Kind::HeaderOutside:
      break;
  }
  return "The header row is outside the sheet.";
}

// One trimmed heading per column from first_col up to the absolute column count, keyed by absolute
// column number and read from `header_row` even when that row is blank.
std::vector<Heading> headers(const sheet::Sheet& sheet, std::uint64_t header_row) {
  std::vector<Heading> result;
  const std::uint64_t end = sheet.col_count_abs();
  for (std::uint64_t column = sheet.first_col; column < end; ++column) {
    result.push_back({column, std::string(unicode::trim(sheet.cell(header_row, column)))});
  }
  return result;
}

// Picks the first row, among at most rows_searched_for_headings rows from first_row, that has at
// least two non-blank stored cells. A sheet whose row 0 holds only a title and whose row 1 holds
// "Site" and "Password" gives 1. With no such row the first row is taken.
std::uint64_t detect_header_row(const sheet::Sheet& sheet) {
  const std::uint64_t last =
      std::min(sheet.row_count_abs(), sheet.first_row + rows_searched_for_headings);
  for (std::uint64_t row = sheet.first_row; row < last; ++row) {
    const auto relative = static_cast<std::size_t>(row - sheet.first_row);
    // Stored cells are addressed relative to first_row, so the absolute row is converted before
    // reading.
    const std::size_t length = sheet.stored_row_length(relative);
    int filled = 0;
    // Counting stops at two, the most the test needs.
    for (std::size_t index = 0; index < length && filled < 2; ++index) {
      if (!unicode::trim(sheet.stored_cell(relative, index)).empty()) ++filled;
    }
    if (filled >= 2) return row;
  }
  return sheet.first_row;
}

// Guesses each column from its heading. A single-use field already given to an earlier column is
// turned into extra, so the result never fails validate_mapping with Duplicate: headings "Email"
// and "E-mail (work)" give email and then extra.
SheetMapping guess_mapping(const sheet::Sheet& sheet, std::uint64_t header_row) {
  SheetMapping mapping{sheet.name, header_row, {}};
  // Indexed by the field's numeric value and sized for the eight fields.
  std::array<bool, 8> taken{};
  for (Heading& heading : headers(sheet, header_row)) {
    Field field = guess_field(heading.text);
    if (is_single(field)) {
      bool& used = taken[static_cast<std::size_t>(field)];
      if (used) field = Field::extra;
      used = true;
    }
    mapping.columns.push_back({heading.column, std::move(heading.text), field});
  }
  return mapping;
}

// Reports the first doubled single-use field in column order, then a missing login (password,
// username or email), then a missing name (title or website); a mapping with several problems gets
// only the first of these.
std::expected<void, MappingError> validate_mapping(const SheetMapping& mapping) {
  std::array<bool, 8> used{};
  for (const ColumnMapping& column : mapping.columns) {
    // Every field is marked, not only the single-use ones, so `has` below can ask about any of
    // them.
    bool& seen = used[static_cast<std::size_t>(column.field)];
    if (is_single(column.field) && seen) {
      return std::unexpected(MappingError{.kind = MappingError::Kind::Duplicate,
                                          .label = std::string(field_label(column.field))});
    }
    seen = true;
  }
  const auto has = [&used](Field field) { return used[static_cast<std::size_t>(field)]; };
  if (!has(Field::password) && !has(Field::username) && !has(Field::email)) {
    return std::unexpected(MappingError{.kind = MappingError::Kind::MissingSecret});
  }
  if (!has(Field::title) && !has(Field::website)) {
    return std::unexpected(MappingError{.kind = MappingError::Kind::MissingName});
  }
  return {};
}

// Fails when the saved header row lies past the sheet, or when a used column's heading no longer
// reads as saved. Ignored columns are not compared, so renaming them passes.
std::expected<void, MappingError> check_still_fits(const sheet::Sheet& sheet,
                                                   const SheetMapping& mapping) {
  // The bound is at least one, so row 0 passes even for a sheet with no rows: row_count_abs 0 and
  // header_row 0 compare 0 >= 1 and go on.
  if (mapping.header_row >= std::max<std::uint64_t>(1, sheet.row_count_abs())) {
    return std::unexpected(MappingError{.kind = MappingError::Kind::HeaderOutside});
  }
  for (const ColumnMapping& column : mapping.columns) {
    if (column.field == Field::ignore) continue;
    const std::string_view current = unicode::trim(sheet.cell(mapping.header_row, column.column));
    // Both sides are trimmed, so spaces around a heading do not count as a change.
    if (current != unicode::trim(column.header)) {
      // Members in order: kind, no label, the column letter, the saved heading, the current one.
      return std::unexpected(MappingError{MappingError::Kind::Changed,
                                          {},
                                          sheet::column_letter(column.column),
                                          column.header,
                                          std::string(current)});
    }
  }
  return {};
}

namespace {

// What a matching makes of every row the same way.
struct RowMatching {
  // extra_headers gets one entry for every column of the mapping, empty for non-extra ones, so
  // fill can look it up by the column's index. An extra column with a blank heading is named by
  // its column letter.
  explicit RowMatching(const SheetMapping& mapping) {
    // An extra column's name does not depend on the row: work it out once.
    for (const ColumnMapping& column : mapping.columns) {
      extra_headers.push_back(column.field != Field::extra ? std::string()
                              : column.header.empty()      ? sheet::column_letter(column.column)
                                                           : column.header);
      if (column.field == Field::extra) ++extra_count;
    }
  }
  std::vector<std::string> extra_headers;  // by column of the matching
  // Number of extra columns, used to reserve a row's extras in one step.
  std::size_t extra_count = 0;
};

// Makes `credential` the login of one row; false when every mapped cell is blank. Each text
// is written anew or cleared and each list cut to the row's, so that a credential of an earlier
// apply lends its buffers and keeps nothing of its own.
bool fill(Credential& credential, const sheet::Sheet& sheet, const SheetMapping& mapping,
          const RowMatching& matching, std::uint64_t row) {
  // Records which fields got a value from this row: fields left blank are cleared at the end, and
  // the first notes cell of the row empties the old notes.
  std::array<bool, 8> written{};  // by field
  bool stored = false;
  std::size_t extras = 0;
  for (std::size_t i = 0; i < mapping.columns.size(); ++i) {
    const ColumnMapping& column = mapping.columns[i];
    if (column.field == Field::ignore) continue;
    const std::string_view cell = sheet.cell(row, column.column);
    const std::string_view text = unicode::trim(cell);
    // A blank cell neither counts as data nor overwrites anything; its field is cleared below only
    // if no other column wrote it.
    if (text.empty()) continue;
    stored = true;
    // Notes of several columns go on one after another.
    if (column.field == Field::notes && !written[static_cast<std::size_t>(Field::notes)]) {
      credential.notes.clear();
    }
    written[static_cast<std::size_t>(column.field)] = true;
    switch (column.field) {
      case Field::title:
        credential.title.assign(text);
        break;
      case Field::website:
        // split_websites reuses the strings already in the list and cuts it to this cell's
        // entries.
        split_websites(text, credential.websites);
        break;
      case Field::username:
        credential.username.assign(text);
        break;
      case Field::email:
        credential.email.assign(text);
        break;
      case Field::password:
        credential.password.assign(cell);  // a password keeps its spaces
        break;
      case Field::notes:
        append_line(credential.notes, text);
        break;
      case Field::extra:
        // Extras are filled in column order, reusing earlier slots before adding new ones.
        if (extras < credential.extras.size()) {
          credential.extras[extras].header.assign(matching.extra_headers[i]);
          credential.extras[extras].value.assign(text);
        } else {
          // One block for the row's extras, not one per doubling.
          if (credential.extras.empty()) credential.extras.reserve(matching.extra_count);
          credential.extras.push_back(
              {SecretString(matching.extra_headers[i]), SecretString(text)});
        }
        ++extras;
        break;
      case Field::ignore:
        break;
    }
  }
  // What the row leaves blank is empty.
  const auto blank = [&](Field field) { return !written[static_cast<std::size_t>(field)]; };
  if (blank(Field::title)) credential.title.clear();
  if (blank(Field::website)) credential.websites.clear();
  if (blank(Field::username)) credential.username.clear();
  if (blank(Field::email)) credential.email.clear();
  if (blank(Field::password)) credential.password.clear();
  if (blank(Field::notes)) credential.notes.clear();
  // Slots an earlier row left beyond this row's extras are dropped.
  credential.extras.erase(credential.extras.begin() + static_cast<std::ptrdiff_t>(extras),
                          credential.extras.end());
  return stored;
}

// Makes `credential` the login of one row, with its id and row number; false when every
// mapped cell is blank.
bool fill_row(Credential& credential, const sheet::Sheet& sheet, const SheetMapping& mapping,
              const RowMatching& matching, std::string_view id_prefix, std::uint64_t row) {
  // The id and row are set only for a row holding data. Rows are stored zero-based and shown
  // one-based: prefix "s1-" and row 4 give id "s1-r5" and row 5.
  if (!fill(credential, sheet, mapping, matching, row)) return false;
  const std::string number = std::to_string(row + 1);
  credential.id.reserve(id_prefix.size() + 1 + number.size());
  credential.id.assign(id_prefix);
  credential.id.push_back('r');
  credential.id.append(number);
  credential.row = static_cast<decltype(credential.row)>(row + 1);
  return true;
}

// The credentials of the rows after the heading row, at most `limit` of them, in place of
// those `credentials` held, whose buffers they reuse; `next_row` is the row after the last one
// read.
void apply_rows(const sheet::Sheet& sheet, const SheetMapping& mapping, std::string_view id_prefix,
                std::size_t limit, std::vector<Credential>& credentials, std::uint64_t& next_row) {
  // A blank row keeps its slot, which the next row then fills, so no blank credential survives.
  // With header row 0, rows 1 to 4, row 2 blank and limit 2, rows 1 and 3 are kept and next_row is
  // 4. When the header row lies past the sheet, or limit is 0, no row is read.
  const RowMatching matching(mapping);
  std::size_t count = 0;
  const std::uint64_t end = sheet.row_count_abs();
  next_row = end;
  // A saved heading row may be any number, the largest included: test it before adding one.
  if (mapping.header_row < end && limit == 0) next_row = mapping.header_row + 1;
  if (mapping.header_row < end && limit > 0) {
    // Reserves for the rows after the heading, or for `limit` if that is fewer: end 10 and header
    // row 2 leave 7 rows.
    credentials.reserve(std::min(limit, static_cast<std::size_t>(end - mapping.header_row - 1)));
    for (std::uint64_t row = mapping.header_row + 1; row < end; ++row) {
      // A new slot is added only when the previous one was used; a slot left by a blank row is
      // refilled.
      if (count == credentials.size()) credentials.emplace_back();
      if (!fill_row(credentials[count], sheet, mapping, matching, id_prefix, row)) continue;
      if (++count == limit) {
        next_row = row + 1;
        break;
      }
    }
  }
  // Drops the slots beyond the kept rows, including one left by a trailing blank row or by an
  // earlier, longer apply.
  credentials.erase(credentials.begin() + static_cast<std::ptrdiff_t>(count), credentials.end());
}

// Whether apply() keeps the row: a used column holds more than white space.
bool row_has_data(const sheet::Sheet& sheet, const SheetMapping& mapping, std::uint64_t row) {
  // Uses the same test as fill, so a row counted here is one that fill would keep.
  return std::any_of(mapping.columns.begin(), mapping.columns.end(),
                     [&](const ColumnMapping& column) {
                       return column.field != Field::ignore &&
                              !unicode::trim(sheet.cell(row, column.column)).empty();
                     });
}

}  // namespace

std::vector<Credential> apply(const sheet::Sheet& sheet, const SheetMapping& mapping,
                              std::string_view id_prefix) {
  std::vector<Credential> credentials;
  apply(sheet, mapping, id_prefix, credentials);
  return credentials;
}

// Fills the caller's vector in place, reusing its credentials' buffers; the size limit takes every
// row.
void apply(const sheet::Sheet& sheet, const SheetMapping& mapping, std::string_view id_prefix,
           std::vector<Credential>& credentials) {
  std::uint64_t next_row = 0;
  apply_rows(sheet, mapping, id_prefix, std::numeric_limits<std::size_t>::max(), credentials,
             next_row);
}

// A single Credential is refilled for each row holding data, so the object passed to `each` is
// overwritten by later rows; a callback that keeps data must copy it.
void for_each_credential(const sheet::Sheet& sheet, const SheetMapping& mapping,
                         std::string_view id_prefix,
                         const std::function<void(const Credential&)>& each) {
  const RowMatching matching(mapping);
  Credential credential;
  const std::uint64_t end = sheet.row_count_abs();
  // A header row past the sheet means no call at all.
  if (mapping.header_row >= end) return;
  for (std::uint64_t row = mapping.header_row + 1; row < end; ++row) {
    if (fill_row(credential, sheet, mapping, matching, id_prefix, row)) each(credential);
  }
}

// `row` is zero-based and absolute. Rows at or above the header row, rows past the sheet, and rows
// with every used cell blank give nothing.
std::optional<Credential> credential_of_row(const sheet::Sheet& sheet, const SheetMapping& mapping,
                                            std::string_view id_prefix, std::uint64_t row) {
  if (row <= mapping.header_row || row >= sheet.row_count_abs()) return std::nullopt;
  Credential credential;
  if (!fill_row(credential, sheet, mapping, RowMatching(mapping), id_prefix, row)) {
    return std::nullopt;
  }
  return credential;
}

// Fills at most `limit` credentials, then counts the remaining rows with data without building
// them, so `total` covers the whole sheet. Limit 3 on a sheet of 10 data rows gives 3 credentials
// and total 10; a header row past the sheet gives total 0.
FirstCredentials apply_first(const sheet::Sheet& sheet, const SheetMapping& mapping,
                             std::string_view id_prefix, std::size_t limit) {
  FirstCredentials first;
  std::uint64_t row = 0;
  apply_rows(sheet, mapping, id_prefix, limit, first.credentials, row);
  first.total = first.credentials.size();
  // Starts at next_row, the row after the last one kept, so no row is counted twice.
  for (const std::uint64_t end = sheet.row_count_abs(); row < end; ++row) {
    if (row_has_data(sheet, mapping, row)) ++first.total;
  }
  return first;
}

// Takes the first `count` credentials, or all when there are fewer. The login column shows the
// username or else the email, the password only the mask, and the notes their first
// preview_note_chars scalars.
std::vector<PreviewRow> preview(std::span<const Credential> credentials, std::size_t count) {
  std::vector<PreviewRow> rows;
  for (const Credential& credential : credentials.first(std::min(count, credentials.size()))) {
    rows.push_back({
        credential.row,
        credential.title,
        join_websites(credential.websites),
        SecretString(credential.login_name()),
        SecretString(credential.password.empty() ? std::string_view() : hidden_password),
        SecretString(utf8::first_scalars(credential.notes.view(), preview_note_chars)),
    });
  }
  return rows;
}

}  // namespace ashvelins::mapping
