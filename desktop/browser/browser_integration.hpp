#pragma once

// How the browsers find the native-messaging host: the host manifests in each browser's
// folder (written, checked and removed here), the browsers for which the extension is offered
// with whether each is installed, and the extension's store page opened in one of them.
// Synchronous code without state; errors are the application's (AppError).

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop::browser {

// The host name that the extension connects to and that names the manifest file.
inline constexpr std::string_view host_name = "com.ashvelins.native";

// A browser's profile folder, which holds the folder of its host manifests.
struct ManifestDir {
  std::filesystem::path path;             // the browser's own folder; its presence detects it
  std::filesystem::path manifest_folder;  // where its host manifests go
  std::string label;                      // "Chrome", "Chromium", "Edge", "Firefox"
  bool chrome = false;                    // Chrome family (else Firefox)
};

// One row of the manifest status list.
struct BrowserStatus {
  std::string browser;  // the label
  bool detected = false;
  bool installed = false;  // a manifest that names the installed host
  std::string location;    // the manifest's full path
};

// One row of the browser list.
struct BrowserApp {
  std::string id;
  std::string name;
  std::string kind;
  bool found = false;
  std::optional<std::string> store_url;
};

// The extension's page in the Chrome Web Store (Google Chrome and Microsoft Edge alike).
[[nodiscard]] std::string chrome_store_page();

// The native host beside the application as text, or why it cannot be named.
[[nodiscard]] Result<std::string> installed_host_path();

// Chrome, Chromium, Edge and Firefox, in that order, under the user's home folder.
[[nodiscard]] std::vector<ManifestDir> manifest_dirs();
[[nodiscard]] std::filesystem::path manifest_path(const ManifestDir& dir);

// The pretty-printed manifest text, ending in a newline.
[[nodiscard]] std::string chrome_manifest(std::string_view host_path);
[[nodiscard]] std::string firefox_manifest(std::string_view host_path);

// Atomic; creates the manifest folder when it is missing.
[[nodiscard]] Result<void> write_manifest(const std::filesystem::path& path,
                                          std::string_view manifest);

// Writes the manifest of every browser whose folder exists; the status afterwards, or the
// first error (earlier manifests stay written, later folders are left alone).
[[nodiscard]] Result<std::vector<BrowserStatus>> install_manifests();
// Deletes every manifest that exists; the first failure stops.
[[nodiscard]] Result<void> remove_manifests();
[[nodiscard]] std::vector<BrowserStatus> status();
[[nodiscard]] BrowserStatus dir_status(const ManifestDir& dir,
                                       const std::optional<std::string>& host_path);

[[nodiscard]] std::vector<BrowserApp> list_browser_apps();
// The browser's program, or nothing when it is not installed.
[[nodiscard]] std::optional<std::filesystem::path> find_browser_app(std::string_view id);
// Opens the store page of the browser `id` in that browser; the browser is not waited for.
[[nodiscard]] Result<void> open_store_page(std::string_view id);
// Starts `browser` with `address` as its one argument, without a shell and without waiting.
[[nodiscard]] std::expected<void, IoError> open_in_browser(const std::filesystem::path& browser,
                                                           std::string_view address);

// JSON arrays of the two lists, members in the order of the records above.
[[nodiscard]] std::string to_json(std::span<const BrowserStatus> rows);
[[nodiscard]] std::string to_json(std::span<const BrowserApp> rows);

}  // namespace ashvelins::desktop::browser
