// The browsers' host manifests in a home folder of the test's own, the browsers found on PATH,
// and a store page opened in a stand-in browser program.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/protocol.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Each test gets its own temporary home folder with HOME pointed at it. The browser:: functions
// build manifest paths from HOME, so every file they write or read lands inside that folder.
class BrowserIntegrationTest : public ::testing::Test {
 protected:
  [[nodiscard]] fs::path home() const { return home_.path(); }
  [[nodiscard]] fs::path chrome_manifest() const {
    return home() / ".config/google-chrome/NativeMessagingHosts/com.ashvelins.native.json";
  }
  [[nodiscard]] fs::path firefox_manifest() const {
    return home() / ".mozilla/native-messaging-hosts/com.ashvelins.native.json";
  }
  // The host path beside this program, or an empty string when native_host_path gives none. The
  // expected manifest text can be built either way.
  [[nodiscard]] static std::string host() {
    return browser::native_host_path().value_or("").string();
  }
  // "label:detected:installed" per row.
  [[nodiscard]] static std::string summary(const std::vector<browser::BrowserStatus>& rows) {
    std::string text;
    // Rows are joined with single spaces in the order status() returns them, so each expected
    // string also checks that order, for example "Chrome:1:1 Chromium:0:0 Edge:0:0 Firefox:1:1".
    for (const auto& row : rows) {
      if (!text.empty()) text += " ";
      text += row.browser + ":" + (row.detected ? "1" : "0") + ":" + (row.installed ? "1" : "0");
    }
    return text;
  }

  // home_ must be declared before home_variable_. Members are initialized in declaration order,
  // and home_variable_'s initializer reads home_.path().
  testing::TempDir home_;
  testing::ScopedEnv home_variable_{"HOME", home_.path().string()};
};

TEST_F(BrowserIntegrationTest, ManifestsAreWrittenOnlyForBrowsersThatHaveRun) {
  // Only Chrome's and Firefox's config folders exist. The expectation is that install_manifests
  // creates NativeMessagingHosts for those two, reports Chromium and Edge as neither detected nor
  // installed, and creates no folder for them.
  fs::create_directories(home() / ".config/google-chrome");  // no NativeMessagingHosts yet
  fs::create_directories(home() / ".mozilla");
  const auto installed = browser::install_manifests();
  ASSERT_TRUE(installed.has_value()) << message(installed.error());
  EXPECT_EQ(summary(*installed), "Chrome:1:1 Chromium:0:0 Edge:0:0 Firefox:1:1");
  // Row 0 is Chrome, and its location is the manifest's full path under the test home.
  EXPECT_EQ((*installed)[0].location, chrome_manifest().string());
  EXPECT_FALSE(fs::exists(home() / ".config/chromium"));

  const auto origins = protocol::chrome_allowed_origins();
  // Chrome's manifest is compared byte for byte: keys in sorted order, a two-space indent and a
  // closing newline. allowed_origins must hold protocol's two origins, and path must be the host.
  EXPECT_EQ(read_file(chrome_manifest()),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"" +
                origins[0] +
                "\",\n"
                "    \"" +
                origins[1] +
                "\"\n"
                "  ],\n"
                "  \"description\": \"Ashvelins desktop app\",\n"
                "  \"name\": \"com.ashvelins.native\",\n"
                "  \"path\": \"" +
                host() +
                "\",\n"
                "  \"type\": \"stdio\"\n"
                "}\n");
  // Firefox's manifest is parsed rather than compared as text. It names the add-on through
  // allowed_extensions and must carry no allowed_origins.
  const json firefox = json::parse(read_file(firefox_manifest()));
  EXPECT_EQ(firefox["allowed_extensions"], json::array({protocol::firefox_allowed_addon_id()}));
  EXPECT_FALSE(firefox.contains("allowed_origins"));
  EXPECT_EQ(firefox["path"], host());
}

