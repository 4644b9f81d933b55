// The command table through invoke_handler: each name reaches its operation, where it runs,
// how arguments are read and refused, and what the commands that do more than forward answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/sheet.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "desktop/app/entries.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/commands_internal.hpp"
#include "desktop_test_support/command_doubles.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/workbook_files.hpp"

namespace ashvelins::testing {
namespace {

using desktop::commands::command_names;
using desktop::commands::invoke_handler;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Wraps the text in double quotes and escapes nothing, so it can only build the expected JSON
// answer for texts that hold no quote, backslash or control character.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds the dispatcher's outside world from recording doubles, so each test can check what a
// command touched: clipboard writes, opened addresses, dialogs shown, browser and updater calls,
// and sleeps that end only when the test advances the gate.
class CommandsTest : public CoreTest {
 protected:
  // Built again for every dispatch, but each field shares the fixture's doubles through
  // shared_ptr, so what one command records stays visible to the next command and to the test.
  // Emitted events are dropped, and spawned work is held in tasks_ until run_all.
  [[nodiscard]] desktop::commands::Outside outside() {
    return desktop::commands::Outside{
        .core = core_,
        .spawn = tasks_.spawner(),
        .emit = [](std::string_view, std::string_view) {},
        .clipboard = clipboard_,
        .opener = opener_,
        .dialogs = dialogs_,
        .browsers = browsers_,
        .updater = updater_,
        .sleep = gate_->function(),
    };
  }

  // Hands the call to the dispatcher without running any spawned task.
  std::shared_ptr<Answered> dispatch(std::string_view command, std::string_view args,
                                     bool* handled = nullptr) {
    // Shared with the RecordingAnswer, so a task that runs after invoke_handler has returned can
    // still fill in the result the caller holds.
    auto answered = std::make_shared<Answered>();
    // The request carries the name, the arguments as a SecretString, and the answer sink. The
    // return value says whether the name is in the table at all.
    const bool was_handled = invoke_handler(
        outside(),
        {std::string(command), SecretString(args), std::make_unique<RecordingAnswer>(answered)});
    // handled is optional so tests that don't care about it can leave it out.
    if (handled != nullptr) *handled = was_handled;
    // May still be unanswered here; the table test relies on this to tell quick commands from task
    // commands by the answer count.
    return answered;
  }

  // One call answered, spawned tasks run.
  Answered call(std::string_view command, std::string_view args = "{}") {
    // Starts false so a dispatcher that never writes the flag fails the check below.
    bool handled = false;
    // Any unknown name fails here; the command name is streamed into each failure message so a
    // loop over many commands shows which one broke.
    auto answered = dispatch(command, args, &handled);
    EXPECT_TRUE(handled) << command;
    // Runs every held task, so task commands have answered by the time the count is checked.
    tasks_.run_all();
    // Exactly one answer: a command that answers twice or never fails here, even when its text is
    // correct.
    EXPECT_EQ(answered->answers, 1) << command;
    return *answered;
  }
  // Returns the answer text only after checking it was a success; the text is streamed into the
  // failure message so an unexpected error is visible.
  std::string ok(std::string_view command, std::string_view args = "{}") {
    const Answered answered = call(command, args);
    EXPECT_TRUE(answered.ok) << command << ": " << answered.text;
    return answered.text;
  }
  // The mirror of ok: expects a refusal and returns its message for exact comparison.
  std::string error(std::string_view command, std::string_view args = "{}") {
    const Answered answered = call(command, args);
    EXPECT_FALSE(answered.ok) << command << " answered " << answered.text;
    return answered.text;
  }

  // A snapshot of the core's state, read after commands to check what they changed.
  [[nodiscard]] desktop::AppStateView view() const { return core_->state_view(); }

