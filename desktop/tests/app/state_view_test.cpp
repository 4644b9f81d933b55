/*
 * Checks the state view the window reads, mostly through its JSON form: the members that open
 * every view, the defaults on a first start, how a lock hides a saved spreadsheet source, how an
 * open workbook fills in its count and protection, and the update status, last browser action and
 * notice. Tests set the core's internal state directly through with_state and compare state_json()
 * with whole or partial strings, so member order, spelling and escaping are all part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/platform.hpp"
#include "core/version.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/app/state_view.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/open_data.hpp"

namespace ashvelins::desktop {
namespace {

// The members that do not depend on the state, as they open every view.
std::string opening() {
  // Ends with a comma, so the members that depend on the state can be appended straight after.
  return R"({"app_version":")" + std::string(product_version()) + R"(","platform":")" +
         std::string(platform::name()) + R"(",)";
}

class StateView : public testing::CoreTest {};

TEST_F(StateView, FirstStartWithoutASettingsFile) {
  EXPECT_EQ(state_json(),
            opening() +
                R"("onboarded":false,"mode":"none","lock":"setup","vault_exists":false,)"
                R"("excel":null,"entry_count":0,"idle_lock_minutes":15,)"
                R"("clipboard_clear_seconds":30,"idle_choices":[1,5,15,30,60,240],)"
                R"("clipboard_choices":[15,30,60,120],"browser_integration":true,)"
                R"("browser_step_done":false,"extensions_seen":[],"auto_update_check":true,)"
                R"("update":{"state":"unknown"},"last_browser":null,"notice":null})");
  // First-start defaults include 15 idle minutes and 30 clipboard seconds, each drawn from its own
  // list of choices.
  EXPECT_TRUE(dir_.names().empty());  // reading the state writes nothing
}

TEST(StateViewPlatform, IsTheOneThisBuildRunsOn) {
#if defined(__APPLE__)
  EXPECT_EQ(platform::name(), "macos");
#else
  EXPECT_EQ(platform::name(), "linux");
#endif
  // The version reported must be the one configured at build time.
  EXPECT_EQ(product_version(), ASHVELINS_CONFIGURED_VERSION);
}

TEST_F(StateView, LockedVaultShowsNoSpreadsheetEvenWithASourceSaved) {
  create_vault();
  add("One");
  add("Two");
  AppStateView view = core_->state_view();
  EXPECT_EQ(view.lock, LockState::unlocked);
  EXPECT_EQ(view.entry_count, 2u);
  // The source is saved while unlocked; after locking, the view hides it and counts no logins.
  with_state(*core_, [](CoreState& s) { s.settings.excel = testing::excel_source(false); });
  core_->lock();
  view = core_->state_view();
  EXPECT_EQ(view.lock, LockState::locked);
  EXPECT_EQ(view.entry_count, 0u);
  EXPECT_FALSE(view.excel.has_value());
  EXPECT_TRUE(view.vault_exists);
}

TEST_F(StateView, SpreadsheetModeShowsTheSourceAndWhatIsOpenOfIt) {
  with_state(*core_, [](CoreState& s) {
    s.settings.onboarded = true;
    s.settings.mode = Mode::excel;
    s.settings.excel = testing::excel_source(true);
  });
  AppStateView view = core_->state_view();
  EXPECT_EQ(view.lock, LockState::locked);
  ASSERT_TRUE(view.excel.has_value());
  // Searching instead of comparing pins only the spreadsheet part of the JSON. With nothing open,
  // count is 0 and loaded_at is null.
  EXPECT_NE(state_json().find(
                R"("excel":{"path":"/data/Logins.xlsx","file_name":"Logins.xlsx","sheet":"Sheet1",)"
                R"("count":0,"loaded_at":null,"encrypted":true,"protection":null,"error":null,)"
                R"("refresh_note":null},"entry_count":0,)"),
            std::string::npos)
      << state_json();

  with_state(*core_, [](CoreState& s) {
    s.open = testing::workbook({testing::credential("s1r2", "A"), testing::credential("s1r3", "B")},
                               true);
    // The three protection values appear under the names workbook_structure, protected_sheet_parts
    // and modify_password.
    std::get<OpenWorkbook>(s.open).protection = sheet::ProtectionSummary{true, 2, false};
    s.refresh_note = "No changes since the last time.";
  });
  EXPECT_NE(state_json().find(
                R"("lock":"unlocked","vault_exists":false,"excel":{"path":"/data/Logins.xlsx",)"
                R"("file_name":"Logins.xlsx","sheet":"Sheet1","count":2,)"
                R"("loaded_at":"2026-12-16T10:00:00Z","encrypted":true,)"
                R"("protection":{"workbook_structure":true,"protected_sheet_parts":2,)"
                R"("modify_password":false},"error":null,)"
                R"("refresh_note":"No changes since the last time."},"entry_count":2,)"),
            std::string::npos)
      << state_json();
}

TEST_F(StateView, CarriesUpdateStatusLastBrowserAndNotice) {
  // The status set here is read back unchanged by update_status(); notes given as nullopt appear
  // as null.
  ASSERT_TRUE(core_->set_update_status(UpdateAvailable{"0.2.0", std::nullopt}));
  with_state(*core_, [](CoreState& s) {
    s.last_browser =
        ActivityItem{"copy", SecretString("Mail \"work\""), SecretString("bücher.example"),
                     "firefox", "2026-12-16T10:00:00Z"};
    s.notice = "A notice.";
  });
  const std::string json = state_json();
  EXPECT_NE(json.find(R"("update":{"state":"available","version":"0.2.0","notes":null},)"
                      R"("last_browser":{"action":"copy","title":"Mail \"work\"",)"
                      R"("site":"bücher.example","browser":"firefox",)"
                      R"("at":"2026-12-16T10:00:00Z"},"notice":"A notice."})"),
            std::string::npos)
      << json;
  EXPECT_EQ(core_->update_status(), UpdateStatus(UpdateAvailable{"0.2.0", std::nullopt}));
}

TEST(UpdateStatusJson, EachStateWithItsMembers) {
  const std::pair<UpdateStatus, std::string> cases[] = {
      {UpdateUnknown{}, R"({"state":"unknown"})"},
      {UpdateChecking{}, R"({"state":"checking"})"},
      {UpdateUpToDate{"2026-12-16T10:00:00Z"},
       R"({"state":"up_to_date","checked_at":"2026-12-16T10:00:00Z"})"},
      {UpdateAvailable{"0.2.0", " Fixes.\n"},
       R"({"state":"available","version":"0.2.0","notes":" Fixes.\n"})"},
      {UpdateInstalling{"0.2.0"}, R"({"state":"installing","version":"0.2.0"})"},
      {UpdateFailed{"0.2.0", "The download was damaged."},
       R"({"state":"failed","version":"0.2.0","message":"The download was damaged."})"},
  };
  // Each state writes its name plus only its own members. The notes keep their leading space, and
  // the newline is escaped as \n.
  for (const auto& [status, json] : cases) EXPECT_EQ(to_json(status).value().view(), json);
}

}  // namespace
}  // namespace ashvelins::desktop
