// An encrypted workbook's open password: held in the wiping type while the wizard or the open
// workbook needs it, dropped at lock, and never written anywhere: after every step no byte
// sequence of it (UTF-8 or the UTF-16 that the decryption hashes) is in any file of the data
// directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

static_assert(std::is_same_v<decltype(PendingFile::password), std::optional<SecretString>>);
static_assert(std::is_same_v<decltype(OpenWorkbook::password), std::optional<SecretString>>);

constexpr std::string_view open_password = "Tabellen-Schlüssel 7§ open";

fs::path encrypted_fixture() {
  return fs::path(ASHVELINS_TEST_DATA_DIR) / "sheet" / "changes" / "openpyxl_base_encrypted.xlsx";
}

std::string utf16le(std::string_view ascii_or_utf8) {
  // The password's scalar values are all below U+10000: one unit each.
  std::string units;
  for (std::size_t i = 0; i < ascii_or_utf8.size();) {
    const auto lead = static_cast<unsigned char>(ascii_or_utf8[i]);
    char32_t value = lead;
    std::size_t length = 1;
    if (lead >= 0xE0) {
      value = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      value = lead & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length; ++k) {
      value = value << 6 | (static_cast<unsigned char>(ascii_or_utf8[i + k]) & 0x3F);
    }
    units += static_cast<char>(value & 0xFF);
    units += static_cast<char>(value >> 8);
    i += length;
  }
  return units;
}

// Every file under `folder` (recursively) that holds `needle`, and the number of files looked
// at.
std::pair<std::vector<std::string>, std::size_t> files_holding(const fs::path& folder,
                                                               std::string_view needle) {
  std::vector<std::string> holding;
  std::size_t looked_at = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++looked_at;
    if (testing::read_file(entry.path()).find(needle) != std::string::npos) {
      holding.push_back(entry.path().string());
    }
  }
  return {holding, looked_at};
}

class SheetPasswordTest : public testing::CoreTest {
 protected:
  // No trace of the password in the data directory, nor in what the page is shown.
  void expect_not_written(std::string_view step) {
    SCOPED_TRACE(step);
    for (const std::string& needle :
         {std::string(open_password), utf16le(open_password), std::string("Tabellen-Schl")}) {
      const auto [holding, looked_at] = files_holding(dir_.path(), needle);
      EXPECT_GE(looked_at, 1U) << "the settings file at least";
      EXPECT_TRUE(holding.empty()) << holding.front();
    }
    EXPECT_EQ(state_json().find("Tabellen"), std::string::npos);
  }

  [[nodiscard]] std::optional<std::string> open_workbook_password() {
    return with_state(*core_, [](const CoreState& state) -> std::optional<std::string> {
      const auto* open = std::get_if<OpenWorkbook>(&state.open);
      if (open == nullptr || !open->password) return std::nullopt;
      return std::string(open->password->view());
    });
  }

  testing::TempDir files_;
};

TEST_F(SheetPasswordTest, KeptInMemoryWhileOpenDroppedAtLockNeverWritten) {
  const fs::path file = files_ / "Logins.xlsx";
  fs::copy_file(encrypted_fixture(), file);

  const auto asked = core_->inspect_file(file.string(), std::nullopt);
  ASSERT_TRUE(asked.has_value()) << message(asked.error());
  EXPECT_TRUE(asked->needs_password);
  const auto inspected = core_->inspect_file(file.string(), SecretString(open_password));
  ASSERT_TRUE(inspected.has_value()) << message(inspected.error());
  EXPECT_TRUE(inspected->encrypted);
  with_state(*core_, [](const CoreState& state) {
    ASSERT_TRUE(state.pending.has_value());
    ASSERT_TRUE(state.pending->password.has_value());
    EXPECT_EQ(state.pending->password->view(), open_password);
  });
  const auto preview = core_->preview_mapping("Logins", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());

  ASSERT_EQ(core_->excel_accept(preview->mapping), Result<std::size_t>(5));
  EXPECT_EQ(open_workbook_password(), std::string(open_password));
  with_state(*core_, [](const CoreState& state) { EXPECT_FALSE(state.pending.has_value()); });
  const Settings saved = Settings::load(settings_path());
  ASSERT_TRUE(saved.excel.has_value());
  EXPECT_TRUE(saved.excel->encrypted) << "the flag is stored, the password is not";
  expect_not_written("after accepting");

  ASSERT_EQ(core_->excel_refresh(), Result<std::size_t>(5));
  EXPECT_EQ(open_workbook_password(), std::string(open_password));
  expect_not_written("after a refresh");

  core_->lock();
  EXPECT_EQ(open_workbook_password(), std::nullopt);
  with_state(*core_, [](const CoreState& state) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(state.open));
  });
  EXPECT_FALSE(core_->excel_refresh().has_value()) << "nothing left to read the file with";
  expect_not_written("after locking");

  // A wizard abandoned after the password was given: locking drops the pending copy too.
  ASSERT_TRUE(core_->inspect_file(file.string(), SecretString(open_password)).has_value());
  core_->lock();
  with_state(*core_, [](const CoreState& state) { EXPECT_FALSE(state.pending.has_value()); });
  expect_not_written("after an abandoned wizard");

  restart();
  EXPECT_EQ(core_->state_view().lock, LockState::locked);
  EXPECT_EQ(open_workbook_password(), std::nullopt);
  expect_not_written("after a restart");
}

}  // namespace
}  // namespace ashvelins::desktop