  // Holds spawned tasks instead of running them; size() counts the ones still waiting, which is
  // how the tests see whether a command answered inline or through a task.
  HeldTasks tasks_;
  std::shared_ptr<RecordingClipboard> clipboard_ = std::make_shared<RecordingClipboard>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<RecordingBrowsers> browsers_ = std::make_shared<RecordingBrowsers>();
  std::shared_ptr<RecordingUpdater> updater_ = std::make_shared<RecordingUpdater>();
  // Stands in for the clipboard job's sleep: a sleeper blocks until the test advances the gate
  // past its delay.
  std::shared_ptr<GatedSleep> gate_ = std::make_shared<GatedSleep>();
};

// ---- The table ----

TEST_F(CommandsTest, FortyNamesTheFirstTwentyTwoQuickTheRestTasks) {
  // Forty names, split by position: the first 22 answer inline, the remaining 18 each spawn one
  // task.
  ASSERT_EQ(command_names().size(), 40u);
  // Walks by index because the quick-or-task split depends on position in the table, not on the
  // name.
  for (std::size_t index = 0; index < command_names().size(); ++index) {
    const std::string_view name = command_names()[index];
    SCOPED_TRACE(name);
    bool handled = false;
    // Arguments that every command refuses keep the operations themselves out of this test.
    auto answered = dispatch(name, "[]", &handled);
    // Every listed name must be handled, even with arguments the command refuses.
    EXPECT_TRUE(handled);
    // Quick commands answer inside invoke_handler and leave nothing queued.
    if (index < 22) {
      EXPECT_EQ(answered->answers, 1) << "answered inside the call";
      EXPECT_EQ(tasks_.size(), 0u);
    } else {
      // A task command must not answer before its task runs, and it queues exactly one task.
      EXPECT_EQ(answered->answers, 0) << "not answered before its task runs";
      EXPECT_EQ(tasks_.size(), 1u);
      tasks_.run_all();
      EXPECT_EQ(answered->answers, 1);
    }
    // "[]" is valid JSON but not an object, so each command stops at argument reading with a
    // message that names it.
    EXPECT_FALSE(answered->ok);
    EXPECT_EQ(answered->text,
              "The command " + std::string(name) + " needs its arguments as one JSON object.");
  }
}

// The destination lands on the vault file only once its ".." is collapsed, and the directory x
// doesn't exist. The command must refuse without creating x and without touching the vault's
// bytes.
TEST_F(CommandsTest, BackupVaultRefusesAPathThatLeadsBackToTheVaultFile) {
  create_vault();
  // Snapshot of the vault's bytes, compared afterwards to prove the refused backup left the vault
  // untouched.
  const std::string vault_bytes = read_file(vault_path());
  const std::filesystem::path destination = dir_ / "x" / ".." / "vault.ashvelins";
  EXPECT_EQ(error("backup_vault", R"({"path":")" + destination.string() + R"("})"),
            "Choose a different place for the backup.");
  // Refusal must come before any directory is created for the backup.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
  EXPECT_EQ(read_file(vault_path()), vault_bytes);
}

// The table compares names exactly: case, a trailing space, the empty name and a trailing NUL all
// miss.
TEST_F(CommandsTest, NamesMatchByteForByte) {
  using namespace std::literals;
  // The sv literal keeps the NUL, giving a five-byte name; comparing it as a C string would match
  // lock.
  for (const std::string_view name : {"Lock"sv, "GET_STATE"sv, "get_state "sv, ""sv, "lock\0"sv}) {
    SCOPED_TRACE(name);
    bool handled = true;
    auto answered = dispatch(name, "{}", &handled);
    EXPECT_FALSE(handled);
    // The call is left to the shell: the dispatcher neither answers it nor queues a task.
    EXPECT_EQ(answered->answers, 0) << "an unhandled call is left to the shell";
    EXPECT_EQ(tasks_.size(), 0u);
  }
  // Still setup, so no command ran, in particular not lock.
  EXPECT_EQ(view().lock, desktop::LockState::setup);
}

// One session that sends each command once, comparing answers with direct Core calls where there
// is one, so each name is shown to reach its own operation.
TEST_F(CommandsTest, EachNameReachesItsOperation) {
  create_vault();
  const std::string id =
      add("Mail", {"ftp://mail.example.com", "mail.example.com/inbox"}, "me", "pw-1", "a note");
  const std::string id_json = R"({"id":")" + id + R"("})";

  // Moves the clock so the activity mark below can be told from the one taken at setup.
  time_.now += 100;
  EXPECT_EQ(ok("activity"), "null");
  EXPECT_EQ(last_activity(*core_), time_.now.load());
  EXPECT_EQ(ok("get_state"), state_json());
  // Equal to the core's own listing for the same query, so the command passes the query on
  // unchanged, capital letters and all.
  EXPECT_EQ(ok("list_entries", R"({"query":"MAIL"})"),
            desktop::to_json(*list_entries(*core_, "MAIL")).value().view());
  // The notice is set directly on the state so dismiss_notice has something to clear.
  with_state(*core_, [](desktop::CoreState& state) { state.notice = "A notice."; });
  EXPECT_EQ(ok("dismiss_notice"), "null");
  EXPECT_EQ(view().notice, std::nullopt);
  EXPECT_EQ(ok("get_entry", id_json), desktop::to_json(*core_->get_entry(id)).value().view());
  EXPECT_EQ(ok("reveal_password", id_json), quoted("pw-1"));
  // The answer is the clipboard clear delay in seconds, 30 under the default preferences.
  EXPECT_EQ(ok("copy_field", R"({"id":")" + id + R"(","field":"username"})"), "30");
  EXPECT_EQ(clipboard_->text(), "me");
  EXPECT_EQ(ok("copy_generated", R"({"password":"fresh-1"})"), "30");
  EXPECT_EQ(clipboard_->text(), "fresh-1");
  EXPECT_EQ(ok("open_website", id_json), "null");
  EXPECT_THAT(opener_->opened(), ElementsAre("https://mail.example.com/inbox"));
  // The default password kind gives 20 characters, none of them a quote.
  EXPECT_THAT(ok("generate_password", R"({"kind":"password"})"), MatchesRegex("\"[^\"]{20}\""));
  EXPECT_EQ(ok("password_strength", R"({"password":""})"),
            R"({"score":null,"label":"","hint":"Use at least 10 characters."})");
  EXPECT_EQ(ok("set_preferences", R"({"updates":false})"), "null");
  EXPECT_FALSE(view().auto_update_check);
  EXPECT_EQ(ok("finish_browser_step"), "null");
  EXPECT_TRUE(view().browser_step_done);
  // An empty pending value is enough for cancel_pending to clear.
  with_state(*core_, [](desktop::CoreState& state) { state.pending.emplace(); });
  EXPECT_EQ(ok("cancel_pending"), "null");
  EXPECT_FALSE(
      with_state(*core_, [](desktop::CoreState& state) { return state.pending.has_value(); }));
  EXPECT_EQ(ok("browser_apps"), R"([{"id":"chrome"}])");
  EXPECT_EQ(ok("browser_status"), R"([{"browser":"chrome","installed":false}])");
  EXPECT_EQ(ok("browser_install"), R"([{"browser":"chrome","installed":true}])");
  EXPECT_EQ(ok("browser_remove"), R"([{"browser":"chrome","installed":false}])");
  EXPECT_EQ(ok("browser_open_store", R"({"browser":"chrome"})"), "null");
  // Read in order: browser_apps, browser_status, browser_install, then browser_remove, which asks
  // for the status after removing. Filling is then off, so browser_open_store installs the
  // manifests before it opens the store page.
  EXPECT_THAT(browsers_->calls,
              ElementsAre("list_browser_apps", "status", "install_manifests", "remove_manifests",
                          "status", "install_manifests", "open_store_page chrome"));

  const auto backup = dir_ / "backup.ashvelins";
  EXPECT_EQ(ok("backup_vault", R"({"path":")" + backup.string() + R"("})"), "null");
  EXPECT_TRUE(std::filesystem::exists(backup));
  EXPECT_EQ(ok("delete_entry", id_json), "null");
  EXPECT_EQ(listed(), "");
  // A null id makes save_entry add a new login and answer its new id as a quoted 36-character
  // text.
  const std::string saved = ok(
      "save_entry",
      R"({"entry":{"id":null,"title":"Bank","websites":[],"username":"b","password":"p","notes":""}})");
  EXPECT_THAT(saved, MatchesRegex("\"[0-9a-f-]{36}\""));
  EXPECT_EQ(listed(), "Bank");
  EXPECT_EQ(ok("change_master_password",
               R"({"current":"correct horse battery staple","newPassword":"a new master 42"})"),
            "null");
  EXPECT_EQ(ok("lock"), "null");
  EXPECT_EQ(view().lock, desktop::LockState::locked);
  // The expected text is what a fresh Core on the same files reports for the old password, so the
  // command passes the core's error on unchanged.
  EXPECT_EQ(error("vault_unlock", R"({"password":"correct horse battery staple"})"),
            message(desktop::Core::create(settings_path(), vault_path(), vault::cheapest_kdf_params,
                                          time_.source())
                        ->vault_unlock(SecretString(master_password))
                        .error()));
  EXPECT_EQ(ok("vault_unlock", R"({"password":"a new master 42"})"), "null");
  EXPECT_EQ(view().lock, desktop::LockState::unlocked);
  // The backup was written under the old master password, so restoring it takes that password and
  // brings back the deleted Mail login.
  const std::string kept =
      ok("restore_vault",
         R"({"path":")" + backup.string() + R"(","password":"correct horse battery staple"})");
  EXPECT_THAT(kept, MatchesRegex("\".+\""));
  EXPECT_EQ(listed(), "Mail");

  // Scripted answers are used in order: a path for pick_file, then a cancel for the save dialog,
  // which answers null.
  dialogs_->add_answers({std::filesystem::path("/tmp/logins.xlsx"), std::nullopt});
  EXPECT_EQ(ok("pick_file", R"({"purpose":"excel"})"), quoted("/tmp/logins.xlsx"));
  EXPECT_EQ(ok("pick_backup_destination"), "null");
  ASSERT_EQ(dialogs_->shown().size(), 2u);
  EXPECT_EQ(dialogs_->shown()[1].kind, "save");
  // The updater double reports a version, which check_for_update answers as a quoted text. The
  // install then fails and its message is passed through.
  updater_->found = std::optional<std::string>("0.2.0");
  EXPECT_EQ(ok("check_for_update"), quoted("0.2.0"));
  EXPECT_EQ(error("install_update"), "The update couldn't be downloaded.");
  EXPECT_THAT(updater_->calls, ElementsAre("check_for_update", "install_update"));

  EXPECT_EQ(ok("lock"), "null");
  // With a vault present, setting it aside answers a non-empty text and leaves no vault, so
  // vault_create can make a new one.
  EXPECT_THAT(ok("vault_set_aside"), MatchesRegex("\".+\""));
  EXPECT_FALSE(view().vault_exists);
  EXPECT_EQ(ok("vault_create", R"({"password":"another master 7"})"), "null");
  EXPECT_EQ(view().lock, desktop::LockState::unlocked);
  EXPECT_EQ(ok("reset_mode"), "null");
  EXPECT_EQ(view().mode, desktop::Mode::none);
}

// ---- Reading arguments ----

struct ArgumentCase {
  // Name of the command under test.
  std::string_view command;
  // Raw JSON argument text, sent as it stands.
  std::string_view args;
  // The exact message the command must answer.
  std::string_view error;
};

TEST_F(CommandsTest, ArgumentErrorsNameTheCommandAndTheKey) {
  // In the second save_entry case with a lone surrogate, entry also lacks websites, username and
  // password, yet the Unicode refusal is answered, so texts are checked before the entry's shape.
  const ArgumentCase cases[] = {
      {"copy_field", R"({"id":"x"})", "The command copy_field is missing the argument field."},
      {"get_entry", R"({"id":7})",
       "Invalid argument id of the command get_entry: expected a text, got a number."},
      {"get_entry", R"({"id":null})",
       "Invalid argument id of the command get_entry: expected a text, got null."},
      {"set_preferences", R"({"idle":-1})",
       "Invalid argument idle of the command set_preferences: expected a whole number from 0 to "
       "4294967295, got -1."},
      {"set_preferences", R"({"clipboard":1.5})",
       "Invalid argument clipboard of the command set_preferences: expected a whole number from "
       "0 to 4294967295, got 1.5."},
      {"set_preferences", R"({"clipboard":3e1})",
       "Invalid argument clipboard of the command set_preferences: expected a whole number from "
       "0 to 4294967295, got 3e1."},
      {"set_preferences", R"({"idle":4294967296})",
       "Invalid argument idle of the command set_preferences: expected a whole number from 0 to "
       "4294967295, got 4294967296."},
      {"set_preferences", R"({"updates":"yes"})",
       "Invalid argument updates of the command set_preferences: expected true or false, got a "
       "text."},
      {"import_commit", R"({"indexes":[1,-2]})",
       "Invalid argument indexes of the command import_commit: expected a whole number from 0 to "
       "18446744073709551615, got -2."},
      {"import_commit", R"({"indexes":{}})",
       "Invalid argument indexes of the command import_commit: expected a list of whole numbers, "
       "got an object."},
      {"save_entry", R"({"entry":{"title":"t","websites":[],"username":"","password":""}})",
       "Invalid argument entry of the command save_entry: the member notes is missing."},
      {"save_entry",
       R"({"entry":{"title":"t","title":"u","websites":[],"username":"","password":"","notes":""}})",
       "Invalid argument entry of the command save_entry: the member title is given twice."},
      {"save_entry",
       R"({"entry":{"title":"t","websites":[1],"username":"","password":"","notes":""}})",
       "Invalid argument entry of the command save_entry: the member websites is not a list of "
       "texts."},
      {"generate_password", R"({"kind":"Password"})",
       "Invalid argument kind of the command generate_password: expected \"password\" or "
       "\"passcode\"."},
      {"generate_password", R"({"kind":"passcode","passcode":[]})",
       "Invalid argument passcode of the command generate_password: expected an options object."},
      // Valid JSON, but no text: named like every other broken argument, never echoed.
      {"vault_unlock", R"({"password":"\ud800"})",
       "Invalid argument password of the command vault_unlock: expected a text in Unicode, got "
       "half of a surrogate pair."},
      {"save_entry", R"({"entry":{"title":"t","notes":"a\udc00b"},"x":1})",
       "Invalid argument entry of the command save_entry: expected a text in Unicode, got half "
       "of a surrogate pair."},
      {"vault_unlock", R"({"password":"\ud800\u0041"})",
       "Invalid argument password of the command vault_unlock: expected a text in Unicode, got "
       "half of a surrogate pair."},
      {"vault_unlock", R"({"password":"\ud80"})",
       "The command vault_unlock needs its arguments as one JSON object."},
      {"lock", R"({"a":1)", "The command lock needs its arguments as one JSON object."},
      {"lock", R"({} {})", "The command lock needs its arguments as one JSON object."},
      {"preview_mapping", R"({"headerRow":2})",
       "The command preview_mapping is missing the argument sheet."},
      {"preview_mapping", R"({"sheet":"S","headerRow":"2"})",
       "Invalid argument headerRow of the command preview_mapping: expected a whole number, got "
       "a text."},
      {"inspect_file", R"({"path":"/x","password":false})",
       "Invalid argument password of the command inspect_file: expected a text, got a boolean."},
  };
  // The arguments are traced, not the command, because one command appears in several cases.
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error(c.command, c.args), c.error);
  }
}

