// Power-cut safety of the settings file: on a file system that forgets at a cut whatever was
// not flushed, a write cut before or after any of its flushes leaves a file that reads as the
// old settings or the new ones, never as the defaults of a file set aside as unreadable, and
// once the write has returned, the new ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "core/fsutil.hpp"
#include "desktop/app/settings.hpp"
#include "test_support/power_cut_mount.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using testing::CutPoint;

Settings settings_with(std::uint32_t idle, std::uint32_t clipboard, const char* browser) {
  Settings settings;
  settings.onboarded = true;
  settings.mode = Mode::vault;
  settings.idle_lock_minutes = idle;
  settings.clipboard_clear_seconds = clipboard;
  settings.extensions_seen = {browser};
  return settings;
}

struct SettingsCase {
  const char* name;
  const char* file;                // in the test's folder
  std::optional<Settings> before;  // nothing: no file yet, which reads as the defaults
};

void PrintTo(const SettingsCase& entry, std::ostream* out) { *out << entry.name; }

class SettingsPowerCut : public ::testing::TestWithParam<SettingsCase> {
 protected:
  void SetUp() override {
    if (const std::string why = testing::fuse_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(mount_.start(), "") << "the power-cut file system";
  }
  void TearDown() override { EXPECT_EQ(mount_.stop(), "") << "the power-cut file system"; }

  testing::PowerCutMount mount_;
};

TEST_P(SettingsPowerCut, EveryCutLeavesTheOldOrTheNewSettings) {
  const std::optional<Settings>& before = GetParam().before;
  const fs::path file = GetParam().file;
  const Settings old_settings = before.value_or(Settings{});
  const Settings new_settings = settings_with(60, 120, "firefox");
  ASSERT_NE(old_settings, new_settings);

  const auto prepare = [&](const fs::path& folder) {
    if (before) {
      ASSERT_TRUE(write_settings_file(folder / file, to_file_text(*before)));
    }
  };
  const auto operation = [&](const fs::path& folder) {
    return write_settings_file(folder / file, to_file_text(new_settings)).has_value();
  };
  const auto check = [&](const fs::path& folder, const CutPoint& point) {
    const Settings loaded = Settings::load(folder / file);
    if (point.kind == CutPoint::Kind::after_return) {
      EXPECT_EQ(to_file_text(loaded), to_file_text(new_settings));
    } else {
      EXPECT_TRUE(loaded == old_settings || loaded == new_settings) << to_file_text(loaded);
    }
    // The start-up's clean-up leaves nothing but the settings file.
    if (!fs::exists((folder / file).parent_path())) return;
    fsutil::clean_temp_files((folder / file).parent_path());
    for (const auto& left : fs::directory_iterator((folder / file).parent_path())) {
      EXPECT_EQ(left.path().filename(), "settings.json");
    }
  };
  testing::cut_at_every_flush(mount_, prepare, operation, check);
}

const SettingsCase settings_cases[] = {
    {"FirstWrite", "settings.json", std::nullopt},
    {"FirstWriteIntoADataFolderNotYetMade", "data/settings.json", std::nullopt},
    {"Overwrite", "settings.json", settings_with(5, 15, "chrome")},
};

INSTANTIATE_TEST_SUITE_P(File, SettingsPowerCut, ::testing::ValuesIn(settings_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ashvelins::desktop
