// Spreadsheet mode and its file wizard on real files: inspecting a picked file, previewing a
// matching, accepting a workbook as the saved source, and loading, unlocking and refreshing
// it, with what each leaves in the state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/io_error.hpp"

#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/workbook_files.hpp"

namespace ashvelins::testing {
namespace {

namespace fs = std::filesystem;
using desktop::AppError;
using desktop::LockState;
using mapping::Field;
using ::testing::ElementsAre;

// The answer of preview_mapping and excel_accept when nothing is pending. This covers a file never
// picked, and also a file dropped by a refused accept: after a missing sheet, the next accept gets
// this error even with a usable matching.
const AppError choose_file(AppError::Kind::ChooseFileFirst);
// The expected texts below are compared whole against what the page receives, so rewording them
// where they are produced must be matched here.
constexpr std::string_view wrong_password = "That spreadsheet password isn't correct.";
constexpr std::string_view password_required =
    "This spreadsheet is encrypted with a password. Enter the password you use to open it in "
    "Excel.";
// The answer of excel_unlock and excel_refresh while the settings hold no spreadsheet source.
const AppError no_source(AppError::Kind::NoSpreadsheet);
// The two refresh notes: the file differs from the load before, or is the same. The very first
// load, and a load after a failed one, carry no note at all.
constexpr std::string_view changed_note =
    "The spreadsheet had changed, and Ashvelins now shows the latest version.";
constexpr std::string_view unchanged_note = "No changes since the last time.";

// One heading row and two logins, which land at sheet rows 2 and 3. That is why the tests expect
// ids ending in r2 and r3 and preview rows numbered 2 and 3.
const Grid logins_rows = {
    {"Name", "Website", "Username", "Password", "Notes"},
    {"Bank", "https://bank.example.com", "alice", "bank-pass-1", ""},
    {"Mail", "mail.example.org", "alice@example.org", "mail-pass-2", "personal"},
};

// Asks the reader for its own message, so expectations follow its wording instead of copying it.
// The payload stays empty for kinds that carry none.
std::string sheet_error(sheet::SheetError::Kind kind, std::string payload = {}) {
  return sheet::message(sheet::SheetError{kind, std::move(payload)});
}

// The failure of a spreadsheet that could not be read, which `text` tells.
AppError not_read(std::string_view text) {
  // The form that excel_refresh and excel_unlock fail with when the file cannot be read:
  // SpreadsheetNotRead with an empty second argument and the reader's text.
  return {AppError::Kind::SpreadsheetNotRead, {}, std::string(text)};
}
// SheetNotFound with the reader's SheetMissing message for the given name. Preview, accept and
// refresh all answer this way when the matching names a sheet the workbook lacks.
AppError sheet_not_found(std::string name) {
  return {AppError::Kind::SheetNotFound,
          {},
          sheet_error(sheet::SheetError::Kind::SheetMissing, std::move(name))};
}

// Adds file helpers and state probes to CoreTest. Each probe reads CoreState through with_state
// and copies out what it needs, so no reference into the state outlives the call.
class SpreadsheetTest : public CoreTest {
 protected:
  // Workbooks live outside the data directory, as the user's own files do.
  [[nodiscard]] fs::path file(const std::string& name) const { return files_ / name; }

  // Writes an xlsx holding the given sheets and returns its path. Writing again under the same
  // name replaces the file, which tests use to change a saved source behind the core's back.
  fs::path write(const std::string& name, const std::vector<SheetRows>& sheets) {
    const fs::path path = file(name);
    write_xlsx(files_, path, sheets);
    return path;
  }
  fs::path write_logins(const std::string& name = "logins.xlsx", const Grid& rows = logins_rows) {
    return write(name, {{"Logins", rows}});
  }
  // Copies with overwrite_existing so a fixture can replace a file already there, as when a plain
  // workbook is swapped for its encrypted twin under the same name.
  fs::path copy_fixture(const std::string& fixture, const std::string& name) {
    const fs::path path = file(name);
    fs::copy_file(spreadsheet_fixture(fixture), path, fs::copy_options::overwrite_existing);
    return path;
  }

  // No password stays nullopt, which is not the same as an empty SecretString; the core sees these
  // two cases differently.
  desktop::Result<desktop::FileInfo> inspect(const fs::path& path,
                                             std::optional<std::string_view> password = {}) {
    std::optional<SecretString> secret;
    if (password) secret.emplace(*password);
    return core_->inspect_file(path.native(), secret);
  }
  // The FileInfo as the page gets it, or the error.
  std::string inspected(const fs::path& path, std::optional<std::string_view> password = {}) {
    // Either the FileInfo JSON or the error message. This lets one string comparison check success
    // and failure alike.
    const auto info = inspect(path, password);
    return info ? std::string(desktop::to_json(*info).value().view()) : message(info.error());
  }

  // The preview's own guess, as the page sends it back when the user changes nothing.
  mapping::SheetMapping guessed(std::string_view sheet) const {
    // Giving neither a heading row nor columns makes the core find the heading row and guess the
    // fields itself. On failure an empty mapping comes back, so a later accept fails visibly
    // instead of the helper aborting.
    const auto preview = core_->preview_mapping(sheet, std::nullopt, std::nullopt);
    EXPECT_TRUE(preview.has_value()) << message(preview.error());
    return preview ? preview->mapping : mapping::SheetMapping{};
  }