// An error inside an options record is named after the argument that holds it, password or
// passcode.
TEST_F(CommandsTest, GeneratorOptionErrorsNameTheOptionsArgument) {
  EXPECT_THAT(error("generate_password", R"({"kind":"password","password":{"length":"x"}})"),
              HasSubstr("Invalid argument password of the command generate_password: "));
  EXPECT_THAT(error("generate_password", R"({"kind":"passcode","passcode":{"words":-3}})"),
              HasSubstr("Invalid argument passcode of the command generate_password: "));
  // Both records are read whatever the kind.
  EXPECT_THAT(error("generate_password", R"({"kind":"passcode","password":{"symbols":null}})"),
              HasSubstr("Invalid argument password of the command generate_password: "));
}

TEST_F(CommandsTest, TextsAreDecodedWithTheirEscapes) {
  EXPECT_EQ(ok("copy_generated", R"({"password":"\u00e9\ud83d\ude00\n\"\\\/x"})"), "30");
  EXPECT_EQ(clipboard_->text(), "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/x");
  // Members no argument reads are ignored; of a name given twice the last counts.
  EXPECT_EQ(ok("copy_generated", R"({"other":[{"deep":[1,2]}],"password":"a","password":"b"})"),
            "30");
  // The second of the two password members was copied.
  EXPECT_EQ(clipboard_->text(), "b");
}

