// Spreadsheet mode against real workbooks that the user changes on disk between two reads:
// each workbook, written by openpyxl, xlsxwriter or xlwt (or by Excel itself), is accepted
// through the wizard and then edited, extended, re-headed, encrypted, moved away or replaced by
// something that is no workbook. After every read the test looks at what the page would show
// (lock state, count, load error, refresh note), at the ids of the open logins, and at the saved
// source, in memory, in the settings file and after a restart: no failure may lose it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sheet.hpp"
#include "desktop/app/settings.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

// The open password of every encrypted copy in testdata/sheet/changes.
constexpr std::string_view open_password = "Tabellen-Schlüssel 7§ open";

const std::string changed_note =
    "The spreadsheet had changed, and Ashvelins now shows the latest version.";
const std::string unchanged_note = "No changes since the last time.";
// A spreadsheet that could not be read, with the text that says why.
AppError not_read(std::string text) {
  return {AppError::Kind::SpreadsheetNotRead, {}, std::move(text)};
}
const AppError password_required = not_read(
    "This spreadsheet is encrypted with a password. Enter the password you use to open "
    "it in Excel.");
const AppError wrong_password = not_read("That spreadsheet password isn't correct.");

fs::path fixture(const std::string& name) {
  return fs::path(ASHVELINS_TEST_DATA_DIR) / "sheet" / name;
}
fs::path changes(const std::string& name) { return fixture("changes/" + name); }

AppError columns_changed(std::string_view column, std::string_view was, std::string_view now) {
  return {AppError::Kind::MappingNoLongerFits,
          {},
          "The columns in your spreadsheet have changed since you set up Ashvelins (column " +
              std::string(column) + " was \"" + std::string(was) + "\" and is now \"" +
              std::string(now) + "\"). Please check the column matching again."};
}

// A program that saved the login list of testdata/sheet/changes/make_changes.py.
struct Writer {
  std::string name;
  std::string extension;  // "xlsx" or "xls"

  [[nodiscard]] fs::path version(const std::string& version) const {
    return changes(name + "_" + version + "." + extension);
  }
  [[nodiscard]] fs::path encrypted(const std::string& version) const {
    return changes(name + "_" + version + "_encrypted.xlsx");
  }
};

const Writer writers[] = {{"openpyxl", "xlsx"}, {"xlsxwriter", "xlsx"}, {"xlwt", "xls"}};

// Puts `source` at `target` the way a program saving over the file would: a new file renamed
// into place, so the old one is never half written.
void replace_with(const fs::path& target, const fs::path& source) {
  const fs::path next = target.string() + ".saving";
  fs::copy_file(source, next, fs::copy_options::overwrite_existing);
  fs::rename(next, target);
}

// What the page shows of the spreadsheet, and the ids of the open logins.
struct Seen {
  LockState lock = LockState::setup;
  std::uint64_t count = 0;
  bool loaded = false;  // loaded_at and protection present
  std::optional<std::string> error;
  std::optional<std::string> note;
  std::vector<std::string> ids;
};

class SheetChangesTest : public testing::CoreTest {
 protected:
  // The picked workbook lives outside the data directory, as the user's own file does.
  [[nodiscard]] fs::path workbook(const Writer& writer) const {
    return files_ / ("Logins." + writer.extension);
  }

  // The wizard from the picked file to the saved source, with the guessed matching of the sheet
  // "Logins"; the number of logins read.
  Result<std::size_t> accept(const fs::path& path,
                             const std::optional<SecretString>& password = std::nullopt) {
    const auto info = core_->inspect_file(path.string(), password);
    if (!info) return std::unexpected(info.error());
    const auto preview = core_->preview_mapping("Logins", std::nullopt, std::nullopt);
    if (!preview) return std::unexpected(preview.error());
    accepted_ = preview->mapping;
    return core_->excel_accept(preview->mapping);
  }

  [[nodiscard]] Seen seen() const { return seen(*core_); }
  [[nodiscard]] static Seen seen(Core& core) {
    const AppStateView view = core.state_view();
    Seen seen;
    seen.lock = view.lock;
    if (view.excel) {
      seen.count = view.excel->count;
      seen.loaded = view.excel->loaded_at.has_value();
      EXPECT_EQ(view.excel->protection.has_value(), seen.loaded);
      seen.error = view.excel->error;
      seen.note = view.excel->refresh_note;
    }
    with_state(core, [&](const CoreState& state) {
      if (const auto* open = std::get_if<OpenWorkbook>(&state.open)) {
        for (const auto& credential : open->credentials) {
          seen.ids.emplace_back(credential.id.view());
        }
      }
    });
    EXPECT_EQ(seen.ids.size(), seen.count);
    return seen;
  }

