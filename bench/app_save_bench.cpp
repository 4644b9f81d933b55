// How a save grows with the vault: save_entry (an edited login, written to the vault file as
// the page's save does it) in a vault of 10,000 logins and in one of 50,000, in alternating
// rounds, each round a few saves of each in turn first. Per round it prints the time per save
// of both and their ratio; 5 times the logins should cost about 5 times the time.
//
//   app_save_bench [rounds] [saves per round] [small logins] [large logins]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "round_spread.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::desktop {
namespace {

using ashvelins::bench::Spread;
using ashvelins::bench::spread;

using Clock = std::chrono::steady_clock;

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
  explicit Saver(std::size_t logins)
      : core_(Core::create(dir_ / "settings.json", dir_ / "vault.ashvelins",
                           vault::cheapest_kdf_params)) {
    auto vault =
        vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
    if (!vault) std::abort();
    for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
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

int run(int rounds, int saves, std::size_t small_logins, std::size_t large_logins) {
  Saver small(small_logins);
  Saver large(large_logins);
  std::printf("save_entry, %zu against %zu logins; %d rounds of %d saves each\n", large_logins,
              small_logins, rounds, saves);
  std::printf("round  small ms/save  large ms/save  ratio\n");
  std::vector<double> small_times, large_times, ratios;
  for (int round = 1; round <= rounds; ++round) {
    double small_ms = 0, large_ms = 0;
    if (round % 2 == 1) {
      small_ms = small.time(saves);
      large_ms = large.time(saves);
    } else {
      large_ms = large.time(saves);
      small_ms = small.time(saves);
    }
    small_times.push_back(small_ms);
    large_times.push_back(large_ms);
    ratios.push_back(large_ms / small_ms);
    std::printf("%5d  %13.1f  %13.1f  %5.2f\n", round, small_ms, large_ms, large_ms / small_ms);
  }
  const Spread s = spread(small_times), l = spread(large_times), r = spread(ratios);
  std::printf("small: median %.1f ms (%.1f-%.1f); large: median %.1f ms (%.1f-%.1f)\n", s.median,
              s.low, s.high, l.median, l.low, l.high);
  std::printf("ratio per round: median %.2f, range %.2f-%.2f\n", r.median, r.low, r.high);
  return 0;
}

}  // namespace
}  // namespace ashvelins::desktop

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int saves = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t small = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10'000;
  const std::size_t large = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 50'000;
  if (rounds < 1 || saves < 1 || small < 2 || large < 2) {
    std::fprintf(stderr, "usage: app_save_bench [rounds] [saves per round] [small] [large]\n");
    return 2;
  }
  return ashvelins::desktop::run(rounds, saves, small, large);
}
