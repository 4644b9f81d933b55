// browser_bench_app: the application side of the browser benchmark (browser_bridge_bench.js),
// never shipped. The real Core with a vault of 10,000 logins open and the real socket server
// on an Asio run time, as the application runs them; it writes the browsers' host manifests
// as the application does at start (into the HOME that the benchmark gives it), says "ready"
// on standard output and serves until its standard input ends. It must lie beside
// "ashvelins-native-host", like the application.
//
// Login i is saved for "https://www.site<i>.com/login" with the id "v-<i>". The rate window
// would refuse fills after 30 a minute: the monotonic clock moves on 3 seconds at every
// reading so that every fill is really answered.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "core/paths.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"

namespace {

using namespace ashvelins;

constexpr int login_count = 10'000;

vault::UnlockedVault vault_of_logins() {
  auto unlocked = vault::UnlockedVault::create("correct horse", vault::cheapest_kdf_params);
  if (!unlocked) fatal("no vault");
  for (int i = 0; i < login_count; ++i) {
    vault::VaultEntry entry;
    entry.id = SecretString("v-" + std::to_string(i));
    entry.title = SecretString("Login " + std::to_string(i));
    entry.websites.emplace_back("https://www.site" + std::to_string(i) + ".com/login");
    entry.username = SecretString("user" + std::to_string(i) + "@example.com");
    entry.password = SecretString("correct horse battery staple " + std::to_string(i));
    unlocked->data.entries.push_back(std::move(entry));
  }
  return std::move(*unlocked);
}

}  // namespace

int main() {
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  desktop::TimeSource time = desktop::TimeSource::system();
  time.monotonic_now = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(*ticks += 3));
  };
  const auto core = desktop::Core::create(paths::settings_path(), paths::vault_path(),
                                          vault::cheapest_kdf_params, time);
  core->with_state([](desktop::CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = desktop::Mode::vault;
    state.open = desktop::OpenVault(vault_of_logins());
  });

  asio::io_context context;
  auto guard = asio::make_work_guard(context);
  asio::thread_pool pool(4);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&context] { context.run(); });

  desktop::ipc_server::Services services{
      .core = core,
      .notify = [] {},
      .clipboard = [](SecretString, std::uint32_t) -> std::expected<void, std::string> {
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
  if (const auto installed = desktop::browser_integration::install_manifests(); !installed) {
    std::cout << "error " << message(installed.error()) << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  guard.reset();
  context.stop();
  for (std::thread& worker : workers) worker.join();
  pool.join();
  return 0;
}
