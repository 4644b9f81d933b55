// The answer of the page's list_entries command, as the dispatcher builds it for one key press
// in the search box, over 10,000 and 50,000 logins (every login listed: the longest answer),
// side by side with two references over the same rows: copying the answer's bytes, the floor
// of any way to hand it over, and the JSON library writing the same rows.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "core/tests/support/temp_dir.hpp"
#include "core/vault.hpp"
#include "desktop/commands.hpp"
#include "desktop/state.hpp"

namespace ashvelins::desktop {
namespace {

// Logins as the page's performance test imports them.
vault::VaultEntry login(std::size_t i) {
  vault::VaultEntry entry;
  entry.id = SecretString(random::uuid_v4());
  std::string number = std::to_string(i);
  number.insert(0, number.size() < 5 ? 5 - number.size() : 0, '0');
  entry.title = SecretString("Account " + number);
  entry.websites.emplace_back("site" + std::to_string(i) + ".example.com");
  entry.username = SecretString("person" + std::to_string(i));
  entry.password = SecretString("pw" + std::to_string(i));
  entry.created = SecretString("2026-01-02T03:04:05Z");
  entry.modified = entry.created;
  return entry;
}

class KeptAnswer final : public Answer {
 public:
  explicit KeptAnswer(SecretString& out) : out_(out) {}
  void resolve(std::string_view json) override { out_ = SecretString(json); }
  void reject(std::string_view) override { std::abort(); }

 private:
  SecretString& out_;
};

// A Core with a vault of `logins` open, over its own data directory, and its dispatcher.
struct OpenCore {
  explicit OpenCore(std::size_t logins)
      : core(Core::create(dir / "settings.json", dir / "vault.ashvelins",
                          vault::cheapest_kdf_params)) {
    auto vault =
        vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
    if (!vault) std::abort();
    for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
    core->with_state([&](CoreState& state) {
      state.settings.onboarded = true;
      state.settings.mode = Mode::vault;
      state.open = std::move(*vault);
    });
    outside.core = core;
  }

  // One list_entries call through the dispatcher, as a key press sends it.
  SecretString answer(std::string_view query) {
    SecretString out;
    std::string arguments = R"({"query":")";
    arguments += query;
    arguments += R"("})";
    CommandCall call{"list_entries", SecretString(arguments), std::make_unique<KeptAnswer>(out)};
    if (!invoke_handler(outside, std::move(call))) std::abort();
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<Core> core;
  Outside outside;
};

OpenCore& open_core(std::size_t logins) {
  static std::map<std::size_t, std::unique_ptr<OpenCore>> cores;
  auto& core = cores[logins];
  if (!core) core = std::make_unique<OpenCore>(logins);
  return *core;
}

void set_counters(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// The command's answer for a query that every login matches ("A" of "Account").
void BM_ListEntriesAnswer(benchmark::State& state) {
  OpenCore& open = open_core(static_cast<std::size_t>(state.range(0)));
  (void)open.answer("");  // the list's index is built once per change of the vault
  std::size_t bytes = 0;
  for (auto _ : state) {
    SecretString answer = open.answer("a");
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  set_counters(state, bytes);
}
BENCHMARK(BM_ListEntriesAnswer)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Reference: a copy of the answer's bytes into a new wiping buffer.
void BM_CopyOfTheAnswerBytes(benchmark::State& state) {
  const SecretString answer = open_core(static_cast<std::size_t>(state.range(0))).answer("a");
  for (auto _ : state) {
    SecretString copy(answer.view());
    benchmark::DoNotOptimize(copy);
  }
  set_counters(state, answer.size());
}
BENCHMARK(BM_CopyOfTheAnswerBytes)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Reference: the JSON library writing the same rows from its own values, built beforehand.
void BM_JsonLibraryDumpOfTheRows(benchmark::State& state) {
  const SecretString answer = open_core(static_cast<std::size_t>(state.range(0))).answer("a");
  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(answer.view());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string dumped = rows.dump();
    bytes = dumped.size();
    benchmark::DoNotOptimize(dumped);
  }
  if (bytes != answer.size()) std::abort();  // the same text, so the same work
  set_counters(state, bytes);
}
BENCHMARK(BM_JsonLibraryDumpOfTheRows)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ashvelins::desktop

BENCHMARK_MAIN();