TEST_F(BrowserIntegrationTest, AForeignOrDamagedManifestIsNotInstalledUntilRewritten) {
  fs::create_directories(chrome_manifest().parent_path());
  const fs::path chromium =
      home() / ".config/chromium/NativeMessagingHosts/com.ashvelins.native.json";
  fs::create_directories(chromium.parent_path());
  const fs::path edge =
      home() / ".config/microsoft-edge/NativeMessagingHosts/com.ashvelins.native.json";
  fs::create_directories(edge.parent_path());
  fs::create_directories(firefox_manifest().parent_path());

  // The four manifests are in four states. Chrome's names another path, Chromium's path is not a
  // string, Edge's has the right path but a foreign name and an extra member, and Firefox's is
  // cut-off JSON.
  write_file(chrome_manifest(), R"({"path": "/opt/old/ashvelins-native-host"})");
  write_file(chromium, R"({"path": 7})");
  write_file(edge, R"({"path": ")" + host() + R"(", "name": "other", "extra": true})");
  write_file(firefox_manifest(), R"({"path": ")" + host());
  // Only Edge counts as installed. By this expectation a matching path is enough, whatever the
  // other members say.
  EXPECT_EQ(summary(browser::status()), "Chrome:1:0 Chromium:1:0 Edge:1:1 Firefox:1:0");

  // install_manifests rewrites all four, including the foreign and damaged ones.
  ASSERT_TRUE(browser::install_manifests().has_value());
  EXPECT_EQ(summary(browser::status()), "Chrome:1:1 Chromium:1:1 Edge:1:1 Firefox:1:1");
  // Replaced in one step: no temporary file is left beside the manifest.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(chrome_manifest().parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // The closing "}\n" shows the full manifest replaced the short foreign file rather than leaving
  // part of it.
  EXPECT_TRUE(read_file(chrome_manifest()).ends_with("}\n"));

  // Without a known host nothing counts as installed.
  EXPECT_FALSE(browser::dir_status(browser::manifest_dirs()[0], std::nullopt).installed);
}

TEST_F(BrowserIntegrationTest, RemovingDeletesManifestsAndKeepsFolders) {
  // Removing when there are no manifests at all is still a success.
  EXPECT_TRUE(browser::remove_manifests().has_value());  // nothing there: nothing to do

  fs::create_directories(home() / ".config/google-chrome");
  fs::create_directories(home() / ".mozilla");
  ASSERT_TRUE(browser::install_manifests().has_value());
  ASSERT_TRUE(browser::remove_manifests().has_value());
  EXPECT_FALSE(fs::exists(chrome_manifest()));
  EXPECT_FALSE(fs::exists(firefox_manifest()));
  // Only the files go. The NativeMessagingHosts folder stays, so Chrome and Firefox are still
  // detected, now with no manifest installed (":1:0").
  EXPECT_TRUE(fs::is_directory(chrome_manifest().parent_path()));
  EXPECT_EQ(summary(browser::status()), "Chrome:1:0 Chromium:0:0 Edge:0:0 Firefox:1:0");
}

TEST_F(BrowserIntegrationTest, AManifestThatCannotBeWrittenNamesItsPath) {
  fs::create_directories(home() / ".config/google-chrome");
  // A file where the manifest folder should be.
  write_file(home() / ".config/google-chrome/NativeMessagingHosts", "");
  const auto installed = browser::install_manifests();
  ASSERT_FALSE(installed.has_value());
  // The error is ManifestNotWritten with the manifest path as its subject, and the message begins
  // with that path followed by ": ".
  EXPECT_EQ(installed.error().kind, AppError::Kind::ManifestNotWritten);
  EXPECT_EQ(installed.error().subject, chrome_manifest().string());
  EXPECT_TRUE(message(installed.error()).starts_with(chrome_manifest().string() + ": "))
      << message(installed.error());
}

// ---- Browsers on PATH and store pages ----

class BrowserProgramTest : public BrowserIntegrationTest {
 protected:
  // An executable stand-in for a browser that writes its arguments to "<name>.args".
  fs::path place_browser(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    // The script writes its arguments to "<name>.args.tmp" and then moves that file to
    // "<name>.args". arguments_of waits for "<name>.args", so it never reads a half-written list.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home() / name).string() +
                            ".args.tmp'\n/bin/mv '" + (home() / name).string() + ".args.tmp' '" +
                            (home() / name).string() + ".args'\n");
    // owner_all gives the owner execute permission, so a PATH search can start the file.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  // What the stand-in was started with, once it has run.
  std::string arguments_of(const std::string& name) {
    const fs::path file = home() / (name + ".args");
    // The browser runs as a separate process, so the file is polled every 10 ms for up to 500
    // tries, about five seconds. read_file is called whether or not the file appeared.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(file);
  }
};

