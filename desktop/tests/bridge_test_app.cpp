// bridge_test_app: the application side of the browser bridge without a window, for the
// end-to-end tests with real browsers. The real Core and the real socket server on an Asio
// run time, a clipboard that keeps what it is given, and commands on standard input that set
// the state a test needs. It must lie beside "ashvelins-native-host", like the application.
//
// Commands, one a line; each answers one line on standard output:
//   sheet        spreadsheet mode with logins open      -> ok
//   lock         the spreadsheet needs its password     -> ok
//   setup        the first-run set-up is not finished   -> ok
//   filling on|off                                      -> ok
//   install      the browsers' host manifests           -> the status list as JSON, or error
//   clipboard    the last copy                          -> {"seconds":N,"text":...} or null
//   activity     the last browser request and browsers seen -> JSON
//   quit
// The data directory comes from ASHVELINS_DATA_DIR, the home folder from HOME.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"

namespace {

using namespace ashvelins;
using nlohmann::json;

mapping::Credential login(std::string id, std::string title, std::string website,
                          std::string username, std::string password) {
  mapping::Credential made;
  made.id = SecretString(id);
  made.title = SecretString(title);
  made.websites.emplace_back(website);
  made.username = SecretString(username);
  made.password = SecretString(password);
  return made;
}

void open_sheet(desktop::CoreState& state) {
  state.settings.onboarded = true;
  state.settings.mode = desktop::Mode::excel;
  state.settings.excel = desktop::ExcelSource{"/data/Logins.xlsx", {"Sheet1", 0, {}}, false};
  state.settings.clipboard_clear_seconds = 60;
  desktop::OpenWorkbook workbook;
  workbook.credentials.push_back(
      login("s1r2", "Mail", "example.com", "me@example.com", "correct horse battery staple"));
  // More logins for one site than a list may hold.
  for (int i = 0; i < 30; ++i) {
    workbook.credentials.push_back(login("s1r" + std::to_string(i + 3),
                                         "Shop " + std::to_string(100 + i), "shop.example.net",
                                         "buyer" + std::to_string(i), "pw" + std::to_string(i)));
  }
  state.open = std::move(workbook);
}

}  // namespace

int main() {
  const auto core = desktop::Core::create(paths::settings_path(), paths::vault_path(),
                                          vault::cheapest_kdf_params);
  std::mutex clipboard_mutex;
  std::optional<std::pair<std::string, std::uint32_t>> clipboard;

  asio::io_context context;
  auto guard = asio::make_work_guard(context);
  asio::thread_pool pool(4);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&context] { context.run(); });

  desktop::ipc_server::Services services{
      .core = core,
      .notify = [] {},
      .clipboard = [&](SecretString text,
                       std::uint32_t seconds) -> std::expected<void, std::string> {
        std::lock_guard lock(clipboard_mutex);
        clipboard.emplace(std::string(text.view()), seconds);
        return {};
      },
      .blocking =
          [&pool](std::move_only_function<void()> job) { asio::post(pool, std::move(job)); },
  };
  if (auto served =
          desktop::ipc_server::serve(context, std::move(services), {paths::ipc_socket_path()});
      !served) {
    std::cout << "error " << message(served.error()) << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "sheet") {
      core->with_state(open_sheet);
      std::cout << "ok" << std::endl;
    } else if (line == "lock") {
      core->with_state([](desktop::CoreState& state) {
        state.settings.excel->encrypted = true;
        state.open = std::monostate{};
      });
      std::cout << "ok" << std::endl;
    } else if (line == "setup") {
      core->with_state([](desktop::CoreState& state) { state.settings.onboarded = false; });
      std::cout << "ok" << std::endl;
    } else if (line == "filling on" || line == "filling off") {
      const bool on = line == "filling on";
      core->with_state(
          [on](desktop::CoreState& state) { state.settings.browser_integration = on; });
      std::cout << "ok" << std::endl;
    } else if (line == "install") {
      const auto installed = desktop::browser_integration::install_manifests();
      std::cout << (installed ? desktop::browser_integration::to_json(*installed)
                              : "error " + message(installed.error()))
                << std::endl;
    } else if (line == "clipboard") {
      std::lock_guard lock(clipboard_mutex);
      std::cout << (clipboard ? json{{"text", clipboard->first}, {"seconds", clipboard->second}}
                              : json(nullptr))
                       .dump()
                << std::endl;
    } else if (line == "activity") {
      const auto view = core->state_view();
      json activity{{"extensions_seen", view.extensions_seen}, {"last_browser", nullptr}};
      if (view.last_browser) {
        activity["last_browser"] = json::parse(desktop::to_json(*view.last_browser).view());
      }
      std::cout << activity.dump() << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  guard.reset();
  context.stop();
  for (std::thread& worker : workers) worker.join();
  pool.join();
  return 0;
}