// A null argument counts as missing: idle stays at its earlier value, 15, and browser integration
// stays on, while clipboard takes 60.
TEST_F(CommandsTest, OptionalArgumentsMayBeMissingOrNull) {
  EXPECT_EQ(ok("set_preferences", R"({"idle":null,"clipboard":60,"browser":null})"), "null");
  EXPECT_EQ(view().idle_lock_minutes, 15u);
  EXPECT_EQ(view().clipboard_clear_seconds, 60u);
  // Omitted preferences keep their values; the clipboard delay set above survives.
  EXPECT_EQ(ok("set_preferences", R"({"updates":false})"), "null");
  EXPECT_FALSE(view().auto_update_check);
  EXPECT_EQ(view().clipboard_clear_seconds, 60u);
  EXPECT_TRUE(view().browser_integration);
  // Seven minutes passes argument reading but the core refuses it, and the command answers the
  // core's message unchanged.
  EXPECT_EQ(error("set_preferences", R"({"idle":7})"),
            message(core_->set_preferences(7, std::nullopt, std::nullopt, std::nullopt).error()));
}

// The entry may also come as a list in the order id, title, websites, username, password, notes.
TEST_F(CommandsTest, SaveEntryReadsTheListFormToo) {
  create_vault();
  EXPECT_THAT(ok("save_entry", R"({"entry":[null,"Listed",["a.example"],"u","p","n"]})"),
              MatchesRegex("\"[0-9a-f-]{36}\""));
  EXPECT_EQ(listed(), "Listed");
}

// Both tasks are queued before either runs, then two threads drain the queue at once; each answer
// must carry its own new id and both logins must be saved.
TEST_F(CommandsTest, TwoTasksSentTogetherAreEachAnsweredWithTheirOwnResult) {
  create_vault();
  auto first =
      dispatch("save_entry",
               R"({"entry":{"title":"One","websites":[],"username":"","password":"","notes":""}})");
  auto second =
      dispatch("save_entry",
               R"({"entry":{"title":"Two","websites":[],"username":"","password":"","notes":""}})");
  std::thread a([this] { tasks_.run_all(); });
  std::thread b([this] { tasks_.run_all(); });
  a.join();
  b.join();
  ASSERT_TRUE(first->ok && second->ok);
  EXPECT_NE(first->text, second->text);
  EXPECT_EQ(listed(), "One|Two");
}

// The readers give UTF-8 only; should one let a file's bytes into a login, every answer that
// would carry them is refused and the application goes on.
TEST_F(CommandsTest, LoginTextsThatAreNotUnicodeAreRefusedWhereTheyWouldBeShown) {
  // The logins are placed in the state directly, skipping the readers, so invalid bytes reach it;
  // last_browser carries one too, so get_state has invalid text to show.
  with_state(*core_, [](desktop::CoreState& state) {
    testing::open_workbook(state, {credential("s1r2", "M\xFFil", {"mail.example"}, "u", "p\xFF"),
                                   credential("s1r3", "Bank", {}, "b", "pw")});
    state.last_browser = desktop::ActivityItem{"fill", SecretString("M\xFFil"),
                                               SecretString("mail.example"), "chrome", "now"};
  });
  const std::string refused = "Couldn't show this: it holds text that isn't valid Unicode.";
  EXPECT_EQ(error("list_entries", R"({"query":""})"), refused);
  EXPECT_EQ(error("get_entry", R"({"id":"s1r2"})"), refused);
  EXPECT_EQ(error("reveal_password", R"({"id":"s1r2"})"), refused);
  EXPECT_EQ(error("get_state"), refused);
  // The other login is shown as before.
  EXPECT_THAT(ok("list_entries", R"({"query":"bank"})"), HasSubstr(R"("title":"Bank")"));
  EXPECT_EQ(ok("reveal_password", R"({"id":"s1r3"})"), R"("pw")");
}

// With no vault there is nothing to set aside, and the answer is the empty JSON text rather than
// null.
TEST_F(CommandsTest, VaultSetAsideAnswersTheEmptyTextWhenNothingWasKept) {
  EXPECT_EQ(ok("vault_set_aside"), "\"\"");
}

// ---- Spreadsheet and import commands ----

class SpreadsheetCommandsTest : public CommandsTest {
 protected:
  // Gives the path as the JSON text that the path arguments below take.
  std::string path_json(const std::filesystem::path& path) {
    return testing::quoted(path.native());
  }
  // Works on a copy in files_, so commands can't change the shared fixture file.
  std::filesystem::path copy_fixture(const std::string& fixture, const std::string& name) {
    const auto path = files_ / name;
    std::filesystem::copy_file(spreadsheet_fixture(fixture), path);
    return path;
  }
  // A vault, and export.csv of these lines read as the file to import.
  void start_import(std::string_view lines) {
    // A vault is needed because import_review refuses to run while the vault is locked.
    create_vault();
    const auto path = files_ / "export.csv";
    write_file(path, lines);
    // The CSV's one sheet is named after the file, which export_mapping relies on.
    ASSERT_THAT(ok("inspect_file", R"({"path":)" + path_json(path) + "}"),
                HasSubstr(R"("sheets":["export"])"));
  }
  // Private temporary directory for the copied and written spreadsheets.
  TempDir files_;
};

// The arguments of import_review for export.csv's titles and passwords.
constexpr std::string_view export_mapping =
    R"({"mapping":{"sheet":"export","header_row":0,"columns":[)"
    R"({"column":0,"header":"Title","field":"title"},)"
    R"({"column":1,"header":"Password","field":"password"}]}})";

// Header row 0 of the Logins sheet, with column 0 as title and column 3 as password.
constexpr std::string_view logins_mapping =
    R"({"sheet":"Logins","header_row":0,"columns":[{"column":0,"header":"Name","field":"title"},)"
    R"({"column":3,"header":"Password","field":"password"}]})";

