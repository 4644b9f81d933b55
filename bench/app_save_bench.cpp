// How a save grows with the vault: save_entry (an edited login, written to the vault file as
// the page's save does it) in vaults of several sizes (by default 10,000 and 50,000 logins), in
// rounds that take the sizes in turn, each round starting with another. Per round it prints
// each size's wall and processor time and minor page faults per save, and each size's ratio to
// the first; 5 times the logins should cost about 5 times the time, with no step between sizes.
// The logins are the earlier varied set, or the long-text set (vault_logins.hpp).
//
//   app_save_bench [rounds] [saves per round] [varied|long] [logins ...]

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

enum class Shape : std::uint8_t { varied, long_text };

constexpr const char* words[] = {"Mail",  "Bank", "Shop",   "Forum",
                                 "Cloud", "News", "Travel", "Work"};

// Logins of varied length: some with several websites, longer notes, a quote or a line feed.
vault::VaultEntry login(std::size_t i) {
  const std::string n = std::to_string(i);
  std::string notes = i % 4 == 0 ? "" : "Security question: first pet \"Rex\".\nRecovery codes.";
  if (i % 7 == 0) notes.append(300, 'n');
  vault::VaultEntry entry = testing::vault_entry(
      random::uuid_v4(), std::string(words[i % 8]) + " account " + n,
      {"https://login.example" + n + ".com/signin"}, "user" + n + "@mail.example",
      "Xk9#mP2$vL8@qR4!" + std::to_string(i * 7919), notes);
  if (i % 3 == 0) entry.websites.emplace_back("example" + n + ".org");
  return entry;
}

// A Core with a vault of `logins` open over its own data directory, saving one login again
// and again under a new title.
class Saver {
 public:
  Saver(std::size_t logins, Shape shape)
      : core_(Core::create(dir_ / "settings.json", dir_ / "vault.ashvelins",
                           vault::cheapest_kdf_params)) {
    auto vault =
        vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
    if (!vault) std::abort();
    if (shape == Shape::long_text) {
      vault->data.entries = bench::LongTextLogins::first(logins);
    } else {
      for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
    }
    edit_.id = SecretString(vault->data.entries[logins / 2].id.view());
    with_state(*core_, [&](CoreState& state) {
      state.settings.onboarded = true;
      state.settings.mode = Mode::vault;
      state.open = std::move(*vault);
    });
    edit_.websites.emplace_back("https://login.example.com/signin");
    edit_.username = SecretString("user@mail.example");
    edit_.password = SecretString("a new password");
    (void)list_entries(*core_, "");  // the list's index exists, as once the window showed it
    save();                          // the vault file and its ".previous" copy exist from here
    save();
  }

  void save() {
    edit_.title = SecretString("Edited account " + std::to_string(serial_++));
    if (!core_->save_entry(edit_)) std::abort();
  }

  [[nodiscard]] std::size_t file_size() const {
    return std::filesystem::file_size(dir_ / "vault.ashvelins");
  }

  // Milliseconds per save over `saves` saves.
  double time(int saves) {
    const auto started = Clock::now();
    for (int i = 0; i < saves; ++i) save();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count() / saves;
  }

 private:
  testing::TempDir dir_;
  std::shared_ptr<Core> core_;
  EntryInput edit_;
  int serial_ = 0;
};

// Per save: wall and thread processor time in milliseconds, and minor page faults.
struct SaveCost {
  double wall_ms = 0, cpu_ms = 0, faults = 0;
};

SaveCost measure(Saver& saver, int saves) {
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  timespec cpu_before{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  const double wall = saver.time(saves);
  timespec cpu_after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  const double cpu_ms = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) * 1e3 +
                        static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e6;
  return {wall, cpu_ms / saves, static_cast<double>(after.ru_minflt - before.ru_minflt) / saves};
}

int run(int rounds, int saves, Shape shape, const std::vector<std::size_t>& sizes) {
  std::vector<std::unique_ptr<Saver>> savers;
  for (const std::size_t logins : sizes) savers.push_back(std::make_unique<Saver>(logins, shape));
  std::printf(
      "save_entry, %s logins, %d rounds of %d saves per size; the first size's file %zu "
      "bytes, the last's %zu\n",
      shape == Shape::long_text ? "long-text" : "varied", rounds, saves,
      savers.front()->file_size(), savers.back()->file_size());
  std::printf("round");
  for (const std::size_t logins : sizes) std::printf("  %6zu: ms  cpu  faults", logins);
  std::printf("  ratios to %zu (wall, cpu)\n", sizes.front());
  const std::size_t n = sizes.size();
  std::vector<std::vector<double>> walls(n), cpus(n), wall_ratios(n), cpu_ratios(n);
  for (int round = 1; round <= rounds; ++round) {
    std::vector<SaveCost> costs(n);
    // Each round starts with another size, so that none always runs first.
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round - 1)) % n;
      costs[i] = measure(*savers[i], saves);
    }
    std::printf("%5d", round);
    for (const SaveCost& cost : costs) {
      std::printf("  %10.1f %5.1f %6.0f", cost.wall_ms, cost.cpu_ms, cost.faults);
    }
    for (std::size_t i = 0; i < n; ++i) {
      walls[i].push_back(costs[i].wall_ms);
      cpus[i].push_back(costs[i].cpu_ms);
      wall_ratios[i].push_back(costs[i].wall_ms / costs[0].wall_ms);
      cpu_ratios[i].push_back(costs[i].cpu_ms / costs[0].cpu_ms);
      if (i > 0) std::printf("  %.2f %.2f", wall_ratios[i].back(), cpu_ratios[i].back());
    }
    std::printf("\n");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Spread w = spread(walls[i]), c = spread(cpus[i]);
    std::printf("%6zu logins: median %.1f ms (%.1f-%.1f), processor %.1f ms (%.1f-%.1f)", sizes[i],
                w.median, w.low, w.high, c.median, c.low, c.high);
    if (i > 0) {
      const Spread r = spread(wall_ratios[i]), rc = spread(cpu_ratios[i]);
      std::printf("; ratio to %zu per round: median %.2f (%.2f-%.2f), processor %.2f (%.2f-%.2f)",
                  sizes[0], r.median, r.low, r.high, rc.median, rc.low, rc.high);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace ashvelins::desktop

int main(int argc, char** argv) {
  using ashvelins::desktop::Shape;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int saves = argc > 2 ? std::atoi(argv[2]) : 5;
  Shape shape = Shape::varied;
  if (argc > 3 && std::string_view(argv[3]) == "long") shape = Shape::long_text;
  const bool shape_ok =
      argc <= 3 || shape == Shape::long_text || std::string_view(argv[3]) == "varied";
  std::vector<std::size_t> sizes;
  for (int i = 4; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 50'000};
  const bool sizes_ok = sizes.size() >= 2 && std::all_of(sizes.begin(), sizes.end(),
                                                         [](std::size_t s) { return s >= 2; });
  if (rounds < 1 || saves < 1 || !shape_ok || !sizes_ok) {
    std::fprintf(stderr,
                 "usage: app_save_bench [rounds] [saves per round] [varied|long] [logins ...]\n");
    return 2;
  }
  return ashvelins::desktop::run(rounds, saves, shape, sizes);
}
