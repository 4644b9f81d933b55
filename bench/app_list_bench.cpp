// The answer of the page's list_entries command, as the dispatcher builds it for one key press
// in the search box, over 10,000 and 50,000 logins, for queries that list every login, most,
// a few and none; side by side, in the same rounds, two references over the same rows: copying
// the answer's bytes, the floor of any way to hand it over, and the JSON library writing the
// same rows. Then the first answer after a login was added, edited or deleted, against the
// answer that follows it; and the first answer after an unlock and after an import commit, on
// long-text logins (vault_logins.hpp), against the answer that follows it: the page asks for the
// list on the window's thread as soon as either returns, so the first answer is the window's
// wait.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/commands/commands.hpp"
#include "round_spread.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_logins.hpp"

namespace ashvelins::desktop {
namespace {

using ashvelins::bench::set_ratio_counters;

// Logins as the page's performance test imports them.
vault::VaultEntry login(std::size_t i) {
  const std::string n = std::to_string(i);
  const std::string padded = std::string(n.size() < 5 ? 5 - n.size() : 0, '0') + n;
  return testing::vault_entry(random::uuid_v4(), "Account " + padded, {"site" + n + ".example.com"},
                              "person" + n, "pw" + n);
}

class KeptAnswer final : public commands::Answer {
 public:
  explicit KeptAnswer(SecretString& out) : out_(out) {}
  void resolve(std::string_view json) override { out_ = SecretString(json); }
  void reject(std::string_view) override { std::abort(); }