TEST_F(SpreadsheetCommandsTest, TheWizardFromPickedFileToOpenLogins) {
  const auto path = copy_fixture("logins.xlsx", "logins.xlsx");
  const std::string info =
      R"({"kind":{"kind":"xlsx"},"needs_password":false,"sheets":["Logins","Other"],)"
      R"("protection":{"workbook_structure":false,"protected_sheet_parts":0,)"
      R"("modify_password":false},"encrypted":false,"file_name":"logins.xlsx"})";
  // The answer describes the workbook: its kind, no password needed, its two sheets, no
  // protection.
  EXPECT_EQ(ok("inspect_file", R"({"path":)" + path_json(path) + "}"), info);
  // A null password is read as a missing one, giving the same answer.
  EXPECT_EQ(ok("inspect_file", R"({"path":)" + path_json(path) + R"(,"password":null})"), info);

  // Missing and null optional arguments alike: the detected heading row, the guessed fields.
  const std::string guessed = ok("preview_mapping", R"({"sheet":"Logins"})");
  EXPECT_EQ(ok("preview_mapping", R"({"sheet":"Logins","headerRow":null,"columns":null})"),
            guessed);
  // With the detected heading row and guessed fields, the sheet gives two logins and no mapping
  // error.
  EXPECT_THAT(guessed, HasSubstr(R"("total":2,"mapping_error":null})"));
  // Header row 2 is the last row, max_row 2, so no rows lie below it and the total is 0. Only
  // column 1 is given; the others are guessed from their texts and none becomes title, hence the
  // mapping error.
  EXPECT_EQ(
      ok("preview_mapping",
         R"({"sheet":"Logins","headerRow":2,"columns":[{"column":1,"header":"","field":"ignore"}]})"),
      R"({"sheet":"Logins","header_row":2,"max_row":2,"headers":[)"
      R"({"column":0,"letter":"A","header":"Mail"},)"
      R"({"column":1,"letter":"B","header":"mail.example.org"},)"
      R"({"column":2,"letter":"C","header":"alice@example.org"},)"
      R"({"column":3,"letter":"D","header":"mail-pass-2"},)"
      R"({"column":4,"letter":"E","header":"personal"}],)"
      R"("mapping":{"sheet":"Logins","header_row":2,"columns":[)"
      R"({"column":0,"header":"Mail","field":"email"},)"
      R"({"column":1,"header":"mail.example.org","field":"ignore"},)"
      R"({"column":2,"header":"alice@example.org","field":"extra"},)"
      R"({"column":3,"header":"mail-pass-2","field":"extra"},)"
      R"({"column":4,"header":"personal","field":"extra"}]},)"
      R"("rows":[],"total":0,)"
      R"("mapping_error":"Choose which column holds the name of the account or the website."})");

  // Accepting the mapping opens the workbook's two logins without any vault, and the answer is
  // their count.
  EXPECT_EQ(ok("excel_accept", R"({"mapping":)" + std::string(logins_mapping) + "}"), "2");
  EXPECT_EQ(view().lock, desktop::LockState::unlocked);
  EXPECT_EQ(listed(), "Bank|Mail");
  EXPECT_EQ(ok("excel_refresh"), "2");
  EXPECT_EQ(view().excel->refresh_note, "No changes since the last time.");
  // A password given for a plain workbook opens it all the same.
  EXPECT_EQ(ok("excel_unlock", R"({"password":"unneeded"})"), "2");
  // The logins open here come from a spreadsheet, not an unlocked vault, so the import is refused.
  EXPECT_EQ(error("import_review", R"({"mapping":)" + std::string(logins_mapping) + "}"),
            "Unlock your vault before importing.");
}

// An empty password is tried as a password and refused as wrong, rather than read as absent.
TEST_F(SpreadsheetCommandsTest, AnEmptyPasswordIsAPasswordNotAMissingOne) {
  const auto path = copy_fixture("logins_encrypted.xlsx", "locked.xlsx");
  // Encrypted, so no sheets are listed and no protection is reported until a password is given.
  EXPECT_EQ(ok("inspect_file", R"({"path":)" + path_json(path) + "}"),
            R"({"kind":{"kind":"encrypted_xlsx"},"needs_password":true,"sheets":[],)"
            R"("protection":null,"encrypted":true,"file_name":"locked.xlsx"})");
  EXPECT_EQ(error("inspect_file", R"({"path":)" + path_json(path) + R"(,"password":""})"),
            "That spreadsheet password isn't correct.");
  EXPECT_THAT(
      ok("inspect_file", R"({"path":)" + path_json(path) + R"(,"password":"open sesame 42"})"),
      HasSubstr(R"("sheets":["Logins","Other"])"));
  // Inspecting a file doesn't set it up as the spreadsheet, so excel_unlock and excel_refresh have
  // nothing to work on.
  EXPECT_EQ(error("excel_unlock", R"({"password":"open sesame 42"})"), "No spreadsheet is set up.");
  EXPECT_EQ(error("excel_refresh"), "No spreadsheet is set up.");
}

TEST_F(SpreadsheetCommandsTest, ImportReviewAndCommit) {
  start_import("Title,Password\nBank,pw1\nMail,pw2\n");
  // Review rows carry the sheet row, counted from 1 and after the heading, next to a 0-based
  // index.
  EXPECT_EQ(ok("import_review", export_mapping),
            R"([{"index":0,"row":2,"title":"Bank","website":"","username":"","has_password":true,)"
            R"("duplicate_of":null,"warnings":[],"selected":true},)"
            R"({"index":1,"row":3,"title":"Mail","website":"","username":"","has_password":true,)"
            R"("duplicate_of":null,"warnings":[],"selected":true}])");
  // Only index 1 is committed, so just Mail is added, and the answer is the count.
  EXPECT_EQ(ok("import_commit", R"({"indexes":[1]})"), "1");
  EXPECT_EQ(listed(), "Mail");
  // A commit with no indexes is refused with this message.
  EXPECT_EQ(error("import_commit", R"({"indexes":[]})"), "Nothing to import. Start again.");
}

// The readers give UTF-8 only; should one let a file's bytes through, the review is refused
// and the application goes on.
TEST_F(SpreadsheetCommandsTest, AReviewOfTextThatIsNotUnicodeIsRefused) {
  start_import("Title,Password\nBank,pw1\n");
  // Replaces the pending sheet with one holding an invalid byte, as if a reader had let it
  // through.
  with_state(*core_, [](desktop::CoreState& state) {
    sheet::Sheet slipped("export");
    // Two rows: the heading, then a login whose title holds the invalid byte.
    for (const std::string_view row : {"Title", "B\xFFnk"}) {
      slipped.push_cell(row);
      slipped.push_cell(row == "Title" ? "Password" : "pw1");
      slipped.end_row();
    }
    state.pending->workbook.sheets = {std::move(slipped)};
  });
  EXPECT_EQ(error("import_review", export_mapping),
            "Couldn't show this: it holds text that isn't valid Unicode.");
  // The refused review imported nothing.
  EXPECT_EQ(listed(), "");
}

// Each case is refused at argument reading, before the operation would find that no file is
// picked.
TEST_F(SpreadsheetCommandsTest, MatchingArgumentsAreCheckedBeforeTheOperation) {
  const ArgumentCase cases[] = {
      {"excel_accept", R"({"mapping":5})",
       "Invalid argument mapping of the command excel_accept: expected a sheet matching object."},
      {"excel_accept", R"({"mapping":{"sheet":"S","header_row":0}})",
       "Invalid argument mapping of the command excel_accept: missing field `columns` in struct "
       "SheetMapping."},
      {"import_review",
       R"({"mapping":{"sheet":"S","header_row":0,"columns":[{"column":0,"header":"","field":"secret"}]}})",
       "Invalid argument mapping of the command import_review: unknown variant `secret`, expected "
       "variant identifier."},
      {"preview_mapping", R"({"sheet":"S","columns":{}})",
       "Invalid argument columns of the command preview_mapping: expected a list of column "
       "matchings."},
      {"excel_unlock", "{}", "The command excel_unlock is missing the argument password."},
      {"inspect_file", R"({"password":"x"})",
       "The command inspect_file is missing the argument path."},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error(c.command, c.args), c.error);
  }
  // With valid arguments the operation itself runs and refuses because nothing is picked.
  EXPECT_EQ(error("preview_mapping", R"({"sheet":"S"})"), "Choose a file first.");
}

