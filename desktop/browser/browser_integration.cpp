/*
 * Writes, checks and removes the native-messaging host manifests in each browser's folder, and
 * lists the offered browsers with their store page. install_manifests locates the host with
 * installed_host_path, builds a Chrome- or Firefox-family manifest through manifest_text and
 * writes it with write_manifest. It then returns status(), which rereads every manifest and counts
 * it installed only when its "path" equals the host path. No state lives between calls: each one
 * looks at the file system afresh, and the folders, program lookup and launch come from the
 * platform's file (browser_integration_linux.cpp on Linux).
 */
#include "desktop/browser/browser_integration.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/fsutil.hpp"
#include "core/protocol.hpp"
#include "core/utf8.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/app_error.hpp"
#include "desktop/browser/ipc_server.hpp"

namespace ashvelins::desktop::browser {
namespace {

namespace fs = std::filesystem;

// A browser for which the extension is offered.
struct KnownBrowser {
  std::string_view id;    // "chrome", "edge", "firefox"
  std::string_view name;  // "Google Chrome", ...
  std::string_view kind;  // the extension family: "chrome" or "firefox"
  bool has_store_page = false;
};

// The three offered browsers, in their fixed order.
constexpr std::array<KnownBrowser, 3> browsers{{
    {"chrome", "Google Chrome", "chrome", true},
    {"edge", "Microsoft Edge", "chrome", true},
    {"firefox", "Firefox", "firefox", false},
}};

// The caller's object brings only the family's allow list; the four shared members are set here
// and overwrite any of the same name. With the replace handler, invalid UTF-8 in host_path becomes
// U+FFFD instead of throwing, and non-ASCII text stays UTF-8 rather than being escaped.
std::string manifest_text(nlohmann::json manifest, std::string_view host_path) {
  manifest["description"] = "Ashvelins desktop app";
  manifest["name"] = host_name;
  manifest["path"] = host_path;
  manifest["type"] = "stdio";
  return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Through the file's buffer: iterators over it make an optimising GCC warn of a null buffer.
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file yields an empty string, not nothing; dir_status's parse of it gives no object,
  // so the row reads not installed.
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

bool is_existing_directory(const fs::path& path) {
  std::error_code ignored;
  // The error_code overload turns failures such as a denied permission into "not a directory"
  // instead of throwing.
  return fs::is_directory(path, ignored);
}

}  // namespace

std::string chrome_store_page() {
  // The published extension is the first allowed one: "chrome-extension://<id>/".
  std::string origin = protocol::chrome_allowed_origins().front();
  constexpr std::string_view scheme = "chrome-extension://";
  const std::string id = origin.substr(scheme.size(), origin.size() - scheme.size() - 1);
  return "https://chromewebstore.google.com/detail/" + id;
}

Result<std::string> installed_host_path() {
  const auto host = browser::native_host_path();
  // HelperNotLocated when the host's place cannot be worked out; HelperMissing, with the path,
  // when nothing there is a regular file.
  if (!host) return fail(AppError::Kind::HelperNotLocated);
  std::error_code ignored;
  if (!fs::is_regular_file(*host, ignored)) {
    return fail({AppError::Kind::HelperMissing, utf8::lossy(host->native())});
  }
  return utf8::lossy(host->native());
}

fs::path manifest_path(const ManifestDir& dir) {
  return dir.manifest_folder / (std::string(host_name) + ".json");
}

std::string chrome_manifest(std::string_view host_path) {
  return manifest_text({{"allowed_origins", protocol::chrome_allowed_origins()}}, host_path);
}

std::string firefox_manifest(std::string_view host_path) {
  return manifest_text(
      {{"allowed_extensions", nlohmann::json::array({protocol::firefox_allowed_addon_id()})}},
      host_path);
}

Result<void> write_manifest(const fs::path& path, std::string_view manifest) {
  // A byte view over the manifest's own characters, valid only while `manifest` is.
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  if (auto written = fsutil::atomic_write(path, bytes); !written) {
    return fail(
        {AppError::Kind::ManifestNotWritten, utf8::lossy(path.native()), message(written.error())});
  }
  return {};
}

Result<std::vector<BrowserStatus>> install_manifests() {
  auto host = installed_host_path();
  if (!host) return fail(std::move(host.error()));
  for (const ManifestDir& dir : manifest_dirs()) {
    // A browser that has never run gets nothing.
    if (!is_existing_directory(dir.path)) continue;
    // Chromium and Edge get the same manifest as Chrome.
    const std::string text = dir.chrome ? chrome_manifest(*host) : firefox_manifest(*host);
    if (auto written = write_manifest(manifest_path(dir), text); !written) {
      return fail(std::move(written.error()));
    }
  }
  // Reports by reading the written files back, so the result shows what is on disk.
  return status();
}

Result<void> remove_manifests() {
  for (const ManifestDir& dir : manifest_dirs()) {
    const fs::path path = manifest_path(dir);
    std::error_code error;
    // On an error exists() reports false, so a manifest whose presence cannot be checked is
    // skipped rather than failing.
    if (!fs::exists(path, error)) continue;
    if (fs::remove(path, error); error) {
      return fail({AppError::Kind::ManifestNotRemoved, utf8::lossy(path.native()),
                   message(IoError{IoError::Kind::Os, error.value()})});
    }
  }
  return {};
}

std::vector<BrowserStatus> status() {
  auto host = installed_host_path();
  // The reason for a missing host is dropped; with no host every row reads not installed.
  const std::optional<std::string> known = host ? std::optional(std::move(*host)) : std::nullopt;
  std::vector<BrowserStatus> rows;
  for (const ManifestDir& dir : manifest_dirs()) rows.push_back(dir_status(dir, known));
  return rows;
}

BrowserStatus dir_status(const ManifestDir& dir, const std::optional<std::string>& host_path) {
  const fs::path path = manifest_path(dir);
  bool installed = false;
  if (host_path) {
    if (const auto text = read_text(path)) {
      // No callback and exceptions off: malformed text gives a discarded value, which fails
      // is_object below.
      const auto manifest = nlohmann::json::parse(*text, nullptr, false);
      if (manifest.is_object()) {
        const auto member = manifest.find("path");
        // An exact string match, so a manifest naming the same host through another spelling of
        // its path counts as not installed.
        installed = member != manifest.end() && member->is_string() &&
                    member->get_ref<const std::string&>() == *host_path;
      }
    }
  }
  return BrowserStatus{dir.label, is_existing_directory(dir.path), installed,
                       utf8::lossy(path.native())};
}

std::vector<BrowserApp> list_browser_apps() {
  std::vector<BrowserApp> rows;
  for (const KnownBrowser& browser : browsers) {
    rows.push_back(
        BrowserApp{std::string(browser.id), std::string(browser.name), std::string(browser.kind),
                   find_browser_app(browser.id).has_value(),
                   browser.has_store_page ? std::optional(chrome_store_page()) : std::nullopt});
  }
  return rows;
}

Result<void> open_store_page(std::string_view id) {
  const KnownBrowser* browser = nullptr;
  for (const KnownBrowser& known : browsers) {
    if (known.id == id) browser = &known;
  }
  // Checks run in order: an unknown id, a browser without a store page (so "firefox" fails before
  // any program lookup), a program not found, then a launch that failed.
  if (browser == nullptr) return fail(AppError::Kind::UnknownBrowser);
  const std::string name(browser->name);
  if (!browser->has_store_page) {
    return fail({AppError::Kind::NoExtensionFor, name});
  }
  const auto program = find_browser_app(id);
  if (!program) return fail({AppError::Kind::BrowserNotFound, name});
  if (auto opened = open_in_browser(*program, chrome_store_page()); !opened) {
    return fail({AppError::Kind::BrowserNotOpened, name, message(opened.error())});
  }
  return {};
}

std::string to_json(std::span<const BrowserStatus> rows) {
  AnswerWriter out;
  out.begin_array();
  for (const BrowserStatus& row : rows) {
    out.begin_object().key("browser").text(row.browser);
    out.key("detected").boolean(row.detected).key("installed").boolean(row.installed);
    out.key("location").text(row.location).end_object();
  }
  out.end_array();
  // Copies the finished text out of the writer's buffer.
  return std::string(out.take().view());
}

std::string to_json(std::span<const BrowserApp> rows) {
  AnswerWriter out;
  out.begin_array();
  for (const BrowserApp& row : rows) {
    out.begin_object().key("id").text(row.id).key("name").text(row.name);
    out.key("kind").text(row.kind).key("found").boolean(row.found);
    out.key("store_url").optional_text(row.store_url).end_object();
  }
  out.end_array();
  return std::string(out.take().view());
}

}  // namespace ashvelins::desktop::browser
