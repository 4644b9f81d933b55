// Reading and parsing a large workbook happens outside the state mutex: while one thread
// inspects or reloads a workbook of 50,000 rows, the page's state view answers at once, and
// shows the state from before the read. The probe is made once the reading thread has spent
// some processor time, so it is inside the read; were the mutex held for the read, the probe
// would wait for its end and see the new state instead.

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/sheet_fixtures.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t rows = 50'000;  // the reader's limit, heading row included

class SheetResponsiveTest : public testing::CoreTest {
 protected:
  // One workbook for the whole program: a heading row and 49,999 logins of five columns.
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir;
    std::string body = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Title</t></is></c>)"
                       R"(<c r="B1" t="inlineStr"><is><t>Website</t></is></c>)"
                       R"(<c r="C1" t="inlineStr"><is><t>Username</t></is></c>)"
                       R"(<c r="D1" t="inlineStr"><is><t>Password</t></is></c>)"
                       R"(<c r="E1" t="inlineStr"><is><t>Notes</t></is></c></row>)";
    body.reserve(rows * 330);
    for (std::size_t r = 2; r <= rows; ++r) {
      const std::string n = std::to_string(r);
      const auto cell = [&](char column, const std::string& text) {
        body += std::string("<c r=\"") + column + n + "\" t=\"inlineStr\"><is><t>" + text +
                "</t></is></c>";
      };
      body += "<row r=\"" + n + "\">";
      cell('A', "Account " + n);
      cell('B', "https://site" + n + ".example/login");
      cell('C', "user" + n + "@example.org");
      cell('D', "pw-" + n + "-secret");
      cell('E', "Security question for row " + n);
      body += "</row>";
    }
    const Bytes bytes = testing::zip_bytes(*folder_, testing::workbook_parts({{"Logins", body}}));
    testing::write_file(path(), as_text(bytes));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  [[nodiscard]] static fs::path path() { return *folder_ / "Large.xlsx"; }

  // Runs `read` on another thread and, once that thread has used a little processor time (it
  // is then inside the read, which takes far more), gives what `probe` sees here. Fails when
  // the read ended before it could be probed.
  template <class Probe>
  auto probe_during(const std::function<void()>& read, Probe probe) {
    std::atomic<bool> done{false};
    std::jthread reader([&] {
      read();
      done = true;
    });
    clockid_t clock{};
    EXPECT_EQ(::pthread_getcpuclockid(reader.native_handle(), &clock), 0);
    timespec used{};
    while (!done && ::clock_gettime(clock, &used) == 0 && used.tv_sec == 0 &&
           used.tv_nsec < 10'000'000) {
      std::this_thread::yield();
    }
    auto seen = probe();
    EXPECT_FALSE(done) << "the read ended before the probe: make the workbook larger";
    return seen;
  }

  static testing::TempDir* folder_;
};

testing::TempDir* SheetResponsiveTest::folder_ = nullptr;

TEST_F(SheetResponsiveTest, StateAnswersWhileAWorkbookIsInspected) {
  testing::TempDir files;
  const fs::path small = files / "Small.xlsx";
  fs::copy_file(fs::path(ASHVELINS_TEST_DATA_DIR) / "sheet" / "changes" / "openpyxl_base.xlsx",
                small);
  ASSERT_TRUE(core_->inspect_file(small.string(), std::nullopt).has_value());

  Result<FileInfo> info =
      std::unexpected(AppError{AppError::Kind::SpreadsheetNotRead, {}, "not run"});
  const std::string pending_path =
      probe_during([&] { info = core_->inspect_file(path().string(), std::nullopt); },
                   [&] {
                     EXPECT_EQ(core_->state_view().lock, LockState::setup);
                     return with_state(*core_, [](const CoreState& state) {
                       return state.pending ? state.pending->path : "";
                     });
                   });
  EXPECT_EQ(pending_path, small.string()) << "the earlier pick, until the read is done";
  ASSERT_TRUE(info.has_value()) << message(info.error());
  const auto preview = core_->preview_mapping("Logins", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  EXPECT_EQ(preview->total, rows - 1);
}

TEST_F(SheetResponsiveTest, StateViewAnswersWhileTheSavedWorkbookIsReadAgain) {
  // The user's five logins, then the same list grown to 49,999 logins.
  testing::TempDir files;
  const fs::path file = files / "Logins.xlsx";
  fs::copy_file(fs::path(ASHVELINS_TEST_DATA_DIR) / "sheet" / "changes" / "openpyxl_base.xlsx",
                file);
  ASSERT_TRUE(core_->inspect_file(file.string(), std::nullopt).has_value());
  const auto preview = core_->preview_mapping("Logins", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  ASSERT_EQ(core_->excel_accept(preview->mapping), Result<std::size_t>(5));
  fs::copy_file(path(), file, fs::copy_options::overwrite_existing);

  Result<std::size_t> refreshed =
      std::unexpected(AppError{AppError::Kind::SpreadsheetNotRead, {}, "not run"});
  const AppStateView during = probe_during([&] { refreshed = core_->excel_refresh(); },
                                           [&] { return core_->state_view(); });
  EXPECT_EQ(during.lock, LockState::unlocked);
  ASSERT_TRUE(during.excel.has_value());
  EXPECT_EQ(during.excel->count, 5U) << "the logins from before, until the read is done";

  EXPECT_EQ(refreshed, Result<std::size_t>(rows - 1));
  const AppStateView after = core_->state_view();
  EXPECT_EQ(after.excel->count, rows - 1);
  EXPECT_EQ(after.excel->refresh_note,
            "The spreadsheet had changed, and Ashvelins now shows the latest version.");
}

}  // namespace
}  // namespace ashvelins::desktop