// ---- Browser commands ----

TEST_F(CommandsTest, BrowserInstallKeepsFillingOnWhenTheManifestsFail) {
  // Filling is turned off first so install has something to turn back on.
  ASSERT_EQ(ok("set_preferences", R"({"browser":false})"), "null");
  browsers_->install_error = "Couldn't write the manifest.";
  EXPECT_EQ(error("browser_install"), "Couldn't write the manifest.");
  // Install turns filling on even though writing the manifests failed.
  EXPECT_TRUE(view().browser_integration);
}

TEST_F(CommandsTest, BrowserRemoveTurnsFillingOffEvenWhenAManifestStays) {
  browsers_->remove_error = "Couldn't remove the manifest.";
  EXPECT_EQ(error("browser_remove"), "Couldn't remove the manifest.");
  EXPECT_FALSE(view().browser_integration);
  // A failed removal asks for no status afterwards.
  EXPECT_THAT(browsers_->calls, ElementsAre("remove_manifests"));
}

TEST_F(CommandsTest, BrowserOpenStoreInstallsFirstOnlyWhenFillingIsOff) {
  // With filling on, only the store page is opened.
  EXPECT_EQ(ok("browser_open_store", R"({"browser":"firefox"})"), "null");
  EXPECT_THAT(browsers_->calls, ElementsAre("open_store_page firefox"));

  browsers_->calls.clear();
  ASSERT_EQ(ok("set_preferences", R"({"browser":false})"), "null");
  browsers_->store_error = "Unknown browser.";
  // With filling off, the manifests are installed first; the store page's error is passed on and
  // filling stays on.
  EXPECT_EQ(error("browser_open_store", R"({"browser":"lynx"})"), "Unknown browser.");
  EXPECT_THAT(browsers_->calls, ElementsAre("install_manifests", "open_store_page lynx"));
  EXPECT_TRUE(view().browser_integration);
}

// ---- Generator and strength ----

TEST_F(CommandsTest, PasscodeKindIgnoresThePasswordOptions) {
  // The password options are given but passcode kind must not use them.
  const std::string generated =
      ok("generate_password", R"({"kind":"passcode","password":{"length":30}})");
  // Three words, a two-digit number among them, a symbol at the very end.
  EXPECT_THAT(generated, MatchesRegex("\"([a-z]+ |[1-9][0-9] ){3}([a-z]+|[1-9][0-9])[^a-z0-9 ]\""));
}

TEST_F(CommandsTest, PasswordOfLength30KeepsTheOtherDefaults) {
  // Twenty rounds, because each password is random and a missing character class may show only now
  // and then.
  for (int round = 0; round < 20; ++round) {
    std::string generated =
        ok("generate_password", R"({"kind":"password","password":{"length":30}})");
    ASSERT_GE(generated.size(), 2u);
    // Strips the surrounding JSON quotes.
    generated = generated.substr(1, generated.size() - 2);
    EXPECT_EQ(generated.size(), 30u);
    EXPECT_TRUE(std::ranges::any_of(generated, ::isupper));
    EXPECT_TRUE(std::ranges::any_of(generated, ::islower));
    EXPECT_TRUE(std::ranges::any_of(generated, ::isdigit));
    EXPECT_TRUE(std::ranges::any_of(generated, ::ispunct));
    // None of the look-alike characters I, O, l, o, 0, 1 appear.
    EXPECT_EQ(generated.find_first_of("IOlo01"), std::string::npos);
  }
}

// The character count is checked before any estimate: empty gives a null score, and under ten
// gives a fixed "Too short" with the count.
TEST_F(CommandsTest, StrengthCountsCharactersBeforeAskingTheEstimator) {
  struct Case {
    std::string_view password;
    std::string_view answer;
  };
  const Case cases[] = {
      {"", R"({"score":null,"label":"","hint":"Use at least 10 characters."})"},
      {"x",
       R"({"score":0,"label":"Too short","hint":"1 character so far. At least 10 are needed."})"},
      {"Zq8#vR2!m",
       R"({"score":0,"label":"Too short","hint":"9 characters so far. At least 10 are needed."})"},
      {"correct horse battery staple zebra",
       R"({"score":4,"label":"Strong","hint":"Write it down and keep it somewhere safe at home."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(ok("password_strength", R"({"password":")" + std::string(c.password) + R"("})"),
              c.answer);
  }
  // Ten code points that composition would shorten to nine are rated, not "Too short".
  const std::string decomposed = R"({"password":"e\u0301e\u0301e\u0301e\u0301e\u0301"})";
  EXPECT_THAT(ok("password_strength", decomposed), MatchesRegex(R"(\{"score":[0-4],.*)"));
  EXPECT_THAT(ok("password_strength", decomposed), ::testing::Not(HasSubstr("Too short")));
}

