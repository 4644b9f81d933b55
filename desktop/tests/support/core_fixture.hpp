#pragma once

// A Core over a fresh data directory with a clock that tests move by hand, and vaults cheap
// enough to create by the hundred.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/open_data.hpp"
#include "test_support/immutable.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::testing {

// Wall and monotonic time that move only when a test moves them; each sleep of a background
// task advances both by its length.
class ManualTime {
 public:
  std::atomic<std::int64_t> now{1'800'000'000};
  std::atomic<std::int64_t> monotonic_seconds{0};
  std::atomic<int> sleeps{0};

  [[nodiscard]] desktop::TimeSource source() {
    return desktop::TimeSource{
        .now_unix = [this] { return now.load(); },
        .monotonic_now =
            [this] {
              return std::chrono::steady_clock::time_point(
                  std::chrono::seconds(monotonic_seconds.load()));
            },
        .sleep =
            [this](std::chrono::seconds duration) {
              now += duration.count();
              monotonic_seconds += duration.count();
              ++sleeps;
            },
    };
  }
};

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() { restart(); }

  // A new Core over the same data directory, as at the next start of the application.
  void restart() {
    core_ = desktop::Core::create(settings_path(), vault_path(), vault::cheapest_kdf_params,
                                  time_.source());
  }

  [[nodiscard]] std::filesystem::path settings_path() const { return dir_ / "settings.json"; }
  [[nodiscard]] std::filesystem::path vault_path() const { return dir_ / "vault.ashvelins"; }

  // Creates the vault (and so leaves it open).
  void create_vault() {
    const auto created = core_->vault_create(SecretString(master_password));
    ASSERT_TRUE(created.has_value()) << message(created.error());
  }

  // Saves a new login and gives its id.
  std::string add(std::string_view title, std::initializer_list<std::string_view> websites = {},
                  std::string_view username = "", std::string_view password = "",
                  std::string_view notes = "") {
    desktop::EntryInput input;
    input.title = SecretString(title);
    for (std::string_view website : websites) input.websites.emplace_back(website);
    input.username = SecretString(username);
    input.password = SecretString(password);
    input.notes = SecretString(notes);
    const auto saved = core_->save_entry(input);
    EXPECT_TRUE(saved.has_value()) << message(saved.error());
    return saved ? std::string(saved->view()) : std::string();
  }

  // The titles the list shows for a query, joined by "|", or the error message.
  [[nodiscard]] std::string listed(std::string_view query = "") const {
    const auto rows = list_entries(*core_, query);
    if (!rows) return message(rows.error());
    std::string joined;
    for (const auto& row : *rows) {
      if (!joined.empty()) joined += "|";
      joined += row.title;
    }
    return joined;
  }

  [[nodiscard]] std::string state_json() const {
    return std::string(desktop::to_json(core_->state_view()).value().view());
  }

  TempDir dir_;
  ManualTime time_;
  std::shared_ptr<desktop::Core> core_;
};

}  // namespace ashvelins::testing
