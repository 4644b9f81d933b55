// Application state costs: the login list over 50,000 logins with a query and without one
// (and the first list after a change, which builds the list's index again),
// one login's detail and the state view; and save_entry in a vault of 10,000 logins side by
// side with VaultStore::save of the same vault alone (the file write is the bulk of both).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::desktop {
namespace {

constexpr std::string_view password = "correct horse battery staple";
constexpr const char* words[] = {"Mail",  "Bank", "Shop",   "Forum",
                                 "Cloud", "News", "Travel", "Work"};

vault::VaultEntry login(std::size_t i) {
  const std::string n = std::to_string(i);
  return testing::vault_entry(random::uuid_v4(), std::string(words[i % 8]) + " account " + n,
                              {"https://login.example" + n + ".com/signin", "example" + n + ".com"},
                              "user" + n + "@example.org", "p4ssw0rd-" + std::to_string(i * 7919),
                              "Security question: first pet. Recovery codes kept on paper.");
}

vault::UnlockedVault vault_of(std::size_t logins) {
  auto vault = vault::UnlockedVault::create(password, vault::cheapest_kdf_params);
  if (!vault) std::abort();
  for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
  return std::move(*vault);
}

// A Core with a vault of `logins` open, over its own data directory.
struct OpenCore {
  explicit OpenCore(std::size_t logins)
      : core(Core::create(dir / "settings.json", dir / "vault.ashvelins",
                          vault::cheapest_kdf_params)) {
    with_state(*core, [&](CoreState& state) {
      state.settings.onboarded = true;
      state.settings.mode = Mode::vault;
      state.open = vault_of(logins);
    });
  }
  [[nodiscard]] std::string id_at(std::size_t index) {
    return with_state(*core, [&](CoreState& state) {
      return std::string(state.open_vault()->data.entries[index].id.view());
    });
  }

  testing::TempDir dir;
  std::shared_ptr<Core> core;
};

OpenCore& large() {
  static OpenCore core(50'000);
  return core;
}

void BM_ListEntriesWithQuery(benchmark::State& state) {
  Core& core = *large().core;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto listed = list_entries(core, "  Bank ");  // one login in eight
    rows = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListEntriesWithQuery)->Unit(benchmark::kMillisecond);

void BM_ListEntriesEmptyQuery(benchmark::State& state) {
  Core& core = *large().core;
  for (auto _ : state) {
    auto listed = list_entries(core, "");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListEntriesEmptyQuery)->Unit(benchmark::kMillisecond);

void BM_ListEntriesNoMatch(benchmark::State& state) {
  Core& core = *large().core;
  for (auto _ : state) {
    auto listed = list_entries(core, "no such login");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListEntriesNoMatch)->Unit(benchmark::kMillisecond);

// The first list after a change of the vault, which builds the list's index again.
void BM_ListEntriesAfterChange(benchmark::State& state) {
  Core& core = *large().core;
  for (auto _ : state) {
    with_state(core,
               [](CoreState& open) { (void)std::get<OpenVault>(open.open).vault_to_change(); });
    auto listed = list_entries(core, "");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListEntriesAfterChange)->Unit(benchmark::kMillisecond);

void BM_GetEntry(benchmark::State& state) {
  Core& core = *large().core;
  const std::string id = large().id_at(25'000);
  for (auto _ : state) {
    auto view = core.get_entry(id);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_GetEntry)->Unit(benchmark::kMicrosecond);

void BM_StateView(benchmark::State& state) {
  Core& core = *large().core;
  for (auto _ : state) {
    auto view = core.state_view();
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_StateView)->Unit(benchmark::kMicrosecond);

void BM_StateViewJson(benchmark::State& state) {
  Core& core = *large().core;
  for (auto _ : state) {
    auto json = to_json(core.state_view());
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_StateViewJson)->Unit(benchmark::kMicrosecond);

// ---- Saving: the operation against the store alone ----

void BM_SaveEntry10k(benchmark::State& state) {
  OpenCore open(10'000);
  EntryInput input;
  input.id = SecretString(open.id_at(5'000));
  input.title = SecretString("Renamed account");
  input.websites.emplace_back("https://renamed.example.com");
  input.username = SecretString("renamed@example.org");
  input.password = SecretString("a new password");
  for (auto _ : state) {
    auto saved = open.core->save_entry(input);
    if (!saved) state.SkipWithError(message(saved.error()).c_str());
  }
}
BENCHMARK(BM_SaveEntry10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaultStoreSave10k(benchmark::State& state) {
  testing::TempDir dir;
  const vault::VaultStore store(dir / "vault.ashvelins");
  vault::UnlockedVault vault = vault_of(10'000);
  for (auto _ : state) {
    auto saved = store.save(vault);
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_VaultStoreSave10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ashvelins::desktop

BENCHMARK_MAIN();