// A long paste is rated by its first 256 characters (Unicode scalar values): a weak start
// followed by a strong end rates as the start alone.
TEST_F(CommandsTest, StrengthRatesTheFirst256CharactersOfALongerText) {
  // Built with nlohmann so any character is escaped correctly in the argument.
  const auto rating = [&](const std::string& password) {
    return ok("password_strength", nlohmann::json{{"password", password}}.dump());
  };
  std::string strong_end;
  // Twelve copies of a 21-character piece: 252 characters.
  for (int k = 0; k < 12; ++k) strong_end += "Zq8#vR2!m,T~x4Kp^W0o=";
  // Units of one, two and four bytes, and one of thirteen characters, so the cut at 256 falls on
  // character boundaries, not bytes.
  const std::string units[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "p4$$w0rd|1!7+"};
  for (const std::string& unit : units) {
    std::string start;
    while (unicode::count_scalars(start) < 256) start += unit;
    // Trims to exactly 256 characters, which for 260 drops the last four.
    start = std::string(utf8::first_scalars(start, 256));
    SCOPED_TRACE(start);
    const std::string whole = rating(start + strong_end);
    // The strong end past character 256 must not change the answer.
    EXPECT_EQ(whole, rating(start));
  }
  // Much longer text answers the same.
  std::string paste;
  while (paste.size() < 50'000) paste += strong_end;
  // "a" plus 255 characters is the first 256 of the long paste.
  EXPECT_EQ(rating("a" + paste), rating("a" + paste.substr(0, 255)));
}

TEST_F(CommandsTest, TheFixedUserInputsLowerTheRating) {
  auto score = [&](std::string_view password) {
    const std::string answer =
        ok("password_strength", R"({"password":")" + std::string(password) + R"("})");
    // Index 9 is the score digit: the answer starts {"score": which is nine bytes.
    return answer.at(9) - '0';
  };
  // A password built on the fixed words rates lower than a random ten-character one.
  EXPECT_LT(score("ashvelins7"), score("qz7vk2mxwp"));
  EXPECT_LT(score("master9731"), score("qz7vk2mxwp"));
}

// ---- Dialogs ----

TEST_F(CommandsTest, PickFileShowsOneFilterPerPurpose) {
  // The purpose must match exactly; an unknown one answers null without showing a dialog.
  EXPECT_EQ(ok("pick_file", R"({"purpose":"Excel"})"), "null");
  EXPECT_EQ(ok("pick_file", R"({"purpose":""})"), "null");
  EXPECT_TRUE(dialogs_->shown().empty()) << "an unknown purpose shows no dialog";

  // Answers in order: a cancel, a plain path, and a path with an invalid byte.
  dialogs_->add_answers({std::nullopt, std::filesystem::path("/home/me/a.csv"),
                         std::filesystem::path("/home/me/b\xFF.ashvelins")});
  EXPECT_EQ(ok("pick_file", R"({"purpose":"excel"})"), "null");
  EXPECT_EQ(ok("pick_file", R"({"purpose":"import"})"), quoted("/home/me/a.csv"));
  // The invalid byte in the path comes back as the Unicode replacement character.
  EXPECT_EQ(ok("pick_file", R"({"purpose":"backup"})"), quoted("/home/me/b\xEF\xBF\xBD.ashvelins"));
  ASSERT_EQ(dialogs_->shown().size(), 3u);
  EXPECT_EQ(dialogs_->shown()[0].title, "Choose your password spreadsheet");
  EXPECT_EQ(dialogs_->shown()[0].filter,
            (desktop::commands::FileFilter{"Excel workbook", {"xlsx", "xlsm", "xls"}}));
  EXPECT_EQ(dialogs_->shown()[1].title, "Choose a spreadsheet to import");
  EXPECT_EQ(dialogs_->shown()[1].filter,
            (desktop::commands::FileFilter{"Spreadsheet", {"xlsx", "xlsm", "xls", "csv"}}));
  EXPECT_EQ(dialogs_->shown()[2].title, "Choose an Ashvelins backup");
  EXPECT_EQ(dialogs_->shown()[2].filter,
            (desktop::commands::FileFilter{"Ashvelins backup", {"ashvelins"}}));
}

// The save dialog suggests a name with the date, and the chosen path is answered as a quoted text.
TEST_F(CommandsTest, BackupDestinationSuggestsTodaysName) {
  dialogs_->add_answers({std::filesystem::path("/home/me/Backup")});
  EXPECT_EQ(ok("pick_backup_destination"), quoted("/home/me/Backup"));
  ASSERT_EQ(dialogs_->shown().size(), 1u);
  EXPECT_EQ(dialogs_->shown()[0].title, "Save an encrypted backup");
  EXPECT_THAT(dialogs_->shown()[0].suggested_name,
              MatchesRegex("Ashvelins Backup [0-9]{4}-[0-9]{2}-[0-9]{2}\\.ashvelins"));
  EXPECT_EQ(dialogs_->shown()[0].filter,
            (desktop::commands::FileFilter{"Ashvelins backup", {"ashvelins"}}));
}

// Sets TZ for the life of the object.
class LocalZone {
 public:
  // The old TZ is copied into old_ because the text getenv returns may not survive setenv; tzset
  // makes the C library read the new zone.
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts TZ back as it was, unsetting it if it was unset, so later tests get the same local time.
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ wasn't set before.
  std::optional<std::string> old_;
};

TEST(BackupName, UsesTheLocalDate) {
  // Fields for 10:30 UTC; tm_year counts from 1900 and tm_mon from 0, so 11 is December.
  std::tm utc{};
  utc.tm_year = 2026 - 1900;
  utc.tm_mon = 11;
  utc.tm_mday = 16;
  utc.tm_hour = 10;
  utc.tm_min = 30;
  // timegm reads the fields as UTC, whatever the local zone.
  const std::int64_t morning = ::timegm(&utc);  // 2026-12-16T10:30:00Z
  {
    const LocalZone ahead("XYZ-14");  // 14 hours ahead: already past local midnight
    EXPECT_EQ(desktop::commands::suggested_backup_name(morning),
              "Ashvelins Backup 2026-12-17.ashvelins");
  }
  {
    const LocalZone behind("XYZ+11");  // 11 hours behind: still the day before
    EXPECT_EQ(desktop::commands::suggested_backup_name(morning),
              "Ashvelins Backup 2026-12-15.ashvelins");
  }
  // Back at UTC the date is the UTC date itself.
  const LocalZone utc_zone("UTC0");
  EXPECT_EQ(desktop::commands::suggested_backup_name(morning),
            "Ashvelins Backup 2026-12-16.ashvelins");
}

// ---- Opening a website ----

TEST_F(CommandsTest, OpenWebsiteTakesTheFirstWebAddress) {
  // Logins whose websites test the choice of address: an unusable first one, an ftp-only one, and
  // one with a scheme.
  create_vault();
  const std::string second = add("Two", {"not a site", "example.com/login"});
  const std::string ftp = add("Ftp", {"ftp://files.example.com"});
  const std::string plain = add("Plain", {"https://a.example"});

  EXPECT_EQ(ok("open_website", R"({"id":")" + second + R"("})"), "null");
  EXPECT_EQ(error("open_website", R"({"id":")" + ftp + R"("})"),
            "This login doesn't have a web address.");
  // The ftp-only login opened nothing.
  EXPECT_THAT(opener_->opened(), ElementsAre("https://example.com/login"));

  opener_->fail_with("no handler for https");
  // The opener's failure is reported after a fixed prefix.
  EXPECT_EQ(error("open_website", R"({"id":")" + plain + R"("})"),
            "Couldn't open the browser: no handler for https");

  ASSERT_EQ(ok("delete_entry", R"({"id":")" + plain + R"("})"), "null");
  EXPECT_EQ(error("open_website", R"({"id":")" + plain + R"("})"),
            "That login is no longer available.");
  // Activity is checked after moving the clock: none of the open_website calls above marked it.
  time_.now += 500;
  EXPECT_NE(last_activity(*core_), time_.now.load()) << "opening a website is not activity";
}

// ---- Copying and revealing ----

class ClipboardTest : public CommandsTest {
 protected:
  // Two logins: id_ with a username and password, other_ with a password only.
  void SetUp() override {
    create_vault();
    id_ = add("Mail", {"mail.example.com"}, "me", "secret-1");
    other_ = add("Bank", {}, "", "secret-2");
  }
  // Copies the password unless another field is named, and returns the answer text.
  std::string copy(const std::string& id, std::string_view field = "password") {
    return ok("copy_field", R"({"id":")" + id + R"(","field":")" + std::string(field) + R"("})");
  }
  std::string id_;
  std::string other_;
};

TEST_F(ClipboardTest, ClearsAfterTheDelayWhenTheTextIsStillThere) {
  EXPECT_EQ(copy(id_), "30");
  EXPECT_EQ(clipboard_->text(), "secret-1");
  // Waits for the clear job to be asleep; advancing first could let it start its sleep after the
  // time had already passed.
  gate_->wait_sleeping(1);
  // At 29 seconds the text is still there; the 30th clears it.
  gate_->advance(29);
  EXPECT_EQ(clipboard_->text(), "secret-1");
  gate_->advance(1);
  clipboard_->wait_clears(1);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
}

TEST_F(ClipboardTest, LeavesAnotherProgramsText) {
  copy(id_);
  gate_->wait_sleeping(1);
  // Another program's text replaces the copied one before the delay ends.
  clipboard_->put_elsewhere("from elsewhere");
  gate_->advance(30);
  // The job reads the clipboard and, finding other text, clears nothing.
  clipboard_->wait_reads(1);
  EXPECT_EQ(clipboard_->text(), "from elsewhere");
  EXPECT_EQ(clipboard_->clears(), 0);
}

TEST_F(ClipboardTest, LeavesAnImage) {
  copy(id_);
  gate_->wait_sleeping(1);
  // A nullopt puts non-text content on the clipboard, which the job also leaves.
  clipboard_->put_elsewhere(std::nullopt);
  gate_->advance(30);
  clipboard_->wait_reads(1);
  EXPECT_EQ(clipboard_->clears(), 0);
}

TEST_F(ClipboardTest, ClearsTheSameTextCopiedAgainElsewhere) {
  copy(id_);
  gate_->wait_sleeping(1);
  // The same text put back by another program is still cleared, since the job compares by content.
  clipboard_->put_elsewhere("secret-1");
  gate_->advance(30);
  clipboard_->wait_clears(1);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
}

// Each copy starts its own job with its own timer; the first finds other text at 30 and leaves it.
TEST_F(ClipboardTest, EachCopyHasItsOwnJob) {
  copy(id_);  // at 0, cleared at 30 if still there
  gate_->wait_sleeping(1);
  gate_->advance(10);
  copy(other_);  // at 10, cleared at 40
  gate_->wait_sleeping(2);
  gate_->advance(20);
  clipboard_->wait_reads(1);
  EXPECT_EQ(clipboard_->text(), "secret-2") << "the first job leaves the second login’s password";
  gate_->advance(10);
  clipboard_->wait_clears(1);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
  EXPECT_EQ(clipboard_->clears(), 1);
}

// The first job clears at 30. The second, at 40, reads an empty clipboard and clears nothing, so
// there is one clear and two reads.
TEST_F(ClipboardTest, TheSameTextCopiedTwiceIsClearedAfterTheFirstDelay) {
  copy(id_);
  gate_->wait_sleeping(1);
  gate_->advance(10);
  copy(id_);
  gate_->wait_sleeping(2);
  gate_->advance(20);  // 30 seconds after the first copy
  clipboard_->wait_clears(1);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
  gate_->advance(10);
  clipboard_->wait_reads(2);
  EXPECT_EQ(clipboard_->clears(), 1);
}

TEST_F(ClipboardTest, TheDelayIsTheSettingAtTheMomentOfTheCopy) {
  // The delay is taken when the copy is made: the copy answers 15, and the later change to 120
  // doesn't stretch the running job.
  ASSERT_EQ(ok("set_preferences", R"({"clipboard":15})"), "null");
  EXPECT_EQ(ok("copy_generated", R"({"password":"generated"})"), "15");
  gate_->wait_sleeping(1);
  ASSERT_EQ(ok("set_preferences", R"({"clipboard":120})"), "null");
  gate_->advance(15);
  clipboard_->wait_clears(1);
  EXPECT_EQ(clipboard_->text(), std::nullopt);
}

// Both writes are tried and fail; no job is started, so nothing sleeps.
TEST_F(ClipboardTest, AFailedWriteIsReportedAndStartsNoJob) {
  clipboard_->fail_writes = true;
  EXPECT_EQ(error("copy_field", R"({"id":")" + id_ + R"(","field":"password"})"),
            "Couldn't use the clipboard.");
  EXPECT_EQ(error("copy_generated", R"({"password":"x"})"), "Couldn't use the clipboard.");
  EXPECT_EQ(clipboard_->writes(), 2);
}

// copy_field and reveal_password mark activity at the current time; copy_generated leaves the last
// mark 100 seconds behind.
TEST_F(ClipboardTest, CopyingAndRevealingMarkActivityCopyingGeneratedDoesNot) {
  time_.now += 100;
  EXPECT_EQ(copy(id_, "username"), "30");
  EXPECT_EQ(last_activity(*core_), time_.now.load());

  time_.now += 100;
  EXPECT_EQ(ok("copy_generated", R"({"password":"g"})"), "30");
  EXPECT_EQ(last_activity(*core_), time_.now.load() - 100);

  time_.now += 100;
  EXPECT_EQ(ok("reveal_password", R"({"id":")" + id_ + R"("})"), "\"secret-1\"");
  EXPECT_EQ(last_activity(*core_), time_.now.load());

  // A refused field still counts as activity and copies nothing.
  const int writes = clipboard_->writes();
  time_.now += 100;
  EXPECT_EQ(error("copy_field", R"({"id":")" + id_ + R"(","field":"email"})"),
            message(core_->entry_field(id_, "email").error()));
  EXPECT_EQ(last_activity(*core_), time_.now.load());
  EXPECT_EQ(clipboard_->writes(), writes);

  // A missing argument stops the command before it marks anything.
  time_.now += 100;
  EXPECT_EQ(error("copy_field", R"({"id":")" + id_ + R"("})"),
            "The command copy_field is missing the argument field.");
  // Argument reading fails before the command marks activity.
  EXPECT_EQ(last_activity(*core_), time_.now.load() - 100);
  EXPECT_EQ(clipboard_->writes(), writes);
}

// Once locked, both commands answer the locked message and nothing reaches the clipboard.
TEST_F(ClipboardTest, NothingOpenAnswersLocked) {
  ASSERT_EQ(ok("lock"), "null");
  EXPECT_EQ(error("copy_field", R"({"id":")" + id_ + R"(","field":"password"})"),
            "Ashvelins is locked.");
  EXPECT_EQ(error("reveal_password", R"({"id":")" + id_ + R"("})"), "Ashvelins is locked.");
  EXPECT_EQ(clipboard_->writes(), 0);
}

}  // namespace
}  // namespace ashvelins::testing