 private:
  SecretString& out_;
};

// A Core with a vault of `logins` open (the uniform ones, or the long-text set), over its own
// data directory, and its dispatcher.
struct OpenCore {
  explicit OpenCore(std::size_t logins, bool long_text = false)
      : core(Core::create(dir / "settings.json", dir / "vault.ashvelins",
                          vault::cheapest_kdf_params)) {
    auto vault =
        vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
    if (!vault) std::abort();
    if (long_text) {
      vault->data.entries = bench::LongTextLogins::first(logins);
    } else {
      for (std::size_t i = 0; i < logins; ++i) vault->data.entries.push_back(login(i));
    }
    with_state(*core, [&](CoreState& state) {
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
    commands::CommandCall call{"list_entries", SecretString(arguments),
                               std::make_unique<KeptAnswer>(out)};
    if (!commands::invoke_handler(outside, std::move(call))) std::abort();
    return out;
  }

  testing::TempDir dir;
  std::shared_ptr<Core> core;
  commands::Outside outside;
};

OpenCore& open_core(std::size_t logins, bool long_text = false) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<OpenCore>> cores;
  auto& core = cores[{logins, long_text}];
  if (!core) core = std::make_unique<OpenCore>(logins, long_text);
  return *core;
}

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// The queries a user types: none (the whole list), one letter that nearly every login holds, a
// word that a few hold, one that none holds, and two Cyrillic letters that many long-text
// logins hold (their first byte is in nearly every Cyrillic letter).
constexpr std::string_view queries[] = {"", "a", "site4242", "zzzz", "по"};

// The command's answer for one query; each round then copies an answer's bytes into a new
// wiping buffer (the floor of any way to hand the answer over) and has the JSON library write
// the same rows from its own values. ratio_* are the answer's time over the copy's, per round.
void BM_ListEntriesAnswer(benchmark::State& state) {
  OpenCore& open = open_core(static_cast<std::size_t>(state.range(0)), state.range(2) != 0);
  const std::string_view query = queries[state.range(1)];
  const SecretString expected = open.answer(query);  // the index is built once per change
  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(expected.view());
  if (rows.dump() != expected.view()) std::abort();  // the same text, so the same work
  std::vector<double> ratios;
  double copy_total = 0;
  double library_total = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    SecretString answer = open.answer(query);
    const double answer_time = milliseconds_since(started);
    state.SetIterationTime(answer_time / 1000);
    benchmark::DoNotOptimize(answer);

    started = Clock::now();
    SecretString copy(expected.view());
    benchmark::DoNotOptimize(copy);
    const double copy_time = milliseconds_since(started);
    started = Clock::now();
    std::string dumped = rows.dump();
    benchmark::DoNotOptimize(dumped);
    library_total += milliseconds_since(started);
    copy_total += copy_time;
    ratios.push_back(answer_time / copy_time);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(expected.size());
  state.counters["copy_ms"] = copy_total / rounds;
  state.counters["json_library_ms"] = library_total / rounds;
  set_ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_ListEntriesAnswer)
    ->ArgsProduct({{10'000, 50'000}, {0, 1, 2, 3}, {0}})
    ->ArgsProduct({{10'000, 50'000}, {0, 1, 4}, {1}})
    ->ArgNames({"logins", "query", "long_text"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

enum class Change : std::uint8_t { add, edit, remove };

// A login's new contents for round `serial`; the edit of login `id` when one is given.
EntryInput changed_login(int serial, std::optional<std::string_view> id) {
  EntryInput input;
  if (id) input.id = SecretString(*id);
  input.title = SecretString("Changed " + std::to_string(serial));
  input.websites.emplace_back("changed.example.com");
  input.password = SecretString("pw");
  return input;
}

struct TwoAnswers {
  double first_ms;
  double again_ms;
};

// Times `answer` twice in a row, the first as the iteration's time; both must agree. Each
// answer goes before the next is asked for, as the window's answers go once handed over.
template <class Answer>
TwoAnswers answer_twice(benchmark::State& state, Answer answer) {
  const auto digest = [](const SecretString& text) {
    return std::hash<std::string_view>{}(text.view());
  };
  TwoAnswers times{};
  std::size_t first_digest = 0;
  {
    const auto started = Clock::now();
    const SecretString first = answer();
    times.first_ms = milliseconds_since(started);
    first_digest = digest(first);
  }
  state.SetIterationTime(times.first_ms / 1000);
  const auto started = Clock::now();
  const SecretString again = answer();
  times.again_ms = milliseconds_since(started);
  if (digest(again) != first_digest) std::abort();
  return times;
}

// The first answer for the whole list after one login was added, edited or deleted (the save's
// own time is not counted), and in the same round the answer once more with nothing changed:
// ratio_* are the first answer's time over the second's.
void BM_FirstListAfterChange(benchmark::State& state) {
  OpenCore& open = open_core(static_cast<std::size_t>(state.range(0)));
  const auto change = static_cast<Change>(state.range(1));
  (void)open.answer("");
  std::vector<double> ratios;
  double later_total = 0;
  int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const EntryList rows = *list_entries(*open.core, "");
    const std::string id(rows[rows.size() / 2].id);
    const EntryInput input = changed_login(
        serial++, change == Change::edit ? std::optional<std::string_view>(id) : std::nullopt);
    const bool done = change == Change::remove ? open.core->delete_entry(id).has_value()
                                               : open.core->save_entry(input).has_value();
    if (!done) std::abort();
    // A deleted login is put back, so that every round lists as many logins.
    if (change == Change::remove && !open.core->save_entry(input).has_value()) std::abort();
    state.ResumeTiming();

    const TwoAnswers times = answer_twice(state, [&] { return open.answer(""); });
    later_total += times.again_ms;
    ratios.push_back(times.first_ms / times.again_ms);
  }
  state.counters["later_list_ms"] = later_total / static_cast<double>(state.iterations());
  set_ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_FirstListAfterChange)
    ->ArgsProduct({{10'000, 50'000}, {0, 1, 2}})
    ->ArgNames({"logins", "change"})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

enum class Lookup : std::uint8_t { detail, browser };

// The first detail of a login (get_entry) or the first browser list for a page after one login
// was edited (the save's own time is not counted), and in the same round the same lookup once
// more with nothing changed: ratio_* are the first lookup's time over the second's.
void BM_FirstLookupAfterEdit(benchmark::State& state) {
  OpenCore& open = open_core(static_cast<std::size_t>(state.range(0)));
  const auto lookup = static_cast<Lookup>(state.range(1));
  const protocol::Caller chrome{protocol::Browser::chrome,
                                protocol::chrome_allowed_origins().front()};
  const std::size_t logins = list_entries(*open.core, "")->size();
  const auto look = [&](const std::string& id, std::size_t i) {
    if (lookup == Lookup::detail) return open.core->get_entry(id)->title;
    const protocol::Request request{
        "b", protocol::ListMatchesRequest{"https://site" + std::to_string(i) + ".example.com"}};
    return open.core->handle_extension_request(chrome, request, nullptr);
  };
  (void)look(std::string((*list_entries(*open.core, ""))[0].id), 0);  // chrome is known
  std::vector<double> ratios;
  double later_total = 0;
  int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const EntryList rows = *list_entries(*open.core, "");
    const std::string id(rows[rows.size() / 2].id);
    if (!open.core->save_entry(changed_login(serial++, id)).has_value()) std::abort();
    const std::size_t page = static_cast<std::size_t>(serial) * 7919 % logins;
    state.ResumeTiming();

    const TwoAnswers times = answer_twice(state, [&] { return look(id, page); });
    later_total += times.again_ms;
    ratios.push_back(times.first_ms / times.again_ms);
  }
  state.counters["later_lookup_ms"] = later_total / static_cast<double>(state.iterations());
  set_ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_FirstLookupAfterEdit)
    ->ArgsProduct({{10'000, 50'000}, {0, 1}})
    ->ArgNames({"logins", "lookup"})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

constexpr std::string_view master_password = "correct horse battery staple";

// A Core over a vault file of `logins` long-text logins, locked.
std::shared_ptr<Core> long_text_core(const testing::TempDir& dir, std::size_t logins) {
  std::shared_ptr<Core> core =
      Core::create(dir / "settings.json", dir / "vault.ashvelins", vault::cheapest_kdf_params);
  auto vault = vault::UnlockedVault::create(master_password, vault::cheapest_kdf_params);
  if (!vault) std::abort();
  vault->data.entries = bench::LongTextLogins::first(logins);
  if (!vault::VaultStore(dir / "vault.ashvelins").save(*vault)) std::abort();
  with_state(*core, [&](CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = Mode::vault;
  });
  return core;
}

SecretString whole_list(Core& core) {
  auto answer = core.list_entries_json("");
  if (!answer) std::abort();
  return std::move(*answer);
}

// Times the first whole list after `prepare` (not counted) and the list once more, in every
// round: ratio_* are the first's time over the second's, first_max_ms the longest first and
// later_max_ms the longest second (the first round's lists are the process's first).
template <class Prepare>
void first_list_after(benchmark::State& state, Core& core, Prepare&& prepare) {
  std::vector<double> ratios;
  double later_total = 0, first_max = 0, later_max = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    const TwoAnswers times = answer_twice(state, [&] { return whole_list(core); });
    later_total += times.again_ms;
    first_max = std::max(first_max, times.first_ms);
    later_max = std::max(later_max, times.again_ms);
    ratios.push_back(times.first_ms / times.again_ms);
  }
  state.counters["first_max_ms"] = first_max;
  state.counters["later_max_ms"] = later_max;
  state.counters["later_list_ms"] = later_total / static_cast<double>(state.iterations());
  set_ratio_counters(state, std::move(ratios));
}

// The first whole list after vault_unlock returned (the unlock itself, a task on a worker in
// the window, is not counted), and the list once more: ratio_* are the first's time over the
// second's.
void BM_FirstListAfterUnlock(benchmark::State& state) {
  const testing::TempDir dir;
  const std::shared_ptr<Core> core = long_text_core(dir, static_cast<std::size_t>(state.range(0)));
  first_list_after(state, *core, [&] {
    core->lock();
    if (!core->vault_unlock(SecretString(master_password))) std::abort();
  });
}
BENCHMARK(BM_FirstListAfterUnlock)
    ->Arg(10'000)
    ->Arg(50'000)
    ->ArgName("logins")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The first whole list after import_commit added 100 rows of a CSV file (the pick, the review
// and the commit are not counted), and the list once more.
void BM_FirstListAfterImport(benchmark::State& state) {
  const testing::TempDir dir;
  const std::shared_ptr<Core> core = long_text_core(dir, static_cast<std::size_t>(state.range(0)));
  if (!core->vault_unlock(SecretString(master_password))) std::abort();
  const auto file = dir / "export.csv";
  int serial = 0;
  first_list_after(state, *core, [&] {
    {
      std::ofstream csv(file, std::ios::trunc);
      csv << "Service,URL,Login,Password\n";
      for (int row = 0; row < 100; ++row, ++serial) {
        csv << "Imported " << serial << ",https://imported" << serial << ".example.com,person"
            << serial << ",pw" << serial << "\n";
      }
    }
    if (!core->inspect_file(file.native(), std::nullopt)) std::abort();
    const mapping::SheetMapping mapping{"export",
                                        0,
                                        {{0, "", mapping::Field::title},
                                         {1, "", mapping::Field::website},
                                         {2, "", mapping::Field::username},
                                         {3, "", mapping::Field::password}}};
    const auto review = core->import_review(mapping);
    if (!review || review->size() != 100) std::abort();
    std::vector<std::uint64_t> rows(review->size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    if (!core->import_commit(rows)) std::abort();
  });
}
BENCHMARK(BM_FirstListAfterImport)
    ->Arg(10'000)
    ->Arg(50'000)
    ->ArgName("logins")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ashvelins::desktop

BENCHMARK_MAIN();