  // The ids of a load of the five-row list under `prefix` ("s1", "s2", ...), rows 2 to 6.
  [[nodiscard]] static std::vector<std::string> ids(const std::string& prefix,
                                                    std::size_t rows = 5) {
    std::vector<std::string> made;
    for (std::size_t row = 2; row < rows + 2; ++row) {
      made.push_back(prefix + "r" + std::to_string(row));
    }
    return made;
  }

  // The saved source as the state view and the settings file hold it: the picked path, the
  // accepted matching, spreadsheet mode, onboarded.
  void expect_source_kept(const fs::path& path, bool encrypted) const {
    expect_source_kept(*core_, path, encrypted);
  }
  void expect_source_kept(Core& core, const fs::path& path, bool encrypted) const {
    const AppStateView view = core.state_view();
    EXPECT_EQ(view.mode, Mode::excel);
    ASSERT_TRUE(view.excel.has_value());
    EXPECT_EQ(view.excel->path, path.string());
    EXPECT_EQ(view.excel->sheet, "Logins");
    EXPECT_EQ(view.excel->encrypted, encrypted);
    const Settings on_disk = Settings::load(settings_path());
    EXPECT_TRUE(on_disk.onboarded);
    EXPECT_EQ(on_disk.mode, Mode::excel);
    const ExcelSource expected{path.string(), accepted_, encrypted};
    EXPECT_EQ(on_disk.excel, expected);
  }

  [[nodiscard]] std::string password_of(const std::string& id) const {
    const auto field = core_->entry_field(id, "password");
    return field ? std::string(field->view()) : "error: " + message(field.error());
  }

  testing::TempDir files_;
  mapping::SheetMapping accepted_;
};

// ---- One change between two reads, for every writer ----

// What a refresh after the change gives and leaves.
struct Expectation {
  Result<std::size_t> result;
  LockState lock = LockState::unlocked;
  std::optional<std::string> note;  // after the refresh
  bool error_recorded = false;
  bool source_encrypted = false;
  // What the first load after a restart leaves (an unencrypted source is read at once).
  LockState lock_after_restart = LockState::unlocked;
};

struct Change {
  std::string name;
  // Changes the accepted workbook on disk.
  std::function<void(const fs::path& workbook, const Writer&)> apply;
  std::function<Expectation(const fs::path& workbook, const Writer&)> expect;
};

Expectation loads(std::size_t count, std::string note) {
  return {.result = count, .note = std::move(note)};
}
// A failed read: the note of the refresh before survives it.
Expectation fails(AppError error) {
  return {.result = std::unexpected(std::move(error)),
          .lock = LockState::error,
          .note = unchanged_note,
          .error_recorded = true,
          .lock_after_restart = LockState::error};
}

const std::vector<Change>& changes_table() {
  static const std::vector<Change> table = {
      {"unchanged", [](const fs::path&, const Writer&) {},
       [](const fs::path&, const Writer&) { return loads(5, unchanged_note); }},
      {"saved_again_unchanged",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.version("base"));
       },
       [](const fs::path&, const Writer&) { return loads(5, unchanged_note); }},
      {"cell_edited",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.version("cell_edited"));
       },
       [](const fs::path&, const Writer&) { return loads(5, changed_note); }},
      {"row_added",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.version("row_added"));
       },
       [](const fs::path&, const Writer&) { return loads(6, changed_note); }},
      {"heading_renamed",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.version("heading_renamed"));
       },
       [](const fs::path&, const Writer&) {
         return fails(columns_changed("D", "Password", "Passphrase"));
       }},
      {"heading_moved_down",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.version("heading_moved"));
       },
       [](const fs::path&, const Writer&) {
         return fails(columns_changed("A", "Title", "My logins"));
       }},
      {"encrypted_copy",
       [](const fs::path& file, const Writer& writer) {
         replace_with(file, writer.extension == "xlsx" ? writer.encrypted("base")
                                                       : fixture("rc4cryptoapi_password.xls"));
       },
       [](const fs::path&, const Writer& writer) {
         if (writer.extension == "xls") {
           // Only Excel 2010's agile encryption of .xlsx can be opened.
           return fails(not_read(
               "This spreadsheet is encrypted with Excel 97\u20132003 (.xls) password "
               "encryption, which Ashvelins can't open. Ashvelins supports password-encrypted "
               ".xlsx files made by Excel 2010 or later."));
         }
         // Nothing is open and nothing failed: the page asks for the password.
         return Expectation{.result = std::unexpected(password_required),
                            .lock = LockState::locked,
                            .note = unchanged_note,
                            .source_encrypted = true,
                            .lock_after_restart = LockState::locked};
       }},
      {"moved_away",
       [](const fs::path& file, const Writer&) { fs::rename(file, file.string() + ".moved"); },
       [](const fs::path& file, const Writer&) {
         return fails(not_read("We can't find the spreadsheet at \"" + file.string() +
                               "\". It may have been moved, renamed, or deleted, or the drive "
                               "it's on isn't connected. Choose the file again."));
       }},
      {"replaced_by_directory",
       [](const fs::path& file, const Writer&) {
         fs::remove(file);
         fs::create_directory(file);
       },
       [](const fs::path&, const Writer&) {
         return fails(not_read("This file isn't an Excel workbook (.xlsx or .xls)."));
       }},
      {"replaced_by_60_mb_file",
       [](const fs::path& file, const Writer&) {
         // Sparse: 60 MB long without 60 MB of disk.
         fs::resize_file(file, 60'000'000);
       },
       [](const fs::path&, const Writer&) {
         return fails(not_read("This file is too large for Ashvelins (the limit is 50 MB)."));
       }},
  };
  return table;
}

