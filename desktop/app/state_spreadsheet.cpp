// Spreadsheet mode: the file wizard's pending file, accepting a workbook as the saved source,
// and loading, unlocking and refreshing it. The user's file is only ever read: the wizard
// parses it once into the pending file, and every load reads it again from disk.

#include "desktop/app/spreadsheet.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view changed_note =
    "The spreadsheet had changed, and Ashvelins now shows the latest version.";
constexpr std::string_view unchanged_note = "No changes since the last time.";

// A failure of the spreadsheet, which says itself what went wrong.
std::unexpected<AppError> fail(AppError::Kind kind, const sheet::SheetError& error) {
  return std::unexpected(AppError{kind, {}, sheet::message(error)});
}

bool is_csv_path(std::string_view path) {
  const std::string extension = fs::path(path).extension().string();
  return extension.size() == 4 && extension[0] == '.' &&
         ascii::equal_ignoring_case(std::string_view(extension).substr(1), "csv");
}

// The index of the last row, 0 for a sheet without rows.
std::uint64_t last_row(const sheet::Sheet& sheet) {
  const std::uint64_t rows = sheet.row_count_abs();
  return rows == 0 ? 0 : rows - 1;
}

void write(AnswerWriter& out, const mapping::SheetMapping& mapping) {
  out.begin_object();
  out.key("sheet").text(mapping.sheet);
  out.key("header_row").number(mapping.header_row);
  out.key("columns").begin_array();
  for (const mapping::ColumnMapping& column : mapping.columns) {
    out.begin_object();
    out.key("column").number(column.column);
    out.key("header").text(column.header);
    out.key("field").text(mapping::field_name(column.field));
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write(AnswerWriter& out, const mapping::PreviewRow& row) {
  out.begin_object();
  out.key("row").number(row.row);
  out.key("title").text(row.title.view());
  out.key("website").text(row.website.view());
  out.key("username").text(row.username.view());
  out.key("password").text(row.password.view());
  out.key("notes").text(row.notes.view());
  out.end_object();
}

}  // namespace

// ---- JSON ----

Result<SecretString> to_json(const FileInfo& info) {
  AnswerWriter out;
  out.begin_object();
  out.key("kind").begin_object();
  out.key("kind").text(sheet::kind_name(info.kind.kind));
  if (info.kind.kind == sheet::FileKind::Kind::UnsupportedEncryption) {
    out.key("detail").text(info.kind.detail);
  }
  out.end_object();
  out.key("needs_password").boolean(info.needs_password);
  out.key("sheets").begin_array();
  for (const std::string& name : info.sheets) out.text(name);
  out.end_array();
  out.key("protection");
  if (info.protection) {
    write_json(out, *info.protection);
  } else {
    out.null();
  }
  out.key("encrypted").boolean(info.encrypted);
  out.key("file_name").text(info.file_name);
  out.end_object();
  return out.finish();
}

Result<SecretString> to_json(const MappingPreview& preview) {
  AnswerWriter out;
  out.begin_object();
  out.key("sheet").text(preview.sheet);
  out.key("header_row").number(preview.header_row);
  out.key("max_row").number(preview.max_row);
  out.key("headers").begin_array();
  for (const ColumnHeader& header : preview.headers) {
    out.begin_object();
    out.key("column").number(header.column);
    out.key("letter").text(header.letter);
    out.key("header").text(header.header);
    out.end_object();
  }
  out.end_array();
  out.key("mapping");
  write(out, preview.mapping);
  out.key("rows").begin_array();
  for (const mapping::PreviewRow& row : preview.rows) write(out, row);
  out.end_array();
  out.key("total").number(preview.total);
  out.key("mapping_error").optional_text(preview.mapping_error);
  out.end_object();
  return out.finish();
}

// ---- The wizard ----

std::expected<mapping::SheetMapping, mapping::MappingError> resolve_mapping(
    const sheet::Sheet& sheet, const mapping::SheetMapping& page_mapping) {
  mapping::SheetMapping resolved = mapping::guess_mapping(sheet, page_mapping.header_row);
  for (mapping::ColumnMapping& column : resolved.columns) {
    const auto given = std::find_if(
        page_mapping.columns.begin(), page_mapping.columns.end(),
        [&](const mapping::ColumnMapping& page) { return page.column == column.column; });
    column.field = given != page_mapping.columns.end() ? given->field : mapping::Field::ignore;
  }
  if (auto valid = mapping::validate_mapping(resolved); !valid) {
    return std::unexpected(valid.error());
  }
  return resolved;
}

Result<FileInfo> Core::inspect_file(std::string_view path,
                                    const std::optional<SecretString>& password) {
  const std::optional<std::string_view> password_view =
      password ? std::optional<std::string_view>(password->view()) : std::nullopt;
  FileInfo info;
  info.file_name = file_display_name(path);
  PendingFile pending;
  pending.path = std::string(path);

  if (is_csv_path(path)) {
    auto workbook = sheet::read_csv(fs::path(path));
    if (!workbook) return fail(AppError::Kind::SpreadsheetNotRead, workbook.error());
    pending.workbook = std::move(*workbook);
  } else {
    std::optional<sheet::FileBytes> file;
    {
      auto read = sheet::read_bytes(fs::path(path));
      if (!read) return fail(AppError::Kind::SpreadsheetNotRead, read.error());
      file.emplace(std::move(*read));
    }
    info.kind = sheet::detect_kind(file->bytes);
    if (info.kind.kind == sheet::FileKind::Kind::EncryptedXlsx && !password) {
      info.needs_password = true;
      info.encrypted = true;
      return info;  // the bytes are wiped as `file` goes
    }
    auto workbook = sheet::parse_workbook_bytes(file->bytes, password_view);
    pending.file = FileDetails{file->modified, std::move(file->fingerprint), file->size};
    file.reset();  // wipes the bytes
    if (!workbook) return fail(AppError::Kind::SpreadsheetNotRead, workbook.error());
    pending.workbook = std::move(*workbook);
  }

  info.sheets.reserve(pending.workbook.sheets.size());
  for (const sheet::Sheet& sheet : pending.workbook.sheets) info.sheets.push_back(sheet.name);
  info.protection = pending.workbook.protection;
  info.encrypted = pending.workbook.encrypted;
  if (password) pending.password = *password;

  std::optional<PendingFile> replaced;  // the earlier file is wiped after the mutex is released
  {
    MutexLock guard(state_mutex_);
    replaced = std::exchange(state_.pending, std::move(pending));
  }
  return info;
}

Result<MappingPreview> Core::preview_mapping(
    std::string_view sheet_name, std::optional<std::uint64_t> header_row,
    const std::optional<std::vector<mapping::ColumnMapping>>& columns) const {
  MutexLock guard(state_mutex_);
  if (!state_.pending) return fail(AppError::Kind::ChooseFileFirst);
  const auto found = state_.pending->workbook.sheet(sheet_name);
  if (!found) return fail(AppError::Kind::SheetNotFound, found.error());
  const sheet::Sheet& sheet = found->get();

  MappingPreview preview;
  preview.sheet = sheet.name;
  preview.header_row = header_row ? *header_row : mapping::detect_header_row(sheet);
  preview.max_row = last_row(sheet);
  if (preview.header_row > preview.max_row) return fail(AppError::Kind::HeaderPastEnd);

  preview.mapping = mapping::guess_mapping(sheet, preview.header_row);
  if (columns) {
    for (mapping::ColumnMapping& column : preview.mapping.columns) {
      const auto given = std::find_if(
          columns->begin(), columns->end(),
          [&](const mapping::ColumnMapping& page) { return page.column == column.column; });
      if (given != columns->end()) column.field = given->field;
    }
  }
  for (mapping::Heading& heading : mapping::headers(sheet, preview.header_row)) {
    preview.headers.push_back(
        {heading.column, sheet::column_letter(heading.column), std::move(heading.text)});
  }
  if (auto valid = mapping::validate_mapping(preview.mapping); !valid) {
    preview.mapping_error = mapping::message(valid.error());
  }
  // Only the rows shown are built; the others are counted.
  const mapping::FirstCredentials first =
      mapping::apply_first(sheet, preview.mapping, "preview", preview_rows);
  preview.rows = mapping::preview(first.credentials, preview_rows);
  preview.total = first.total;
  return preview;
}

Result<std::size_t> Core::excel_accept(const mapping::SheetMapping& page_mapping) {
  std::optional<SecretString> password;
  ExcelSource source;
  SettingsWrite write;
  {
    // Wiped after the mutex is released: the pending file and what was open before.
    std::optional<PendingFile> pending;
    OpenData replaced;
    MutexLock guard(state_mutex_);
    // Taken out at once: from here on the wizard must start again, whatever happens.
    pending = std::exchange(state_.pending, std::nullopt);
    if (!pending) return fail(AppError::Kind::ChooseFileFirst);
    if (!pending->file) return fail(AppError::Kind::CsvAsSource);
    const auto found = pending->workbook.sheet(page_mapping.sheet);
    if (!found) return fail(AppError::Kind::SheetNotFound, found.error());
    auto resolved = resolve_mapping(found->get(), page_mapping);
    if (!resolved) {
      return fail({AppError::Kind::MappingNotUsable, {}, mapping::message(resolved.error())});
    }

    source = ExcelSource{pending->path, std::move(*resolved), pending->workbook.encrypted};
    Settings& settings = state_.settings;
    settings.excel = source;
    settings.mode = Mode::excel;
    settings.onboarded = true;
    replaced = std::exchange(state_.open, std::monostate{});
    state_.refresh_note.reset();
    write = stage_settings();
    password = std::move(pending->password);
  }
  if (auto saved = write_settings(write); !saved) return fail(std::move(saved.error()));
  record_activity();
  return load_excel(source, password);
}

Result<std::size_t> Core::excel_unlock(const SecretString& password) {
  ExcelSource source;
  {
    MutexLock guard(state_mutex_);
    if (!state_.settings.excel) return fail(AppError::Kind::NoSpreadsheet);
    source = *state_.settings.excel;
  }
  auto loaded = load_excel(source, password);
  if (loaded) record_activity();
  return loaded;
}

// Always reads the file, also for a source marked encrypted with no password held: the
// file as it is now decides what comes next (its password prompt, its logins if it is plain
// again, or the reason it can't be read), never a reason left from an earlier read.
Result<std::size_t> Core::excel_refresh() {
  ExcelSource source;
  std::optional<SecretString> password;
  {
    MutexLock guard(state_mutex_);
    if (!state_.settings.excel) return fail(AppError::Kind::NoSpreadsheet);
    source = *state_.settings.excel;
    if (const auto* workbook = std::get_if<OpenWorkbook>(&state_.open)) {
      password = workbook->password;
    }
  }
  return load_excel(source, password);
}

Result<std::size_t> Core::load_excel(const ExcelSource& source,
                                     const std::optional<SecretString>& password) {
  auto loaded = sheet::read_workbook(
      fs::path(source.path),
      password ? std::optional<std::string_view>(password->view()) : std::nullopt);
  // The logins and their list index are made before the state mutex is taken again: the
  // window's thread asks for the list as soon as the load returns, and waits for that mutex.
  std::optional<AppError> unusable;
  OpenWorkbook opened;
  if (loaded) {
    std::uint64_t load = 0;
    {
      MutexLock guard(state_mutex_);
      load = ++state_.load_count;
    }
    const auto found = loaded->workbook.sheet(source.mapping.sheet);
    if (!found) {
      unusable = AppError{AppError::Kind::SheetNotFound, {}, sheet::message(found.error())};
    } else if (auto fits = mapping::check_still_fits(found->get(), source.mapping); !fits) {
      unusable = AppError{AppError::Kind::MappingNoLongerFits, {}, mapping::message(fits.error())};
    } else {
      opened.credentials = mapping::apply(found->get(), source.mapping, "s" + std::to_string(load));
      (void)opened.index();
    }
  }

  OpenData replaced;  // what was open is wiped after the mutex is released
  MutexLock guard(state_mutex_);
  const auto close_with_error = [&](AppError error) REQUIRES(state_mutex_) {
    replaced = std::exchange(state_.open, std::monostate{});
    state_.excel_error = message(error);
    return fail(std::move(error));
  };

  if (!loaded) {
    switch (loaded.error().kind) {
      case sheet::SheetError::Kind::PasswordRequired:
        // The file was encrypted since it was saved: it waits for its password, which is
        // not a load error, and an earlier load error must not hide that prompt.
        state_.excel_error.reset();
        if (state_.settings.excel) {
          state_.settings.excel->encrypted = true;
          replaced = std::exchange(state_.open, std::monostate{});
          const SettingsWrite write = stage_settings();
          guard.unlock();
          (void)write_settings(write);
        } else {
          replaced = std::exchange(state_.open, std::monostate{});
        }
        return fail(AppError::Kind::SpreadsheetNotRead, loaded.error());
      case sheet::SheetError::Kind::WrongPassword:
        return fail(AppError::Kind::SpreadsheetNotRead, loaded.error());
      default:
        return close_with_error(
            {AppError::Kind::SpreadsheetNotRead, {}, sheet::message(loaded.error())});
    }
  }

  if (unusable) return close_with_error(std::move(*unusable));

  // With nothing open before there is nothing to compare with, and no note.
  state_.refresh_note.reset();
  if (const auto* before = std::get_if<OpenWorkbook>(&state_.open)) {
    state_.refresh_note =
        std::string(before->fingerprint == loaded->fingerprint ? unchanged_note : changed_note);
  }
  state_.excel_error.reset();
  opened.modified = loaded->modified;
  opened.fingerprint = std::move(loaded->fingerprint);
  opened.size = loaded->size;
  opened.loaded_at = clock::format_rfc3339(time_.now_unix());
  if (loaded->workbook.encrypted) opened.password = password;
  opened.protection = loaded->workbook.protection;
  opened.encrypted = loaded->workbook.encrypted;
  const std::size_t count = opened.credentials.size();
  replaced = std::exchange(state_.open, std::move(opened));

  // The saved flag follows the file as last read: a workbook that was encrypted and is plain
  // again must not keep asking for a password at start or offer a Lock that keeps it open.
  // (A file that became encrypted is marked above, when its read asks for the password.)
  std::optional<ExcelSource>& saved = state_.settings.excel;
  if (saved && saved->path == source.path && saved->encrypted != loaded->workbook.encrypted) {
    saved->encrypted = loaded->workbook.encrypted;
    const SettingsWrite write = stage_settings();
    guard.unlock();
    // As for a file found encrypted: the load succeeded whether or not the settings file
    // could be written.
    (void)write_settings(write);
  }
  return count;
}

}  // namespace ashvelins::desktop