  // Picks the file and accepts the guessed matching of its sheet "Logins".
  desktop::Result<std::size_t> set_up(const fs::path& path,
                                      std::optional<std::string_view> password = {}) {
    // An inspect failure returns its own error before any accept. On success the result is the
    // number of logins the accept loaded, 2 for logins_rows.
    const auto info = inspect(path, password);
    if (!info) return std::unexpected(info.error());
    return core_->excel_accept(guessed("Logins"));
  }

  [[nodiscard]] std::optional<std::string> pending_path() {
    return with_state(*core_, [](const desktop::CoreState& state) {
      // Copies the path out, since the pending file lives only inside the locked state.
      return state.pending ? std::optional(state.pending->path) : std::nullopt;
    });
  }
  [[nodiscard]] std::vector<std::string> open_ids() {
    return with_state(*core_, [](const desktop::CoreState& state) {
      std::vector<std::string> ids;
      // Only an open workbook has credentials; with a vault or nothing open the list is empty.
      if (const auto* workbook = std::get_if<desktop::OpenWorkbook>(&state.open)) {
        for (const auto& credential : workbook->credentials) ids.emplace_back(credential.id.view());
      }
      return ids;
    });
  }
  // The page lists the logins on the window's thread as soon as a load returns: the list's
  // index is built by then, on the load's thread.
  [[nodiscard]] bool list_index_built() {
    // A workbook counts as indexed only when list_index is set; a vault or no open source gives
    // false.
    return with_state(*core_, [](const desktop::CoreState& state) {
      const auto* workbook = std::get_if<desktop::OpenWorkbook>(&state.open);
      return workbook != nullptr && workbook->list_index.has_value();
    });
  }
  [[nodiscard]] std::optional<std::string> kept_password() {
    // nullopt both when no workbook is open and when the open one keeps no password.
    return with_state(*core_, [](const desktop::CoreState& state) -> std::optional<std::string> {
      const auto* workbook = std::get_if<desktop::OpenWorkbook>(&state.open);
      if (workbook == nullptr || !workbook->password) return std::nullopt;
      return std::string(workbook->password->view());
    });
  }
  [[nodiscard]] desktop::ExcelStatusView excel_view() const {
    // EXPECT rather than ASSERT, because the helper returns a value; a missing view becomes a
    // default one, so the following comparisons fail instead of throwing.
    const auto view = core_->state_view();
    EXPECT_TRUE(view.excel.has_value());
    return view.excel.value_or(desktop::ExcelStatusView{});
  }

