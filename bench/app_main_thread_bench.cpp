// How long the window's thread waits while the vault is saved: a vault of 50,000 logins open,
// one thread saving an edited login back to back (as the save_entry task does), and the main
// thread answering the page's quick commands (get_state, a list_entries for one letter and
// get_entry) between short sleeps, as a user who types and scrolls meanwhile. Each quick
// command is timed from its call to its answer, waiting for the state included.
//
// Rounds alternate between the same quick commands with and without the saves beside them;
// per round it prints the longest and the 99th-percentile wait, and the ratio of the longest
// waits of a saving round and the quiet round before it. The logins are the bench's own uniform
// ones, or the long-text set (vault_logins.hpp); the list's query is "a" unless given.
//
//   app_main_thread_bench [logins] [rounds] [seconds per round] [uniform|long] [query]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "round_spread.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_logins.hpp"

namespace ashvelins::desktop {
namespace {

using ashvelins::bench::Spread;
using ashvelins::bench::spread;

using Clock = std::chrono::steady_clock;

vault::VaultEntry login(std::size_t i) {
  const std::string n = std::to_string(i);
  return testing::vault_entry(
      random::uuid_v4(), "Account " + n, {"https://login.site" + n + ".example.com/signin"},
      "person" + n + "@mail.example", "Xk9#mP2$vL8@qR4!" + n, "Recovery codes kept offline.");
}

struct Waits {
  std::vector<double> milliseconds;
  [[nodiscard]] double longest() const {
    return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
  }
  [[nodiscard]] double percentile(double p) const {
    if (milliseconds.empty()) return 0;
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(static_cast<double>(sorted.size()) * p))];
  }
};

// The quick commands for `seconds`, each timed.
Waits quick_commands(Core& core, const std::string& id, std::string_view query, double seconds) {
  Waits waits;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto timed = [&](auto&& command) {
    const auto started = Clock::now();
    command();
    waits.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  };
  while (Clock::now() < end) {
    timed([&] { (void)to_json(core.state_view()); });
    timed([&] {
      if (!core.list_entries_json(query)) std::abort();
    });
    timed([&] {
      if (!core.get_entry(id)) std::abort();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return waits;
}

int run(std::size_t logins, int rounds, double seconds, bool long_text, std::string_view query) {
  testing::TempDir dir;
  std::shared_ptr<Core> core =
      Core::create(dir / "settings.json", dir / "vault.ashvelins", vault::cheapest_kdf_params);
  auto vault =
      vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
  if (!vault) std::abort();
  if (long_text) {
    vault->data.entries = bench::LongTextLogins::first(logins);
  } else {
    for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
  }
  const std::string id(vault->data.entries[logins / 2].id.view());
  with_state(*core, [&](CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = Mode::vault;
    state.open = std::move(*vault);
  });
  EntryInput edit;
  edit.id = SecretString(id);
  edit.websites.emplace_back("site.example.com");
  edit.username = SecretString("person");
  edit.password = SecretString("a password");
  int serial = 0;
  const auto save = [&] {
    edit.title = SecretString("Edited account " + std::to_string(serial++));
    if (!core->save_entry(edit)) std::abort();
  };
  save();  // the vault file and its ".previous" copy exist from here on
  save();

  std::printf(
      "%zu %s logins, list query \"%.*s\"; %d rounds of %.1f s each way; waits in "
      "milliseconds\n",
      logins, long_text ? "long-text" : "uniform", static_cast<int>(query.size()), query.data(),
      rounds, seconds);
  std::printf("round  quiet: longest    p99   saving: longest    p99  saves  longest ratio\n");
  std::vector<double> ratios;
  std::vector<double> longest_saving;
  for (int round = 1; round <= rounds; ++round) {
    const Waits quiet = quick_commands(*core, id, query, seconds);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
      while (!stop) {
        save();
        ++saves;
      }
    });
    const Waits saving = quick_commands(*core, id, query, seconds);
    stop = true;
    saver.join();
    const double ratio = saving.longest() / quiet.longest();
    ratios.push_back(ratio);
    longest_saving.push_back(saving.longest());
    std::printf("%5d  %14.2f %6.2f  %15.2f %6.2f  %5d  %13.2f\n", round, quiet.longest(),
                quiet.percentile(0.99), saving.longest(), saving.percentile(0.99), saves.load(),
                ratio);
  }
  const Spread saving = spread(longest_saving), ratio = spread(ratios);
  std::printf("longest wait while saving: median %.2f ms, range %.2f-%.2f ms\n", saving.median,
              saving.low, saving.high);
  std::printf("ratio to the quiet rounds: median %.2f, range %.2f-%.2f\n", ratio.median, ratio.low,
              ratio.high);
  return 0;
}

}  // namespace
}  // namespace ashvelins::desktop

int main(int argc, char** argv) {
  const std::size_t logins = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  const std::string_view shape = argc > 4 ? argv[4] : "uniform";
  const std::string_view query = argc > 5 ? argv[5] : "a";
  if (logins < 2 || rounds < 1 || seconds <= 0 || (shape != "uniform" && shape != "long")) {
    std::fprintf(stderr,
                 "usage: app_main_thread_bench [logins] [rounds] [seconds per round] "
                 "[uniform|long] [query]\n");
    return 2;
  }
  return ashvelins::desktop::run(logins, rounds, seconds, shape == "long", query);
}