TEST_F(BrowserProgramTest, BrowsersAreFoundByTheirPackagesProgramNames) {
  const fs::path bin = home() / "bin";
  place_browser(bin, "firefox-esr");
  place_browser(bin, "microsoft-edge-stable");
  // A relative PATH entry (the current folder) is never searched.
  place_browser(fs::current_path() / "relative-bin", "google-chrome");
  // The PATH has a relative entry, an empty entry and the absolute bin folder. google-chrome sits
  // only in the relative entry, so with both relative and empty entries skipped Chrome is not
  // found. "opera" is no known id.
  const testing::ScopedEnv path("PATH", "relative-bin::" + bin.string());
  EXPECT_EQ(browser::find_browser_app("firefox"), bin / "firefox-esr");
  EXPECT_EQ(browser::find_browser_app("edge"), bin / "microsoft-edge-stable");
  EXPECT_FALSE(browser::find_browser_app("chrome").has_value());
  EXPECT_FALSE(browser::find_browser_app("opera").has_value());
  // The relative folder is under the current directory, not the test home, so it is removed by
  // hand.
  fs::remove_all(fs::current_path() / "relative-bin");

  const auto apps = browser::list_browser_apps();
  // The list is Chrome, Edge and Firefox, in that order. Edge is of kind "chrome" and shares
  // Chrome's store page, and Firefox has no store_url.
  EXPECT_EQ(
      browser::to_json(apps),
      R"([{"id":"chrome","name":"Google Chrome","kind":"chrome","found":false,)"
      R"("store_url":")" +
          browser::chrome_store_page() +
          R"("},)"
          R"({"id":"edge","name":"Microsoft Edge","kind":"chrome","found":true,)"
          R"("store_url":")" +
          browser::chrome_store_page() +
          R"("},)"
          R"({"id":"firefox","name":"Firefox","kind":"firefox","found":true,"store_url":null}])");
}

TEST_F(BrowserProgramTest, TheStorePageOpensInTheChosenBrowser) {
  const fs::path bin = home() / "bin";
  place_browser(bin, "google-chrome-stable");
  place_browser(bin, "firefox");
  const testing::ScopedEnv path("PATH", bin.string());

  ASSERT_TRUE(browser::open_store_page("chrome").has_value());
  // The found program is started with the store page URL as its only argument.
  EXPECT_EQ(arguments_of("google-chrome-stable"), browser::chrome_store_page() + "\n");
  EXPECT_TRUE(
      browser::chrome_store_page().starts_with("https://chromewebstore.google.com/detail/"));

  // Firefox is found but has no extension, so the error is NoExtensionFor. Edge is not on PATH, so
  // it is BrowserNotFound. Ids are case-sensitive, so "Chrome" is UnknownBrowser.
  EXPECT_EQ(browser::open_store_page("firefox").error(),
            AppError(AppError::Kind::NoExtensionFor, "Firefox"));
  EXPECT_EQ(browser::open_store_page("edge").error(),
            AppError(AppError::Kind::BrowserNotFound, "Microsoft Edge"));
  EXPECT_EQ(browser::open_store_page("Chrome").error(), AppError(AppError::Kind::UnknownBrowser));
}

TEST_F(BrowserProgramTest, ABrowserThatCannotStartIsReported) {
  const fs::path bin = home() / "bin";
  fs::create_directories(bin);
  // The file is executable but has no format the system can run. Starting it fails, and the
  // message carries the OS error text and number.
  write_file(bin / "google-chrome", "not a program");
  fs::permissions(bin / "google-chrome", fs::perms::owner_all);
  const testing::ScopedEnv path("PATH", bin.string());
  EXPECT_EQ(message(browser::open_store_page("chrome").error()),
            "Couldn't open Google Chrome: Exec format error (os error 8)");
}

}  // namespace
}  // namespace ashvelins::desktop
