// The page's browser commands over the browser integration of this system.

#include "desktop/program/system_browsers.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/browser/browser_integration.hpp"

namespace ashvelins::desktop::program {
namespace {

// Adapts the dispatcher's BrowserIntegration interface to the desktop/browser free functions.
// Listing and status results are turned into JSON text, while the remove and store-page calls pass
// their results straight back.
class SystemBrowserIntegration final : public commands::BrowserIntegration {
 public:
  Result<std::string> list_browser_apps() override {
    return browser::to_json(browser::list_browser_apps());
  }
  Result<std::string> status() override { return browser::to_json(browser::status()); }
  // A failed install forwards the browser module's error unchanged; only the rows of a successful
  // install are turned into JSON.
  Result<std::string> install_manifests() override {
    auto rows = browser::install_manifests();
    if (!rows) return std::unexpected(std::move(rows.error()));
    return browser::to_json(*rows);
  }
  Result<void> remove_manifests() override { return browser::remove_manifests(); }
  Result<void> open_store_page(std::string_view browser) override {
    return browser::open_store_page(browser);
  }
};

}  // namespace

// Each call makes a new instance, and the class holds no fields of its own.
std::shared_ptr<commands::BrowserIntegration> system_browser_integration() {
  return std::make_shared<SystemBrowserIntegration>();
}

}  // namespace ashvelins::desktop::program
