// bridge_test_app: the application side of the browser bridge without a window, for the
// end-to-end tests with real browsers (browser_e2e.js) and the browser benchmark
// (bench/browser_bridge_bench.js). The real Core and the real socket server on the
// application's run time, a clipboard that keeps what it is given, and commands on standard
// input that set the state a caller needs. It must lie beside "ashvelins-native-host", like
// the application.
//
//   bridge_test_app [--no-rate-limit]
// --no-rate-limit moves the monotonic clock on 3 seconds at every reading, so that the rate
// window (30 fills a minute) never refuses a request: every request of a benchmark is
// answered.
//
// Once it serves it says "ready" (or "error <message>" and ends). Commands, one a line; each
// answers one line on standard output:
//   sheet        spreadsheet mode with logins open      -> ok
//   vault N      vault mode with N logins open: login i has the id "v-<i>" and is saved for
//                "https://www.site<i>.com/login"       -> ok
//   lock         the spreadsheet needs its password     -> ok
//   setup        the first-run set-up is not finished   -> ok
//   filling on|off                                      -> ok
//   install      the browsers' host manifests           -> the status list as JSON, or error
//   clipboard    the last copy                          -> {"seconds":N,"text":...} or null
//   activity     the last browser request and browsers seen -> JSON
//   quit         (or the end of standard input)
// The data directory comes from ASHVELINS_DATA_DIR, the home folder from HOME.

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop_test_support/open_data.hpp"
#include "desktop_test_support/request_doubles.hpp"
#include "desktop_test_support/test_runtime.hpp"
#include "test_support/entries.hpp"

namespace {

using namespace ashvelins;
using nlohmann::json;
using testing::credential;

void open_sheet(desktop::CoreState& state) {
  std::vector<mapping::Credential> logins;
  logins.push_back(credential("s1r2", "Mail", {"example.com"}, "me@example.com",
                              "correct horse battery staple"));
  // More logins for one site than a list may hold.
  for (int i = 0; i < 30; ++i) {
    logins.push_back(credential("s1r" + std::to_string(i + 3), "Shop " + std::to_string(100 + i),
                                {"shop.example.net"}, "buyer" + std::to_string(i),
                                "pw" + std::to_string(i)));
  }
  testing::open_workbook(state, std::move(logins));
  state.settings.clipboard_clear_seconds = 60;
}

void open_vault(desktop::CoreState& state, int logins) {
  vault::UnlockedVault vault = testing::empty_vault();
  for (int i = 0; i < logins; ++i) {
    vault.data.entries.push_back(testing::numbered_login<vault::VaultEntry>(
        i, "https://www.site" + std::to_string(i) + ".com/login"));
  }
  testing::open_vault(state, std::move(vault));
}

// The count after "vault ", or nothing.
std::optional<int> vault_size(std::string_view line) {
  constexpr std::string_view command = "vault ";
  if (!line.starts_with(command)) return std::nullopt;
  line.remove_prefix(command.size());
  int count = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), count);
  if (error != std::errc() || end != line.data() + line.size() || count < 0) return std::nullopt;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> flags(argv + 1, argv + argc);
  const bool rate_limited = flags.empty();
  if (!flags.empty() && (flags.size() > 1 || flags[0] != "--no-rate-limit")) {
    std::cerr << "usage: bridge_test_app [--no-rate-limit]\n";
    return 2;
  }
  const auto core = desktop::Core::create(
      paths::settings_path(), paths::vault_path(), vault::cheapest_kdf_params,
      rate_limited ? desktop::TimeSource::system() : testing::time_without_rate_limit());
  testing::ClipboardCopies clipboard;
  testing::TestRuntime runtime;
  desktop::browser::Services services{
      .core = core,
      .notify = [] {},
      .clipboard = clipboard.function(),
      .blocking = runtime.blocking(),
  };
  if (auto served = desktop::browser::serve(runtime.context(), std::move(services),
                                            {paths::ipc_socket_path()});
      !served) {
    std::cout << "error " << message(served.error()) << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "sheet") {
      with_state(*core, open_sheet);
      std::cout << "ok" << std::endl;
    } else if (const auto logins = vault_size(line)) {
      with_state(*core, [&](desktop::CoreState& state) { open_vault(state, *logins); });
      std::cout << "ok" << std::endl;
    } else if (line == "lock") {
      with_state(*core, [](desktop::CoreState& state) {
        state.settings.excel->encrypted = true;
        state.open = std::monostate{};
      });
      std::cout << "ok" << std::endl;
    } else if (line == "setup") {
      with_state(*core, [](desktop::CoreState& state) { state.settings.onboarded = false; });
      std::cout << "ok" << std::endl;
    } else if (line == "filling on" || line == "filling off") {
      const bool on = line == "filling on";
      with_state(*core,
                 [on](desktop::CoreState& state) { state.settings.browser_integration = on; });
      std::cout << "ok" << std::endl;
    } else if (line == "install") {
      const auto installed = desktop::browser::install_manifests();
      std::cout << (installed ? desktop::browser::to_json(*installed)
                              : "error " + message(installed.error()))
                << std::endl;
    } else if (line == "clipboard") {
      const auto copies = clipboard.taken();
      std::cout << (copies.empty()
                        ? json(nullptr)
                        : json{{"text", copies.back().first}, {"seconds", copies.back().second}})
                       .dump()
                << std::endl;
    } else if (line == "activity") {
      const auto view = core->state_view();
      json activity{{"extensions_seen", view.extensions_seen}, {"last_browser", nullptr}};
      if (view.last_browser) {
        activity["last_browser"] = json::parse(desktop::to_json(*view.last_browser).value().view());
      }
      std::cout << activity.dump() << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
