/*
 * Checks the settings file and the commands that change it. The file tests write values with
 * to_file_text and write_settings_file, compare the bytes with stored fixtures and read them back
 * with Settings::load; they also cover the file mode, a missing or unreadable file, and setting
 * aside a file that does not parse. The reader tests feed parse_settings texts it must accept and
 * texts it must refuse. The preference tests drive the Core through the CoreTest fixture and read
 * the saved result from the file at settings_path, both when a value is refused and when the write
 * fails.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "desktop/app/settings.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives the expected file text byte for byte, so any change of layout, spacing or member order
// fails the comparison.
std::string fixture(std::string_view name) {
  return testing::read_file(fs::path(ASHVELINS_TEST_DATA_DIR) / "settings" / name);
}

// The path holds a non-ASCII letter and double quotes, so a round trip checks that the writer
// escapes them and the reader decodes them.
Settings spreadsheet_settings() {
  Settings settings;
  settings.onboarded = true;
  settings.mode = Mode::excel;
  settings.excel = ExcelSource{"/home/user/Documents/Passwörter \"2026\".xlsx",
                               mapping::SheetMapping{"Logins",
                                                     2,
                                                     {{0, "Name", mapping::Field::title},
                                                      {1, "Web site", mapping::Field::website},
                                                      {3, "Passwort", mapping::Field::password}}},
                               true};
  settings.idle_lock_minutes = 5;
  settings.clipboard_clear_seconds = 120;
  settings.browser_integration = false;
  settings.browser_step_done = true;
  settings.extensions_seen = {"chrome", "firefox"};
  settings.auto_update_check = false;
  return settings;
}

class SettingsFile : public ::testing::Test {
 protected:
  // A fresh temporary folder per test, so each test starts with no settings file.
  [[nodiscard]] fs::path path() const { return dir_ / "settings.json"; }
  testing::TempDir dir_;
};

// Both values go to the same path, so the second write also checks overwriting an existing file.
TEST_F(SettingsFile, IsWrittenByteForByteInTheFileLayoutAndReadBack) {
  for (const auto& [name, settings] :
       {std::pair{"defaults.json", Settings{}},
        std::pair{"spreadsheet_source.json", spreadsheet_settings()}}) {
    ASSERT_TRUE(write_settings_file(path(), to_file_text(settings)).has_value());
    EXPECT_EQ(testing::read_file(path()), fixture(name)) << name;
    EXPECT_EQ(Settings::load(path()), settings) << name;
  }
}

TEST_F(SettingsFile, IsReadableAndWritableByTheUserOnlyWhateverTheUmask) {
  // With a zero umask the file mode comes only from the writer. The mask is restored before the
  // ASSERT, so a failure cannot leave it at zero for later tests.
  const mode_t old_umask = ::umask(0);
  const auto saved = write_settings_file(path(), to_file_text(spreadsheet_settings()));
  ::umask(old_umask);
  ASSERT_TRUE(saved.has_value());
  struct stat status {};
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  // Masking with 0777 drops the file-type bits; 0600 is read and write for the owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Loading a missing file must not create one: the folder stays empty.
TEST_F(SettingsFile, MissingOrUnreadableFileGivesTheDefaultsAndIsLeftAlone) {
  EXPECT_EQ(Settings::load(path()), Settings{});
  EXPECT_TRUE(dir_.names().empty());

  fs::create_directory(path());  // a directory where the file should be
  EXPECT_EQ(Settings::load(path()), Settings{});
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"settings.json"}));
}

// Each missing member takes its own default, rather than the whole file falling back to the
// defaults.
TEST_F(SettingsFile, MissingMembersTakeTheirDefaultsEachOnItsOwn) {
  testing::write_file(path(), R"({"onboarded": true, "mode": "vault"})");
  Settings expected;
  expected.onboarded = true;
  expected.mode = Mode::vault;
  EXPECT_EQ(Settings::load(path()), expected);
}

TEST(SettingsReader, AcceptsWhatTheFormAllows) {
  struct Case {
    const char* text;
    // Captureless lambdas convert to this function pointer, and each expected value is built only
    // when its case runs.
    Settings (*expected)();
  };
  // 4294967295 is the largest 32-bit value and is accepted, while 4294967296 is refused below.
  // Delays off their lists parse but are reset to the defaults, while a wrong type refuses the
  // whole text.
  const Case cases[] = {
      {" \n\t{}\r\n ", [] { return Settings{}; }},
      {R"({"excel": null, "mode": "none"})", [] { return Settings{}; }},
      {R"({"version": 4294967295})",
       [] {
         Settings s;
         s.version = 4294967295u;
         return s;
       }},
      {R"({"version": 0, "idle_lock_minutes": 240, "clipboard_clear_seconds": 15})",
       [] {
         Settings s;
         s.version = 0;
         s.idle_lock_minutes = 240;
         s.clipboard_clear_seconds = 15;
         return s;
       }},
      // Delays off their lists fall back to the defaults.
      {R"({"idle_lock_minutes": 7, "clipboard_clear_seconds": 0})", [] { return Settings{}; }},
      // Unknown members are skipped, at the top and inside the spreadsheet source.
      {R"({"future": {"x": [1, {"y": null}]}, "mode": "vault",
           "excel": {"path": "a.xlsx", "kept": 1, "encrypted": false,
                     "mapping": {"sheet": "S", "header_row": 0, "columns": []}}})",
       [] {
         Settings s;
         s.mode = Mode::vault;
         s.excel = ExcelSource{"a.xlsx", mapping::SheetMapping{"S", 0, {}}, false};
         return s;
       }},
      {R"({"extensions_seen": ["firefox", "chrome", "firefox"]})",
       [] {
         Settings s;
         s.extensions_seen = {"firefox", "chrome", "firefox"};
         return s;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_settings(c.text), c.expected()) << c.text;
  }
}

TEST(SettingsReader, RefusesAnythingOffTheForm) {
  const std::string mapping = R"({"sheet": "S", "header_row": 0, "columns": []})";
  // Explicit lengths of 20 and 18 keep the embedded NUL in the string. Unknown members are refused
  // inside the mapping, though they are skipped at the top and in the spreadsheet source.
  const std::string cases[] = {
      "",
      "[]",
      "null",
      R"({"onboarded": true)",
      R"({"onboarded": true} x)",
      R"({"onboarded": true}{})",
      std::string("{}\0{\"mode\": \"vault\"}", 20),
      std::string("{\"mode\": \"vault\"}\0", 18),
      "\xEF\xBB\xBF{}",
      R"({"onboarded": true, "onboarded": true})",
      R"({"mode": "cloud"})",
      R"({"mode": "Vault"})",
      R"({"mode": null})",
      R"({"onboarded": null})",
      R"({"onboarded": 1})",
      R"({"idle_lock_minutes": "15"})",
      R"({"idle_lock_minutes": 4294967296})",
      R"({"idle_lock_minutes": 18446744073709551616})",
      R"({"version": -1})",
      R"({"clipboard_clear_seconds": 30.0})",
      R"({"clipboard_clear_seconds": 3e1})",
      R"({"extensions_seen": ["chrome", 1]})",
      R"({"extensions_seen": "chrome"})",
      R"({"excel": []})",
      R"({"excel": {"path": "a", "mapping": )" + mapping + "}}",
      R"({"excel": {"path": "a", "encrypted": false}})",
      R"({"excel": {"mapping": )" + mapping + R"(, "encrypted": false}})",
      R"({"excel": {"path": 1, "mapping": )" + mapping + R"(, "encrypted": false}})",
      R"({"excel": {"path": "a", "mapping": )" + mapping + R"(, "encrypted": "no"}})",
      R"({"excel": {"path": "a", "path": "b", "mapping": )" + mapping + R"(, "encrypted": false}})",
      R"({"excel": {"path": "a", "encrypted": false, "mapping": {"sheet": "S", "header_row": 0,
          "columns": [{"column": 0, "header": "N", "field": "title", "field": "notes"}]}}})",
      R"({"excel": {"path": "a", "encrypted": false, "mapping": {"sheet": "S", "header_row": 0,
          "columns": [], "extra": 1}}})",
      R"({"excel": {"path": "a", "encrypted": false, "mapping": {"sheet": "S", "header_row": 0,
          "columns": [{"column": 0, "header": "N", "field": "secret"}]}}})",
  };
  // Any refused text gives nullopt, not a partial Settings.
  for (const std::string& text : cases) {
    EXPECT_EQ(parse_settings(text), std::nullopt) << text;
  }
}

// The unparseable file replaces the older set-aside copy, and no settings.json is left behind.
TEST_F(SettingsFile, FileThatDoesNotParseIsSetAsideOverAnOlderOneAndDefaultsApply) {
  testing::write_file(dir_ / "settings.json.unreadable", "older");
  testing::write_file(path(), R"({"mode": "cloud"})");
  EXPECT_EQ(Settings::load(path()), Settings{});
  // The renamed file holds the newer bad text, not "older".
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"settings.json.unreadable"}));
  EXPECT_EQ(testing::read_file(dir_ / "settings.json.unreadable"), R"({"mode": "cloud"})");
}

// Load keeps only known members, so the next write leaves out "future" while keeping onboarded.
TEST_F(SettingsFile, UnknownMembersAreDroppedAtTheNextSave) {
  testing::write_file(path(), R"({"future": true, "onboarded": true})");
  const Settings loaded = Settings::load(path());
  ASSERT_TRUE(write_settings_file(path(), to_file_text(loaded)).has_value());
  EXPECT_THAT(testing::read_file(path()), ::testing::Not(HasSubstr("future")));
  EXPECT_TRUE(Settings::load(path()).onboarded);
}

// ---- The settings commands ----

class Preferences : public testing::CoreTest {
 protected:
  // Reloads from disk on every call, so each check sees what was saved, not the Core's memory.
  [[nodiscard]] Settings on_disk() const { return Settings::load(settings_path()); }
};

TEST_F(Preferences, ValuesOnTheirListsAreSaved) {
  ASSERT_TRUE(core_->set_preferences(240, 120, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(on_disk().idle_lock_minutes, 240u);
  EXPECT_EQ(on_disk().clipboard_clear_seconds, 120u);
}

// The idle time 2 is refused before anything is applied: auto_update_check stays true although
// false was passed, the idle time keeps its default of 15, and no file is written.
TEST_F(Preferences, IdleTimeOffTheListChangesNothing) {
  EXPECT_EQ(core_->set_preferences(2, std::nullopt, true, false).error(),
            AppError(AppError::Kind::UnsupportedIdleLock));
  const AppStateView view = core_->state_view();
  EXPECT_EQ(view.idle_lock_minutes, 15u);
  EXPECT_TRUE(view.auto_update_check);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// The idle time 5 is applied in memory before 45 is refused, the clipboard time stays at 30, and
// nothing is written.
TEST_F(Preferences, ClipboardTimeOffTheListKeepsTheIdleTimeInMemoryAndSavesNothing) {
  EXPECT_EQ(core_->set_preferences(5, 45, std::nullopt, std::nullopt).error(),
            AppError(AppError::Kind::UnsupportedClipboardTime));
  EXPECT_EQ(core_->state_view().idle_lock_minutes, 5u);
  EXPECT_EQ(core_->state_view().clipboard_clear_seconds, 30u);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// A nullopt argument keeps the current value, so the second call keeps the auto_update_check false
// saved by the first.
TEST_F(Preferences, AbsentValuesLeaveTheirSettings) {
  ASSERT_TRUE(core_->set_preferences(std::nullopt, std::nullopt, std::nullopt, false).has_value());
  Settings expected;
  expected.auto_update_check = false;
  EXPECT_EQ(on_disk(), expected);
  ASSERT_TRUE(core_->set_preferences(std::nullopt, std::nullopt, false, std::nullopt).has_value());
  expected.browser_integration = false;
  EXPECT_EQ(on_disk(), expected);
}

TEST_F(Preferences, FinishingTheBrowserStepIsSaved) {
  ASSERT_TRUE(core_->finish_browser_step().has_value());
  EXPECT_TRUE(on_disk().browser_step_done);
  // A restart loads a new state from the file, so the check shows the flag was read back from
  // disk.
  restart();
  EXPECT_TRUE(core_->state_view().browser_step_done);
}

TEST_F(Preferences, FailedWriteAnswersTheMessageAndKeepsTheChangeInMemory) {
  // A regular file where the settings folder should be makes the write fail with ENOTDIR.
  testing::write_file(dir_ / "blocker", "a file where the settings directory should be");
  core_ = Core::create(dir_ / "blocker" / "settings.json", vault_path(), vault::cheapest_kdf_params,
                       time_.source());
  const auto saved = core_->set_preferences(60, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  // The error carries the message of the OS error beside its kind.
  EXPECT_EQ(saved.error(), AppError(AppError::Kind::SettingsNotSaved, {},
                                    message(IoError{IoError::Kind::Os, ENOTDIR})));
  EXPECT_EQ(core_->state_view().idle_lock_minutes, 60u);
}

}  // namespace
}  // namespace ashvelins::desktop