class SheetChangeTest : public SheetChangesTest,
                        public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {
 protected:
  [[nodiscard]] const Writer& writer() const { return writers[std::get<0>(GetParam())]; }
  [[nodiscard]] const Change& change() const { return changes_table()[std::get<1>(GetParam())]; }
};

TEST_P(SheetChangeTest, RefreshAfterTheChangeKeepsTheSavedSource) {
  const fs::path file = workbook(writer());
  fs::copy_file(writer().version("base"), file);

  ASSERT_EQ(accept(file), Result<std::size_t>(5));
  Seen first = seen();
  EXPECT_EQ(first.lock, LockState::unlocked);
  EXPECT_EQ(first.ids, ids("s1"));
  EXPECT_EQ(first.note, std::nullopt) << "the first load compares with nothing";
  EXPECT_EQ(password_of("s1r2"), "gh-Secret-1");
  EXPECT_EQ(password_of("s1r6"), "  spaced  ") << "passwords are never trimmed";

  ASSERT_EQ(core_->excel_refresh(), Result<std::size_t>(5));
  EXPECT_EQ(seen().ids, ids("s2"));
  EXPECT_EQ(seen().note, unchanged_note);

  change().apply(file, writer());
  const Expectation expected = change().expect(file, writer());
  EXPECT_EQ(core_->excel_refresh(), expected.result);
  const Seen after = seen();
  EXPECT_EQ(after.lock, expected.lock);
  EXPECT_EQ(after.note, expected.note);
  EXPECT_EQ(after.error, expected.error_recorded
                             ? std::optional<std::string>(message(expected.result.error()))
                             : std::nullopt);
  if (expected.result) {
    EXPECT_TRUE(after.loaded);
    EXPECT_EQ(after.ids, ids("s3", *expected.result));
    EXPECT_EQ(password_of("s3r2"), change().name == "cell_edited" ? "gh-Secret-2" : "gh-Secret-1");
  } else {
    EXPECT_FALSE(after.loaded);
    EXPECT_EQ(after.count, 0U);
  }
  EXPECT_EQ(password_of("s2r2"), expected.result ? "error: That login is no longer available."
                                                 : "error: Ashvelins is locked.")
      << "an id from before the refresh finds nothing";
  expect_source_kept(file, expected.source_encrypted);

  // The next start reads the saved source at once (unless it now needs a password), and the
  // source is still there whatever that read gives.
  const auto next_start =
      Core::create(settings_path(), vault_path(), vault::cheapest_kdf_params, time_.source());
  const Seen restarted = seen(*next_start);
  EXPECT_EQ(restarted.lock, expected.lock_after_restart);
  if (expected.result) {
    EXPECT_EQ(restarted.ids, ids("s1", *expected.result));
  }
  if (expected.error_recorded) {
    EXPECT_EQ(restarted.error, message(expected.result.error()));
  }
  expect_source_kept(*next_start, file, expected.source_encrypted);

  // Putting the file right opens the logins again.
  std::error_code ignored;
  fs::remove_all(file, ignored);
  if (expected.source_encrypted) {
    fs::copy_file(writer().encrypted("base"), file);
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(std::unexpected(password_required)));
    EXPECT_EQ(core_->excel_unlock(SecretString(open_password)), Result<std::size_t>(5));
  } else {
    fs::copy_file(writer().version("base"), file);
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(5));
  }
  const Seen mended = seen();
  EXPECT_EQ(mended.lock, LockState::unlocked);
  EXPECT_EQ(mended.error, std::nullopt);
  EXPECT_EQ(mended.count, 5U);
  if (!expected.result) {
    EXPECT_EQ(mended.note, std::nullopt)
        << "nothing was open to compare with: the note from before the failure is stale";
  }
  expect_source_kept(file, expected.source_encrypted);
}