  // A temp directory apart from dir_, so settings and vault files never mix with the picked
  // workbooks.
  TempDir files_;
};

// ---- Inspecting a picked file ----

TEST_F(SpreadsheetTest, InspectParsesAWorkbookOnceIntoThePendingFile) {
  const fs::path path = copy_fixture("logins.xlsx", "logins.xlsx");
  // A plain fixture: no password needed, both sheet names listed, protection all off, and only the
  // file's name shown, not its path.
  EXPECT_EQ(inspected(path),
            R"({"kind":{"kind":"xlsx"},"needs_password":false,"sheets":["Logins","Other"],)"
            R"("protection":{"workbook_structure":false,"protected_sheet_parts":0,)"
            R"("modify_password":false},"encrypted":false,"file_name":"logins.xlsx"})");
  // Inspect records the pending file's size and a 64-hex-digit fingerprint. No password was given,
  // so none is kept, and reviewed_rows stays empty until an import review fills it.
  with_state(*core_, [&](const desktop::CoreState& state) {
    ASSERT_TRUE(state.pending.has_value());
    EXPECT_EQ(state.pending->path, path.native());
    ASSERT_TRUE(state.pending->file.has_value());
    EXPECT_EQ(state.pending->file->size, fs::file_size(path));
    EXPECT_THAT(state.pending->file->fingerprint, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_FALSE(state.pending->password.has_value());
    EXPECT_TRUE(state.pending->reviewed_rows.empty());
  });
  // The file is only read: removing it does not disturb the wizard.
  fs::remove(path);
  // Still 2 rows after the file is deleted, because the workbook parsed by inspect stays with the
  // pending file and preview reads that copy.
  EXPECT_EQ(core_->preview_mapping("Logins", std::nullopt, std::nullopt)->total, 2u);
}

TEST_F(SpreadsheetTest, CsvInCapitalsIsReadAsCsvButCannotBecomeTheSource) {
  // An upper-case extension is still read as CSV. Its one sheet is named after the file stem, its
  // kind is unknown, and it gets no file record with a size or fingerprint.
  const fs::path path = file("LOGINS.CSV");
  write_file(path, "Name,Password\nBank,pw\n");
  EXPECT_EQ(inspected(path),
            R"({"kind":{"kind":"unknown"},"needs_password":false,"sheets":["LOGINS"],)"
            R"("protection":{"workbook_structure":false,"protected_sheet_parts":0,)"
            R"("modify_password":false},"encrypted":false,"file_name":"LOGINS.CSV"})");
  with_state(*core_, [](const desktop::CoreState& state) {
    EXPECT_FALSE(state.pending->file.has_value());
  });

  // Accepting a CSV is refused and also drops the pending file, leaving mode none, so the wizard
  // starts again.
  EXPECT_EQ(core_->excel_accept(guessed("LOGINS")).error(), AppError(AppError::Kind::CsvAsSource));
  EXPECT_EQ(pending_path(), std::nullopt);
  EXPECT_EQ(core_->state_view().mode, desktop::Mode::none);
}

TEST_F(SpreadsheetTest, EncryptedWorkbookAsksForItsPasswordAndKeepsTheEarlierPendingFile) {
  // An earlier pending file proves that inspects which stop for a password, or fail, leave the
  // pending file alone.
  const fs::path earlier = write_logins("earlier.xlsx");
  ASSERT_TRUE(inspect(earlier).has_value());
  const fs::path encrypted = copy_fixture("logins_encrypted.xlsx", "locked.xlsx");

  // Without its password an encrypted workbook shows no sheets and null protection. It neither
  // replaces the pending file nor fails; the same holds for a wrong password, which returns the
  // reader's message.
  EXPECT_EQ(inspected(encrypted),
            R"({"kind":{"kind":"encrypted_xlsx"},"needs_password":true,"sheets":[],)"
            R"("protection":null,"encrypted":true,"file_name":"locked.xlsx"})");
  EXPECT_EQ(pending_path(), earlier.native());
  EXPECT_EQ(inspected(encrypted, "not the password"), wrong_password);
  EXPECT_EQ(pending_path(), earlier.native());

  // Only with the right password does the encrypted file become pending, its password kept
  // alongside it for the later preview and accept.
  const auto info = inspect(encrypted, fixture_password);
  ASSERT_TRUE(info.has_value()) << message(info.error());
  EXPECT_FALSE(info->needs_password);
  EXPECT_TRUE(info->encrypted);
  EXPECT_EQ(info->kind.kind, sheet::FileKind::Kind::EncryptedXlsx);
  EXPECT_THAT(info->sheets, ElementsAre("Logins", "Other"));
  EXPECT_EQ(pending_path(), encrypted.native());
  with_state(*core_, [](const desktop::CoreState& state) {
    ASSERT_TRUE(state.pending->password.has_value());
    EXPECT_EQ(state.pending->password->view(), fixture_password);
  });
}

TEST_F(SpreadsheetTest, InspectFailuresPassTheReadersMessageOnAndKeepThePendingFile) {
  const fs::path earlier = write_logins("earlier.xlsx");
  ASSERT_TRUE(inspect(earlier).has_value());
  // A directory named like a workbook, so that case reads as NotExcel.
  fs::create_directory(file("folder.xlsx"));
  using Kind = sheet::SheetError::Kind;
  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      {file("missing.xlsx"), sheet_error(Kind::NotFound, file("missing.xlsx").native())},
      {file("missing.csv"), sheet_error(Kind::NotFound, file("missing.csv").native())},
      {file("folder.xlsx"), sheet_error(Kind::NotExcel)},
      {sheet_fixture("opendocument.ods"), sheet_error(Kind::OpenDocument)},
      {sheet_fixture("workbook_bin.zip"), sheet_error(Kind::ExcelBinary)},
      {sheet_fixture("plain.doc"), sheet_error(Kind::NotExcel)},
      {sheet_fixture("ecma376standard_password.docx"),
       sheet_error(Kind::UnsupportedEncryption, "Excel 2007 \"Standard\" encryption")},
  };
  // Each failure passes the reader's message on unchanged and keeps the earlier pending file.
  // SCOPED_TRACE names the path in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inspected(c.path), c.message);
    EXPECT_EQ(pending_path(), earlier.native());
  }
}

// A password given for a plain file is kept on the pending file, yet the workbook is marked not
// encrypted. Accepting it therefore keeps no password on the open workbook.
TEST_F(SpreadsheetTest, APasswordGivenForAPlainFileIsKeptForTheWizardAlone) {
  ASSERT_TRUE(inspect(write_logins(), "needless").has_value());
  with_state(*core_, [](const desktop::CoreState& state) {
    EXPECT_EQ(state.pending->password->view(), "needless");
    EXPECT_FALSE(state.pending->workbook.encrypted);
  });
  ASSERT_EQ(core_->excel_accept(guessed("Logins")), 2u);
  EXPECT_EQ(kept_password(), std::nullopt);
}

// ---- Previewing a matching ----

TEST_F(SpreadsheetTest, PreviewShowsHeadingsMatchingFirstRowsAndTotal) {
  ASSERT_TRUE(inspect(write_logins()).has_value());
  // The passwords come back masked. Row numbers are sheet rows, so with the headings at row index
  // 0 the first login is row 2.
  const auto preview = core_->preview_mapping("Logins", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  EXPECT_EQ(
      desktop::to_json(*preview).value().view(),
      R"({"sheet":"Logins","header_row":0,"max_row":2,"headers":[)"
      R"({"column":0,"letter":"A","header":"Name"},{"column":1,"letter":"B","header":"Website"},)"
      R"({"column":2,"letter":"C","header":"Username"},)"
      R"({"column":3,"letter":"D","header":"Password"},{"column":4,"letter":"E","header":"Notes"}],)"
      R"("mapping":{"sheet":"Logins","header_row":0,"columns":[)"
      R"({"column":0,"header":"Name","field":"title"},)"
      R"({"column":1,"header":"Website","field":"website"},)"
      R"({"column":2,"header":"Username","field":"username"},)"
      R"({"column":3,"header":"Password","field":"password"},)"
      R"({"column":4,"header":"Notes","field":"notes"}]},)"
      R"("rows":[{"row":2,"title":"Bank","website":"https://bank.example.com","username":"alice",)"
      R"("password":"••••••••","notes":""},)"
      R"({"row":3,"title":"Mail","website":"mail.example.org","username":"alice@example.org",)"
      R"("password":"••••••••","notes":"personal"}],"total":2,"mapping_error":null})");
}

TEST_F(SpreadsheetTest, PreviewFindsTheHeadingRowAndRefusesOnePastTheEnd) {
  // A title row above the headings puts them at row index 1. With 12 logins after them, max_row is
  // 13, total is 12, the first shown row is 3, and only 8 rows are shown.
  Grid rows = {{"My passwords"}, {"Site", "Login", "Password"}};
  for (int i = 0; i < 12; ++i) {
    rows.push_back({"site" + std::to_string(i) + ".example", "me", "pw" + std::to_string(i)});
  }
  ASSERT_TRUE(inspect(write("titled.xlsx", {{"Sheet1", rows}})).has_value());

  const auto detected = core_->preview_mapping("Sheet1", std::nullopt, std::nullopt);
  ASSERT_TRUE(detected.has_value()) << message(detected.error());
  EXPECT_EQ(detected->header_row, 1u);
  EXPECT_EQ(detected->max_row, 13u);
  EXPECT_EQ(detected->rows.size(), 8u);  // however many rows there are
  EXPECT_EQ(detected->total, 12u);
  EXPECT_EQ(detected->rows.front().row, 3u);

  // A heading row equal to max_row is allowed and leaves no logins; one past it (14) is refused
  // with HeaderPastEnd.
  const auto last = core_->preview_mapping("Sheet1", 13, std::nullopt);
  ASSERT_TRUE(last.has_value()) << message(last.error());
  EXPECT_TRUE(last->rows.empty());
  EXPECT_EQ(last->total, 0u);
  EXPECT_EQ(core_->preview_mapping("Sheet1", 14, std::nullopt).error(),
            AppError(AppError::Kind::HeaderPastEnd));
  EXPECT_EQ(core_->preview_mapping("Sheet2", std::nullopt, std::nullopt).error(),
            sheet_not_found("Sheet2"));
}

TEST_F(SpreadsheetTest, PreviewOfAnEmptySheetHasMaxRowZero) {
  // An empty sheet gives zeros throughout and no headings, not an error.
  ASSERT_TRUE(inspect(write("sheets.xlsx", {{"Full", logins_rows}, {"Empty", {}}})).has_value());
  const auto preview = core_->preview_mapping("Empty", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  EXPECT_EQ(preview->max_row, 0u);
  EXPECT_EQ(preview->header_row, 0u);
  EXPECT_EQ(preview->total, 0u);
  EXPECT_TRUE(preview->headers.empty());
}

// Previewing with nothing inspected.
TEST_F(SpreadsheetTest, PreviewNeedsAPendingFile) {
  EXPECT_EQ(core_->preview_mapping("Logins", std::nullopt, std::nullopt).error(), choose_file);
}

TEST_F(SpreadsheetTest, PartialPageColumnsKeepTheGuessInPreviewButAreIgnoredWhenAccepted) {
  ASSERT_TRUE(inspect(write_logins()).has_value());
  // The page names only Name, Username and Password; its stale heading texts never count.
  const std::vector<mapping::ColumnMapping> page = {
      {0, "stale", Field::title}, {2, "", Field::username},
      {3, "", Field::password},   {3, "", Field::notes},  // the first of a column counts
      {9, "", Field::notes},                              // not in the sheet
  };
  // In the preview, headings come from the sheet, so the stale text becomes "Name". Only the first
  // entry for column 3 counts, column 9 is dropped, and columns the page left out keep the guessed
  // fields.
  const auto preview = core_->preview_mapping("Logins", 0, page);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  std::vector<Field> fields;
  for (const auto& column : preview->mapping.columns) fields.push_back(column.field);
  EXPECT_THAT(fields, ElementsAre(Field::title, Field::website, Field::username, Field::password,
                                  Field::notes));
  EXPECT_EQ(preview->mapping.columns[0].header, "Name");

  // On accept, columns the page left out turn into ignore rather than keeping the guess. The saved
  // headings are read from the sheet.
  ASSERT_EQ(core_->excel_accept({"Logins", 0, page}), 2u);
  const auto saved = with_state(
      *core_, [](const desktop::CoreState& state) { return state.settings.excel->mapping; });
  EXPECT_EQ(saved, (mapping::SheetMapping{"Logins",
                                          0,
                                          {{0, "Name", Field::title},
                                           {1, "Website", Field::ignore},
                                           {2, "Username", Field::username},
                                           {3, "Password", Field::password},
                                           {4, "Notes", Field::ignore}}}));
}

TEST_F(SpreadsheetTest, AnInvalidMatchingStillPreviews) {
  ASSERT_TRUE(inspect(write_logins()).has_value());
  const std::vector<mapping::ColumnMapping> page = {{0, "", Field::title}, {1, "", Field::title}};
  // Two title columns still give a preview with all rows; the problem arrives as mapping_error
  // rather than as a failure.
  const auto preview = core_->preview_mapping("Logins", 0, page);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  EXPECT_EQ(preview->mapping_error, "Only one column can be used as \"Name\".");
  EXPECT_EQ(preview->rows.size(), 2u);
  EXPECT_EQ(preview->total, 2u);
  // Accepting it is refused, and the wizard starts again.
  EXPECT_EQ(
      core_->excel_accept({"Logins", 0, page}).error(),
      AppError(AppError::Kind::MappingNotUsable, {}, "Only one column can be used as \"Name\"."));
  // A refused accept clears the pending file, as the missing-sheet case does.
  EXPECT_EQ(pending_path(), std::nullopt);
}

// ---- Accepting a workbook ----

TEST_F(SpreadsheetTest, AcceptSavesTheSourceAndOpensItsLogins) {
  const fs::path path = write_logins();
  // Time is moved on so that last_activity equal to now shows an accept counts as user activity.
  time_.now += 500;
  ASSERT_EQ(set_up(path), 2u);
  EXPECT_EQ(last_activity(*core_), time_.now.load());
  EXPECT_EQ(pending_path(), std::nullopt);
  EXPECT_TRUE(list_index_built());
  EXPECT_EQ(listed(), "Bank|Mail");
  // Ids join a load number to the sheet row; this first load gives s1. Later tests see the number
  // grow with each refresh or accept.
  EXPECT_THAT(open_ids(), ElementsAre("s1r2", "s1r3"));

  // The accept has written the settings: excel mode, onboarded, the path, not encrypted, and the
  // sheet of the matching.
  const desktop::Settings on_disk = desktop::Settings::load(settings_path());
  EXPECT_EQ(on_disk.mode, desktop::Mode::excel);
  EXPECT_TRUE(on_disk.onboarded);
  ASSERT_TRUE(on_disk.excel.has_value());
  EXPECT_EQ(on_disk.excel->path, path.native());
  EXPECT_FALSE(on_disk.excel->encrypted);
  EXPECT_EQ(on_disk.excel->mapping.sheet, "Logins");

  const desktop::AppStateView view = core_->state_view();
  EXPECT_EQ(view.lock, LockState::unlocked);
  EXPECT_EQ(view.entry_count, 2u);
  const desktop::ExcelStatusView excel = excel_view();
  EXPECT_EQ(excel.file_name, "logins.xlsx");
  EXPECT_EQ(excel.count, 2u);
  EXPECT_EQ(excel.loaded_at, "2027-01-15T08:08:20Z");
  EXPECT_EQ(excel.protection, sheet::ProtectionSummary{});
  EXPECT_EQ(excel.error, std::nullopt);
  // The first load has nothing to compare with, so it carries no refresh note.
  EXPECT_EQ(excel.refresh_note, std::nullopt);  // the first load has nothing to compare with
}

TEST_F(SpreadsheetTest, AcceptNeedsAPendingFileAndItsSheet) {
  EXPECT_EQ(core_->excel_accept({"Logins", 0, {}}).error(), choose_file);
  ASSERT_TRUE(inspect(write_logins()).has_value());
  // A wrong sheet both fails and drops the pending file, so the next accept answers choose_file
  // whatever its matching.
  EXPECT_EQ(core_->excel_accept({"Gone", 0, {}}).error(), sheet_not_found("Gone"));
  EXPECT_EQ(pending_path(), std::nullopt);
  EXPECT_EQ(
      core_->excel_accept({"Logins", 0, {{0, "", Field::title}, {3, "", Field::password}}}).error(),
      choose_file);
  EXPECT_EQ(core_->state_view().mode, desktop::Mode::none);
}

// The guess comes from the workbook parsed at inspect, while accept saves the source and then
// loads the file anew. A heading changed in between therefore becomes the load error, the lock
// state becomes error, and the path stays saved.
TEST_F(SpreadsheetTest, HeadingsChangedBeforeTheLoadBecomeTheLoadErrorAndTheSourceStays) {
  const fs::path path = write_logins();
  ASSERT_TRUE(inspect(path).has_value());
  Grid changed = logins_rows;
  changed[0][3] = "Secret";
  write_logins("logins.xlsx", changed);

  const std::string message =
      "The columns in your spreadsheet have changed since you set up Ashvelins (column D was "
      "\"Password\" and is now \"Secret\"). Please check the column matching again.";
  EXPECT_EQ(core_->excel_accept(guessed("Logins")).error(),
            AppError(AppError::Kind::MappingNoLongerFits, {}, message));
  EXPECT_EQ(excel_view().error, message);
  EXPECT_EQ(core_->state_view().lock, LockState::error);
  EXPECT_EQ(desktop::Settings::load(settings_path()).excel->path, path.native());
}

TEST_F(SpreadsheetTest, ASettingsFileThatCannotBeWrittenStopsTheAcceptBeforeTheLoad) {
  if (!testing::can_make_immutable(dir_.path())) {
    GTEST_SKIP() << "this file system or process cannot make a directory immutable";
  }
  ASSERT_TRUE(inspect(write_logins()).has_value());
  const mapping::SheetMapping page = guessed("Logins");
  // Immutability is undone straight after the call and before any assertion, so a failing check
  // cannot leave a directory the temp dir cannot remove.
  ASSERT_TRUE(set_immutable(dir_.path(), true));
  const auto accepted = core_->excel_accept(page);
  ASSERT_TRUE(set_immutable(dir_.path(), false));
  EXPECT_EQ(accepted.error(), AppError(AppError::Kind::SettingsNotSaved, {},
                                       message(IoError{IoError::Kind::Os, EPERM})));
  // The change stays in memory, the file is not read, and the wizard starts again.
  const desktop::AppStateView view = core_->state_view();
  // The settings change is kept in memory only: mode excel with lock error, no logins read, the
  // pending file dropped, and no settings file on disk.
  EXPECT_EQ(view.mode, desktop::Mode::excel);
  EXPECT_EQ(view.lock, LockState::error);
  EXPECT_EQ(view.entry_count, 0u);
  EXPECT_EQ(pending_path(), std::nullopt);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// ---- Loading, refreshing and unlocking ----

TEST_F(SpreadsheetTest, RefreshNotesWhetherTheFileChangedAndRenumbersTheIds) {
  const fs::path path = write_logins();
  ASSERT_EQ(set_up(path), 2u);

  // An unchanged file still gets a new load number. Ids move to s2, and asking for an s1 id
  // answers LoginChangedInSheet.
  ASSERT_EQ(core_->excel_refresh(), 2u);
  EXPECT_EQ(excel_view().refresh_note, unchanged_note);
  EXPECT_THAT(open_ids(), ElementsAre("s2r2", "s2r3"));
  EXPECT_EQ(listed(), "Bank|Mail");
  EXPECT_EQ(core_->get_entry("s1r2").error(), AppError(AppError::Kind::LoginChangedInSheet));

  Grid edited = logins_rows;
  edited.push_back({"Shop", "shop.example", "al", "shop-pass", ""});
  write_logins("logins.xlsx", edited);
  const std::int64_t activity = last_activity(*core_);
  time_.now += 60;
  // The added row gives the changed note and s3 ids. last_activity stays put although time moved
  // on, since a refresh is not user activity.
  ASSERT_EQ(core_->excel_refresh(), 3u);
  EXPECT_TRUE(list_index_built());
  EXPECT_EQ(excel_view().refresh_note, changed_note);
  EXPECT_THAT(open_ids(), ElementsAre("s3r2", "s3r3", "s3r4"));
  EXPECT_EQ(listed(), "Bank|Mail|Shop") << "the list shows the new load, not the one listed before";
  EXPECT_EQ(last_activity(*core_), activity) << "a refresh is not user activity";

  // A failed load keeps the note; the next good one replaces it.
  fs::remove(path);
  // The failed refresh keeps the earlier note. The next good load, with nothing open to compare
  // against, has no note and clears the error.
  EXPECT_EQ(core_->excel_refresh().error(),
            not_read(sheet_error(sheet::SheetError::Kind::NotFound, path)));
  EXPECT_EQ(excel_view().refresh_note, changed_note);
  write_logins("logins.xlsx", edited);
  ASSERT_EQ(core_->excel_refresh(), 3u);
  EXPECT_EQ(excel_view().refresh_note, std::nullopt) << "nothing was open to compare with";
  EXPECT_EQ(excel_view().error, std::nullopt);
}

TEST_F(SpreadsheetTest, AMovedWorkbookBecomesTheLoadErrorAndClosesTheLogins) {
  const fs::path path = write_logins();
  ASSERT_EQ(set_up(path), 2u);
  fs::rename(path, file("moved.xlsx"));

  const std::string message = sheet_error(sheet::SheetError::Kind::NotFound, path);
  // The load error closes the logins: count 0, loaded_at and protection gone, and listed() answers
  // with the locked text.
  EXPECT_EQ(core_->excel_refresh().error(), not_read(message));
  const desktop::ExcelStatusView excel = excel_view();
  EXPECT_EQ(excel.error, message);
  EXPECT_EQ(excel.count, 0u);
  EXPECT_EQ(excel.loaded_at, std::nullopt);
  EXPECT_EQ(excel.protection, std::nullopt);
  EXPECT_EQ(core_->state_view().lock, LockState::error);
  EXPECT_EQ(listed(), "Ashvelins is locked.");

  // The same at the next start.
  restart();
  // A plain source is read at start, so a restart meets the same error again.
  EXPECT_EQ(excel_view().error, message);
  EXPECT_EQ(core_->state_view().lock, LockState::error);
}

TEST_F(SpreadsheetTest, ASheetRemovedFromTheWorkbookBecomesTheLoadError) {
  const fs::path path = write_logins();
  ASSERT_EQ(set_up(path), 2u);
  write("logins.xlsx", {{"Renamed", logins_rows}});
  const std::string message = sheet_error(sheet::SheetError::Kind::SheetMissing, "Logins");
  // The refresh answers SheetNotFound, while the status error holds only the reader's message; no
  // logins stay open.
  EXPECT_EQ(core_->excel_refresh().error(), sheet_not_found("Logins"));
  EXPECT_EQ(excel_view().error, message);
  EXPECT_EQ(open_ids(), std::vector<std::string>());
}

TEST_F(SpreadsheetTest, APlainSourceOpensAtStartWithoutANote) {
  ASSERT_EQ(set_up(write_logins()), 2u);
  restart();
  // A plain source opens at start with its first load's ids. Neither lock nor lock_if_idle can
  // close it, even far past any idle limit.
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
  EXPECT_THAT(open_ids(), ElementsAre("s1r2", "s1r3"));
  EXPECT_EQ(excel_view().refresh_note, std::nullopt);
  // A plain workbook is never locked.
  core_->lock();
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
  EXPECT_FALSE(core_->lock_if_idle(time_.now + 100'000));
}

TEST_F(SpreadsheetTest, AWorkbookEncryptedSinceItWasSavedWaitsForItsPassword) {
  const fs::path path = copy_fixture("logins.xlsx", "logins.xlsx");
  ASSERT_EQ(set_up(path), 2u);
  copy_fixture("logins_encrypted.xlsx", "logins.xlsx");

  // After restart the source shows as locked, and the settings now mark it encrypted. Start
  // therefore learns of the encryption without needing the password, and a refresh asks for it.
  restart();
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  EXPECT_TRUE(desktop::Settings::load(settings_path()).excel->encrypted);
  const desktop::ExcelStatusView locked = excel_view();
  EXPECT_TRUE(locked.encrypted);
  EXPECT_EQ(locked.error, std::nullopt);
  EXPECT_EQ(locked.count, 0u);
  EXPECT_EQ(core_->excel_refresh().error(), not_read(password_required));

  // A wrong password changes nothing.
  const std::string before = state_json();
  // state_json before and after shows that a wrong password leaves every part of the state
  // unchanged.
  EXPECT_EQ(core_->excel_unlock(SecretString("wrong")).error(), not_read(wrong_password));
  EXPECT_EQ(state_json(), before);

  time_.now += 30;
  // The right password counts as activity, builds the list index and is kept, so a refresh can
  // reuse it and finds the file unchanged.
  ASSERT_EQ(core_->excel_unlock(SecretString(fixture_password)), 2u);
  EXPECT_TRUE(list_index_built());
  EXPECT_EQ(last_activity(*core_), time_.now.load());
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
  EXPECT_EQ(excel_view().refresh_note, std::nullopt);
  EXPECT_EQ(kept_password(), fixture_password);
  EXPECT_EQ(listed(), "Bank|Mail");

  // Refresh reuses the kept password.
  ASSERT_EQ(core_->excel_refresh(), 2u);
  EXPECT_EQ(excel_view().refresh_note, unchanged_note);

  // Locking drops the logins and the password; a refresh then asks for it again.
  core_->lock();
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  EXPECT_EQ(core_->excel_refresh().error(), not_read(password_required));
}

// Missing, then a folder in its place, then back encrypted: the earlier load error must not
// hide the password prompt.
TEST_F(SpreadsheetTest, AWorkbookBackEncryptedAfterLoadErrorsAsksForItsPassword) {
  const fs::path path = copy_fixture("logins.xlsx", "logins.xlsx");
  ASSERT_EQ(set_up(path), 2u);
  fs::remove(path);
  EXPECT_EQ(core_->excel_refresh().error(),
            not_read(sheet_error(sheet::SheetError::Kind::NotFound, path)));
  fs::create_directory(path);
  // The folder's exact message is left to the reader; only its match with the status error is
  // checked.
  const auto not_a_workbook = core_->excel_refresh();
  ASSERT_FALSE(not_a_workbook.has_value());
  EXPECT_EQ(excel_view().error, message(not_a_workbook.error()));
  EXPECT_EQ(core_->state_view().lock, LockState::error);

  fs::remove(path);
  copy_fixture("logins_encrypted.xlsx", "logins.xlsx");
  // Once the file is encrypted again, the prompt replaces the earlier load error: the status error
  // clears and the lock state moves from error to locked.
  EXPECT_EQ(core_->excel_refresh().error(), not_read(password_required));
  EXPECT_TRUE(desktop::Settings::load(settings_path()).excel->encrypted);
  EXPECT_EQ(excel_view().error, std::nullopt);
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  ASSERT_EQ(core_->excel_unlock(SecretString(fixture_password)), 2u);
  EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
}

// An encrypted workbook that was open, then damaged and deleted: its logins and password are
// gone with the failed reads. Reading it again follows the file as it is now: the prompt for
// it encrypted, its logins plain, and otherwise its own present reason, never a prompt for a
// file that isn't there nor the reason of an earlier read.
TEST_F(SpreadsheetTest, ReadingAgainAfterAnEncryptedWorkbookFailedFollowsTheFileAsItIsNow) {
  // For what is put back: nullptr keeps the file away, and cut keeps only its first half.
  struct Case {
    const char* name;
    const char* fixture;  // what is put back; none: the file stays away
    bool cut;             // only the first half of it
    LockState lock;
  };
  for (const Case& c :
       {Case{"encrypted file back", "logins_encrypted.xlsx", false, LockState::locked},
        Case{"plain file back", "logins.xlsx", false, LockState::unlocked},
        Case{"still missing", nullptr, false, LockState::error},
        Case{"damaged file back", "logins.xlsx", true, LockState::error}}) {
    SCOPED_TRACE(c.name);
    // Each round starts fresh: an encrypted source set up with its password, then made unreadable
    // by halving, then deleted. This leaves no password and the lock state error.
    const fs::path path = copy_fixture("logins_encrypted.xlsx", "logins.xlsx");
    ASSERT_EQ(set_up(path, fixture_password), 2u);
    const std::string whole = read_file(path);
    write_file(path, whole.substr(0, whole.size() / 2));
    ASSERT_FALSE(core_->excel_refresh().has_value());
    fs::remove(path);
    const AppError gone = not_read(sheet_error(sheet::SheetError::Kind::NotFound, path));
    ASSERT_EQ(core_->excel_refresh().error(), gone);
    ASSERT_EQ(kept_password(), std::nullopt);
    ASSERT_EQ(core_->state_view().lock, LockState::error);

    if (c.fixture != nullptr) {
      copy_fixture(c.fixture, "logins.xlsx");
      if (c.cut) {
        const std::string bytes = read_file(path);
        write_file(path, bytes.substr(0, bytes.size() / 2));
      }
    }
    // The expected reason follows the file as it is now. Missing gives NotFound; halved gives
    // whatever the reader says of those very bytes, read directly; whole but encrypted gives the
    // prompt.
    const std::string now_reason =
        c.fixture == nullptr ? message(gone)
        : c.cut              ? sheet::message(sheet::read_workbook(path, std::nullopt).error())
                             : std::string(password_required);
    const auto again = core_->excel_refresh();
    EXPECT_EQ(core_->state_view().lock, c.lock);
    // Plain back opens without any password and clears the encrypted flag. Otherwise the flag
    // stays, and the status error is set only for the error state, not for the prompt.
    if (c.lock == LockState::unlocked) {
      EXPECT_EQ(again, 2u);
      EXPECT_EQ(listed(), "Bank|Mail");
      EXPECT_FALSE(desktop::Settings::load(settings_path()).excel->encrypted);
    } else {
      EXPECT_EQ(again.error(), not_read(now_reason));
      EXPECT_EQ(excel_view().error,
                c.lock == LockState::error ? std::optional(now_reason) : std::nullopt);
      EXPECT_TRUE(desktop::Settings::load(settings_path()).excel->encrypted);
    }
    if (c.lock == LockState::locked) {
      EXPECT_EQ(core_->excel_unlock(SecretString(fixture_password)), 2u);
      EXPECT_EQ(core_->state_view().lock, LockState::unlocked);
    }
    // reset_mode ends each round, so the next set_up starts with no source saved.
    ASSERT_TRUE(core_->reset_mode().has_value());
  }
}

// Whether the workbook is encrypted follows the file as last read, however it was read: the
// plain file put back while the password prompt shows, and the plain file in place of an open
// encrypted one. Plain again, it keeps no password, cannot be locked and opens at start.
TEST_F(SpreadsheetTest, AWorkbookPlainAgainIsNoLongerTreatedAsEncrypted) {
  // The password is what the prompt is answered with once the plain file is back; for the
  // unlock_first case, a refresh reads it instead.
  struct Case {
    const char* name;
    bool unlock_first;  // unlocked with its password before the plain file comes back
    std::string_view password;
  };
  for (const Case& c : {Case{"prompt, any password", false, "anything at all"},
                        Case{"prompt, the old password", false, fixture_password},
                        Case{"open with its password, then a refresh", true, ""}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = copy_fixture("logins.xlsx", "logins.xlsx");
    ASSERT_EQ(set_up(path), 2u);
    copy_fixture("logins_encrypted.xlsx", "logins.xlsx");
    // A plain source swapped for an encrypted one asks for the password on refresh and turns
    // locked.
    EXPECT_EQ(core_->excel_refresh().error(), not_read(password_required));
    ASSERT_EQ(core_->state_view().lock, LockState::locked);
    if (c.unlock_first) {
      ASSERT_EQ(core_->excel_unlock(SecretString(fixture_password)), 2u);
      ASSERT_EQ(kept_password(), fixture_password);
    }

    copy_fixture("logins.xlsx", "logins.xlsx");
    // A plain file back answers any password given to excel_unlock with its logins, as the
    // "anything at all" case shows.
    const auto read =
        c.unlock_first ? core_->excel_refresh() : core_->excel_unlock(SecretString(c.password));
    ASSERT_EQ(read, 2u);
    EXPECT_FALSE(excel_view().encrypted);
    EXPECT_FALSE(desktop::Settings::load(settings_path()).excel->encrypted);
    // Plain again means the settings and view flags are cleared and no password is kept. Lock and
    // idle lock do nothing, and start reads the file unasked.
    EXPECT_EQ(kept_password(), std::nullopt);
    core_->lock();
    EXPECT_EQ(core_->state_view().lock, LockState::unlocked) << "a plain workbook stays open";
    EXPECT_FALSE(core_->lock_if_idle(time_.now + 100'000));
    restart();
    EXPECT_EQ(core_->state_view().lock, LockState::unlocked) << "read at start without asking";
    EXPECT_EQ(listed(), "Bank|Mail");

    // And encrypted once more: the flag follows again, and the prompt comes back.
    copy_fixture("logins_encrypted.xlsx", "logins.xlsx");
    // Encrypted once more, the flag is set again on disk, and a restart comes up locked.
    EXPECT_EQ(core_->excel_refresh().error(), not_read(password_required));
    EXPECT_TRUE(excel_view().encrypted);
    EXPECT_TRUE(desktop::Settings::load(settings_path()).excel->encrypted);
    restart();
    EXPECT_EQ(core_->state_view().lock, LockState::locked);
    ASSERT_TRUE(core_->reset_mode().has_value());
  }
}

TEST_F(SpreadsheetTest, AnEncryptedWorkbookAcceptedWithItsPasswordLocksLikeAVault) {
  ASSERT_EQ(set_up(copy_fixture("logins_encrypted.xlsx", "locked.xlsx"), fixture_password), 2u);
  EXPECT_TRUE(desktop::Settings::load(settings_path()).excel->encrypted);
  EXPECT_EQ(kept_password(), fixture_password);
  // With the first preference at 1, lock_if_idle refuses at 59 past the last activity and locks at
  // 60. Locking drops the kept password, and an encrypted source is not read at start.
  ASSERT_TRUE(core_->set_preferences(1, std::nullopt, std::nullopt, std::nullopt).has_value());

  EXPECT_FALSE(core_->lock_if_idle(last_activity(*core_) + 59));
  EXPECT_TRUE(core_->lock_if_idle(last_activity(*core_) + 60));
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  EXPECT_EQ(kept_password(), std::nullopt);

  // An encrypted source is not read at start.
  restart();
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  EXPECT_EQ(excel_view().error, std::nullopt);
}

TEST_F(SpreadsheetTest, UnlockAndRefreshNeedASavedSource) {
  // With no saved source, both calls answer no_source before touching any file.
  EXPECT_EQ(core_->excel_unlock(SecretString("pw")).error(), no_source);
  EXPECT_EQ(core_->excel_refresh().error(), no_source);
}

TEST_F(SpreadsheetTest, AcceptAfterAnOpenWorkbookStartsWithoutANote) {
  ASSERT_EQ(set_up(write_logins()), 2u);
  ASSERT_EQ(core_->excel_refresh(), 2u);
  ASSERT_EQ(excel_view().refresh_note, unchanged_note);
  // Accepting closes what was open before it loads, so there is nothing to compare with.
  ASSERT_EQ(set_up(write_logins("other.xlsx")), 2u);
  EXPECT_EQ(excel_view().refresh_note, std::nullopt);
  EXPECT_EQ(excel_view().file_name, "other.xlsx");
  EXPECT_THAT(open_ids(), ElementsAre("s3r2", "s3r3"));
}

}  // namespace
}  // namespace ashvelins::testing
