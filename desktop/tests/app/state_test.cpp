/*
 * Tests of the desktop core's state: how the lock state follows from settings and from what is
 * open, what lock() closes or keeps, the idle lock and its background task, start-up cleanup, and
 * two shared helpers. Tests arrange CoreState directly through with_state on the fixture's core,
 * then read results back through the same accessor or through Core's own methods. The fixture's
 * fake clock time_ drives every idle check, so thresholds are tested to the exact second.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/open_data.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using testing::credential;
using testing::excel_source;
using testing::workbook;

class StateTest : public testing::CoreTest {
 protected:
  // Writes fields straight into the core's state under with_state, skipping Core's public
  // operations, so each test can set up any combination of settings and open data.
  void set(const std::function<void(CoreState&)>& change) { with_state(*core_, change); }
  [[nodiscard]] LockState lock_state() {
    return with_state(*core_, [](CoreState& state) { return state.lock_state(); });
  }
  // True when open holds anything other than monostate, that is, a vault or a workbook.
  [[nodiscard]] bool is_open() {
    return with_state(*core_, [](CoreState& state) {
      return !std::holds_alternative<std::monostate>(state.open);
    });
  }
};

// Each case starts from a default CoreState with onboarded set to true, so only the first case
// turns onboarding off.
TEST_F(StateTest, LockStateFollowsSettingsAndOpenData) {
  struct Case {
    const char* name;
    std::function<void(CoreState&)> arrange;
    LockState expected;
  };
  const Case cases[] = {
      {"not onboarded, even with a vault open",
       [](CoreState& s) {
         s.settings.onboarded = false;
         s.settings.mode = Mode::vault;
         s.open = testing::empty_vault();
       },
       LockState::setup},
      {"mode none", [](CoreState& s) { s.settings.mode = Mode::none; }, LockState::setup},
      {"workbook open",
       [](CoreState& s) {
         s.settings.mode = Mode::excel;
         s.settings.excel = excel_source(false);
         s.open = workbook({});
       },
       LockState::unlocked},
      {"spreadsheet mode without a source", [](CoreState& s) { s.settings.mode = Mode::excel; },
       LockState::error},
      {"plain source that is not open",
       [](CoreState& s) {
         s.settings.mode = Mode::excel;
         s.settings.excel = excel_source(false);
       },
       LockState::error},
      {"encrypted source never opened",
       [](CoreState& s) {
         s.settings.mode = Mode::excel;
         s.settings.excel = excel_source(true);
       },
       LockState::locked},
      {"encrypted source with a load error",
       [](CoreState& s) {
         s.settings.mode = Mode::excel;
         s.settings.excel = excel_source(true);
         s.excel_error = "The file was moved.";
       },
       LockState::error},
      {"vault open",
       [](CoreState& s) {
         s.settings.mode = Mode::vault;
         s.open = testing::empty_vault();
       },
       LockState::unlocked},
      {"vault mode with a workbook open",
       [](CoreState& s) {
         s.settings.mode = Mode::vault;
         s.open = workbook({});
       },
       LockState::locked},
      {"vault mode, nothing open", [](CoreState& s) { s.settings.mode = Mode::vault; },
       LockState::locked},
  };
  for (const Case& c : cases) {
    set([&](CoreState& s) {
      // Resetting to defaults keeps fields from the previous case from leaking into this one.
      s = CoreState{};
      s.settings.onboarded = true;
      c.arrange(s);
    });
    // Comparing names rather than enum values makes a failure print readable states.
    EXPECT_EQ(lock_state_name(lock_state()), lock_state_name(c.expected)) << c.name;
  }
}

TEST_F(StateTest, LockKeepsAPlainWorkbookOpenButDropsThePendingFile) {
  set([](CoreState& s) {
    s.settings.onboarded = true;
    s.settings.mode = Mode::excel;
    s.settings.excel = excel_source(false);
    s.open = workbook({credential("s1r2", "Mail")});
    // A pending file is set so the test can show lock() clears it even though the plain workbook
    // stays open.
    s.pending = PendingFile{};
  });
  core_->lock();
  EXPECT_EQ(lock_state(), LockState::unlocked);
  // One entry left shows the workbook's credential survived the lock.
  EXPECT_EQ(core_->state_view().entry_count, 1u);
  EXPECT_FALSE(with_state(*core_, [](CoreState& s) { return s.pending.has_value(); }));
}

TEST_F(StateTest, LockClosesAVaultOrEncryptedWorkbookAndKeepsNoticeAndLastBrowser) {
  // Runs the same expectations once with an open vault and once with an encrypted workbook.
  for (const bool vault : {true, false}) {
    set([&](CoreState& s) {
      s.settings.onboarded = true;
      s.settings.mode = vault ? Mode::vault : Mode::excel;
      s.settings.excel = excel_source(true);
      if (vault) {
        s.open = testing::empty_vault();
      } else {
        s.open = workbook({credential("s1r2", "Mail")}, true);
      }
      s.notice = "a notice";
      s.last_browser = ActivityItem{"fill", SecretString("Mail"), SecretString("example.com"),
                                    "chrome", "2026-12-16T10:00:00Z"};
    });
    core_->lock();
    EXPECT_FALSE(is_open()) << vault;
    EXPECT_EQ(lock_state(), LockState::locked) << vault;
    const AppStateView view = core_->state_view();
    EXPECT_EQ(view.notice, "a notice");
    EXPECT_TRUE(view.last_browser.has_value());
  }
}

// ---- The idle lock ----

class IdleLock : public StateTest {
 protected:
  // record_activity after arranging starts the idle clock at the fake clock's current time.
  void open_vault(std::uint32_t idle_minutes) {
    set([&](CoreState& s) {
      s.settings.onboarded = true;
      s.settings.mode = Mode::vault;
      s.settings.idle_lock_minutes = idle_minutes;
      s.open = testing::empty_vault();
    });
    core_->record_activity();
  }
};

TEST_F(IdleLock, LocksAtExactlyTheIdleTimeNotASecondBefore) {
  for (const std::uint32_t minutes : {1u, 15u, 240u}) {
    open_vault(minutes);
    const std::int64_t last = last_activity(*core_);
    // Minutes become seconds; with 15 minutes the threshold is 900, so 899 seconds idle keeps the
    // vault open and 900 locks it.
    const std::int64_t threshold = std::int64_t{minutes} * 60;
    EXPECT_FALSE(core_->lock_if_idle(last + threshold - 1)) << minutes;
    EXPECT_TRUE(is_open());
    EXPECT_TRUE(core_->lock_if_idle(last + threshold)) << minutes;
    EXPECT_FALSE(is_open());
  }
}

TEST_F(IdleLock, TaskChecksEveryTenSecondsAndTellsThePageOnceWhenItLocks) {
  open_vault(1);
  const std::int64_t last = last_activity(*core_);
  std::vector<std::int64_t> told_at;  // idle seconds at each "state-changed"
  std::vector<bool> open_after_check;
  std::stop_source stop;
  // The task's waits, driven by the test: each one moves the clock; the ninth ends the task.
  TimeSource time = time_.source();
  // The first call records nothing; calls two through nine each record whether the vault is open
  // after the check that followed the previous wait, giving eight entries.
  time.sleep = [&, move = time.sleep](std::chrono::seconds duration) {
    if (time_.sleeps > 0) open_after_check.push_back(is_open());
    move(duration);
    if (time_.sleeps == 9) stop.request_stop();
  };
  // The core is rebuilt so the task uses the wrapped time source, and the vault has to be opened
  // again in the new core.
  core_ = Core::create(settings_path(), vault_path(), vault::cheapest_kdf_params, time);
  open_vault(1);
  // The fake clock has not moved, so the new core's idle clock starts at the same second.
  ASSERT_EQ(last_activity(*core_), last);

  // The call returns only once the stop token fires; the callback records how many idle seconds
  // had passed when the page was told.
  idle_lock_task(
      core_, [&] { told_at.push_back(time_.now - last); }, stop.get_token());

  // One minute of idle is 60 seconds, and the page is told only once, at that point.
  EXPECT_EQ(told_at, std::vector<std::int64_t>{60});
  // Checks at 10, 20, ..., 80 seconds: open through 50, locked from 60 on.
  EXPECT_EQ(open_after_check,
            (std::vector<bool>{true, true, true, true, true, false, false, false}));
}

TEST_F(IdleLock, NeverLocksWhatCannotBeLockedOrWhenTheClockWentBack) {
  // Nothing open.
  EXPECT_FALSE(core_->lock_if_idle(last_activity(*core_) + 100'000'000));
  // A plain workbook.
  set([](CoreState& s) {
    s.settings.onboarded = true;
    s.settings.mode = Mode::excel;
    s.settings.excel = excel_source(false);
    s.open = workbook({});
  });
  EXPECT_FALSE(core_->lock_if_idle(last_activity(*core_) + 100'000'000));
  EXPECT_TRUE(is_open());
  // An open vault, with the clock an hour back.
  open_vault(1);
  // A time before the last activity gives negative idle time, which must not lock.
  EXPECT_FALSE(core_->lock_if_idle(last_activity(*core_) - 3600));
  EXPECT_TRUE(is_open());
}

TEST_F(IdleLock, ActivityMovesTheIdleClock) {
  open_vault(5);
  // Activity at 299 seconds, one short of the 300-second threshold, moves the idle mark to the
  // current time.
  time_.now += 299;
  core_->record_activity();
  EXPECT_EQ(last_activity(*core_), time_.now.load());
  EXPECT_FALSE(core_->lock_if_idle(time_.now + 299));
  // Counted from the new mark, 299 seconds stays open and 300 locks.
  EXPECT_TRUE(core_->lock_if_idle(time_.now + 300));
}

// ---- Start-up and shared helpers ----

TEST_F(StateTest, CreateRemovesTemporaryFilesOfAnInterruptedWriteAndStartsTheIdleClock) {
  // A leftover temporary settings file from an interrupted write should be removed, while
  // unrelated files stay.
  testing::write_file(dir_ / ".settings.json.tmp-0123456789abcdef", "half");
  testing::write_file(dir_ / "keep.txt", "kept");
  // The clock is set before restart so the new core's idle clock begins at this value.
  time_.now = 1'900'000'000;
  restart();
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"keep.txt"}));
  EXPECT_EQ(last_activity(*core_), 1'900'000'000);
}

TEST_F(StateTest, FindCredentialGivesTheFirstOfTwoEqualIds) {
  set([](CoreState& s) {
    s.open = workbook({credential("s1r2", "First"), credential("s1r2", "Second")});
  });
  const auto found = with_state(*core_, [](CoreState& s) { return s.find_credential("s1r2"); });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "First");
  // Ids match case-sensitively, so the upper-case id finds nothing.
  EXPECT_FALSE(with_state(*core_, [](CoreState& s) { return s.find_credential("S1R2"); }));
}

TEST(SharedHelpers, FirstSiteHostPrefersTheFirstUsableWebsite) {
  const auto host = [](std::initializer_list<std::string_view> websites) {
    SecretList list;
    for (auto w : websites) list.emplace_back(w);
    return std::string(first_site_host(list).view());
  };
  // An entry with no host is skipped; the host loses its path and comes back in its readable form
  // instead of its encoded ASCII form.
  EXPECT_EQ(host({"not a web address", "https://xn--bcher-kva.example/login"}), "bücher.example");
  // A website without a scheme still yields a host, and the first usable entry wins over later
  // ones.
  EXPECT_EQ(host({"mail.example.com/inbox", "https://other.example"}), "mail.example.com");
  // With no usable website the first entry is returned unchanged; an empty list gives an empty
  // string.
  EXPECT_EQ(host({"not a web address"}), "not a web address");
  EXPECT_EQ(host({}), "");
}

TEST(SharedHelpers, FileDisplayNameIsTheLastComponentOrTheWholePath) {
  // Trailing slashes and a final dot are ignored, while the root, a path ending in "..", "." and
  // the empty string come back whole.
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/ann/Documents/Logins.xlsx", "Logins.xlsx"},
      {"Logins.xlsx", "Logins.xlsx"},
      {"/data/Logins.xlsx/", "Logins.xlsx"},
      {"/data//Logins.xlsx/.", "Logins.xlsx"},
      {"/", "/"},
      {"/data/..", "/data/.."},
      {".", "."},
      {"", ""},
      {"/data/Pass\xFFwords.xlsx", "Pass\xEF\xBF\xBDwords.xlsx"},
  };
  // The path is streamed with each failure so the failing case can be identified.
  for (const auto& [path, expected] : cases) EXPECT_EQ(file_display_name(path), expected) << path;
}

}  // namespace
}  // namespace ashvelins::desktop