INSTANTIATE_TEST_SUITE_P(Writers, SheetChangeTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(writers)),
                                            ::testing::Range<std::size_t>(0,
                                                                          changes_table().size())),
                         [](const ::testing::TestParamInfo<SheetChangeTest::ParamType>& tested) {
                           return writers[std::get<0>(tested.param)].name + "_" +
                                  changes_table()[std::get<1>(tested.param)].name;
                         });

// ---- An encrypted workbook's password through a whole session ----

TEST_F(SheetChangesTest, EncryptedCopyAsksOnceThenRefreshesWithTheKeptPassword) {
  for (const Writer& writer : {writers[0], writers[1]}) {
    SCOPED_TRACE(writer.name);
    testing::TempDir files;
    const fs::path file = files / "Logins.xlsx";
    fs::copy_file(writer.version("base"), file);
    restart();
    ASSERT_EQ(accept(file), Result<std::size_t>(5));

    // The user encrypts the workbook in Excel: the refresh asks for its password.
    replace_with(file, writer.encrypted("base"));
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(std::unexpected(password_required)));
    EXPECT_EQ(seen().lock, LockState::locked);
    expect_source_kept(file, true);

    // A wrong password changes nothing.
    EXPECT_EQ(core_->excel_unlock(SecretString("Tabellen-Schlüssel 7§ opeN")),
              Result<std::size_t>(std::unexpected(wrong_password)));
    EXPECT_EQ(seen().lock, LockState::locked);
    EXPECT_EQ(seen().error, std::nullopt);

    // The right one opens it; no note, since nothing was open to compare with.
    EXPECT_EQ(core_->excel_unlock(SecretString(open_password)), Result<std::size_t>(5));
    Seen unlocked = seen();
    EXPECT_EQ(unlocked.lock, LockState::unlocked);
    EXPECT_EQ(unlocked.ids, ids("s2")) << "only a load that opens the logins counts";
    EXPECT_EQ(unlocked.note, std::nullopt);

    // Later refreshes reuse the kept password, also for the edited and encrypted-again file.
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(5));
    EXPECT_EQ(seen().note, unchanged_note);
    replace_with(file, writer.encrypted("cell_edited"));
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(5));
    EXPECT_EQ(seen().note, changed_note);
    EXPECT_EQ(password_of("s4r2"), "gh-Secret-2");

    // Locking drops the password: a refresh asks again and touches nothing.
    core_->lock();
    EXPECT_EQ(seen().lock, LockState::locked);
    EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(std::unexpected(password_required)));
    const Seen locked = seen();
    EXPECT_EQ(locked.lock, LockState::locked);
    EXPECT_EQ(locked.error, std::nullopt);
    EXPECT_EQ(locked.note, changed_note);
    expect_source_kept(file, true);

    // The user takes the encryption off again: the password given is not kept for it.
    replace_with(file, writer.version("base"));
    EXPECT_EQ(core_->excel_unlock(SecretString(open_password)), Result<std::size_t>(5));
    EXPECT_EQ(seen().note, std::nullopt) << "no note from before the lock";
    with_state(*core_, [](const CoreState& state) {
      const auto* open = std::get_if<OpenWorkbook>(&state.open);
      ASSERT_NE(open, nullptr);
      EXPECT_FALSE(open->encrypted);
      EXPECT_FALSE(open->password.has_value());
    });
  }
}

// The workbook and its encrypted copy as Excel itself wrote them.
TEST_F(SheetChangesTest, ExcelsOwnEncryptedCopyOpensWithItsPassword) {
  const fs::path file = files_ / "example.xlsx";
  fs::copy_file(fixture("example.xlsx"), file);
  ASSERT_TRUE(core_->inspect_file(file.string(), std::nullopt).has_value());
  // Its one row reads "lorem", "ipsum": matched by hand as name and password headings.
  const mapping::SheetMapping page{
      "Sheet1", 0, {{0, "lorem", mapping::Field::title}, {1, "ipsum", mapping::Field::password}}};
  ASSERT_EQ(core_->excel_accept(page), Result<std::size_t>(0));
  EXPECT_EQ(seen().lock, LockState::unlocked);

  replace_with(file, fixture("example_password.xlsx"));
  EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(std::unexpected(password_required)));
  EXPECT_EQ(seen().lock, LockState::locked);
  EXPECT_TRUE(Settings::load(settings_path()).excel->encrypted);
  EXPECT_EQ(core_->excel_unlock(SecretString("Password1234_")), Result<std::size_t>(0));
  EXPECT_EQ(seen().lock, LockState::unlocked);
  EXPECT_EQ(core_->excel_refresh(), Result<std::size_t>(0));
  EXPECT_EQ(seen().note, unchanged_note);
}

}  // namespace
}  // namespace ashvelins::desktop
