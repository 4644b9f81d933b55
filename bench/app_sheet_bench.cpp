// Spreadsheet mode's costs over a workbook of 50,000 rows (a heading row and 49,999 logins of
// ten columns, shared strings), each beside the reference it is measured against in the same
// run:
//   - the whole file wizard (inspect_file, three preview_mapping calls, excel_accept, which
//     reads the file again) against parsing the workbook alone: goal under 2.3 times;
//   - excel_refresh of the unchanged file against the parse: goal under 1.3 times;
//   - import_review of the 49,999 rows against a vault of 10,000 logins: goal under 150 ms. The
//     rounds measure it again with the same matching (the earlier rows lend their buffers, as
//     when the user goes back and reviews once more), and the first review of a file just
//     picked against the next one, in a process of their own (as when the user starts the
//     application, picks the file and reviews it): goal at most 1.5 times.
// The workbook is made once by bench/sheet_inputs.py in ASHVELINS_SHEET_BENCH_DIR (default
// /tmp/ashvelins-sheet-bench). After the Google Benchmark runs, the ratios are measured again
// in rounds that take turns between a step and its reference, so both see the same machine,
// in processor time.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "core/sheet.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path script = fs::path(ASHVELINS_TEST_DATA_DIR) / ".." / "bench" / "sheet_inputs.py";
constexpr std::size_t logins = 49'999;

fs::path workbook() {
  const char* set = std::getenv("ASHVELINS_SHEET_BENCH_DIR");
  return (set != nullptr ? fs::path(set) : fs::path("/tmp/ashvelins-sheet-bench")) / "headed.xlsx";
}

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// A Core over a data directory of its own.
struct FreshCore {
  testing::TempDir dir;
  std::shared_ptr<Core> core =
      Core::create(dir / "settings.json", dir / "vault.ashvelins", vault::cheapest_kdf_params);
};

// ---- The steps measured ----

void parse() {
  auto loaded = sheet::read_workbook(workbook(), std::nullopt);
  check(loaded && loaded->workbook.sheets.front().stored_rows() == logins + 1, "parse");
  benchmark::DoNotOptimize(loaded);
}

// The page's wizard: pick the file, look at the guessed matching, choose another heading row
// and back, change one column's meaning, accept.
void wizard(Core& core) {
  check(core.inspect_file(workbook().string(), std::nullopt).has_value(), "inspect_file");
  auto guessed = core.preview_mapping("Logins", std::nullopt, std::nullopt);
  check(guessed.has_value(), "preview_mapping");
  check(core.preview_mapping("Logins", 1, std::nullopt).has_value(), "preview_mapping");
  std::vector<mapping::ColumnMapping> columns = guessed->mapping.columns;
  columns[6].field = mapping::Field::ignore;  // "Group"
  auto chosen = core.preview_mapping("Logins", 0, columns);
  check(chosen && !chosen->mapping_error, "preview_mapping");
  const auto accepted = core.excel_accept(chosen->mapping);
  check(accepted && *accepted == logins, "excel_accept");
}

void wizard_once() {
  FreshCore fresh;
  wizard(*fresh.core);
}

// A Core with the workbook accepted.
std::unique_ptr<FreshCore> accepted_core() {
  auto fresh = std::make_unique<FreshCore>();
  wizard(*fresh->core);
  return fresh;
}

void refresh(Core& core) {
  const auto refreshed = core.excel_refresh();
  check(refreshed && *refreshed == logins, "excel_refresh");
}

vault::VaultEntry vault_login(std::size_t i) {
  const std::string n = std::to_string(i);
  return testing::vault_entry(random::uuid_v4(), "Service " + n,
                              {"https://www.site" + n + ".example/"}, "user" + n + "@example.org",
                              "vault-password-" + n, "Recovery codes kept on paper.");
}

// A Core with a vault of 10,000 logins open and the workbook picked for import; the matching
// to review with.
std::pair<std::unique_ptr<FreshCore>, mapping::SheetMapping> import_core() {
  auto fresh = std::make_unique<FreshCore>();
  auto created =
      vault::UnlockedVault::create("correct horse battery staple", vault::cheapest_kdf_params);
  check(created.has_value(), "vault");
  for (std::size_t i = 0; i < 10'000; ++i) created->data.entries.push_back(vault_login(i));
  with_state(*fresh->core, [&](CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = Mode::vault;
    state.open = std::move(*created);
  });
  check(fresh->core->inspect_file(workbook().string(), std::nullopt).has_value(), "inspect");
  auto preview = fresh->core->preview_mapping("Logins", std::nullopt, std::nullopt);
  check(preview.has_value(), "preview_mapping");
  return {std::move(fresh), preview->mapping};
}

void review(Core& core, const mapping::SheetMapping& matching) {
  const auto reviewed = core.import_review(matching);
  check(reviewed && reviewed->size() == logins, "import_review");
  benchmark::DoNotOptimize(reviewed);
}

// ---- Google Benchmark ----

void BM_parse(benchmark::State& state) {
  for (auto _ : state) parse();
}
BENCHMARK(BM_parse)->Name("parse_50000_rows")->Unit(benchmark::kMillisecond);

void BM_wizard(benchmark::State& state) {
  for (auto _ : state) wizard_once();
}
BENCHMARK(BM_wizard)->Name("wizard_inspect_3_previews_accept")->Unit(benchmark::kMillisecond);

void BM_refresh(benchmark::State& state) {
  const auto fresh = accepted_core();
  for (auto _ : state) refresh(*fresh->core);
}
BENCHMARK(BM_refresh)->Name("excel_refresh_unchanged")->Unit(benchmark::kMillisecond);

void BM_review(benchmark::State& state) {
  const auto [fresh, matching] = import_core();
  for (auto _ : state) review(*fresh->core, matching);
}
BENCHMARK(BM_review)->Name("import_review_50000_vs_10000")->Unit(benchmark::kMillisecond);

// ---- Rounds in turn ----

// Processor time of the process: of this thread, on which every step runs, and of the threads
// a step starts beside it (a workbook's parts are expanded and its file hashed on threads of
// their own). Far less disturbed than the wall clock by other work on a busy machine.
double process_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_of(const std::function<void()>& step) {
  const double start = process_seconds();
  step();
  return process_seconds() - start;
}

double best_of_three(const std::function<void()>& step) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, seconds_of(step));
  return best;
}

// The option that makes this program time one first review and the next one, in a process
// that has done nothing else (as a user starting the application, who picks a file and
// reviews it), and print their processor seconds.
constexpr std::string_view first_review_option = "--first-review";

int first_review_in_this_process() {
  const auto [reviewing, matching] = import_core();
  const double first = seconds_of([&] { review(*reviewing->core, matching); });
  const double next = best_of_three([&] { review(*reviewing->core, matching); });
  std::printf("%.6f %.6f\n", first, next);
  return 0;
}

// The first review of a file and the next one, timed in a process of their own.
std::pair<double, double> first_and_next_review() {
  const std::string command =
      fs::read_symlink("/proc/self/exe").string() + " " + std::string(first_review_option);
  FILE* pipe = ::popen(command.c_str(), "r");
  check(pipe != nullptr, "first review process");
  double first = 0, next = 0;
  const bool read = std::fscanf(pipe, "%lf %lf", &first, &next) == 2;
  check(::pclose(pipe) == 0 && read, "first review process");
  return {first, next};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void rounds() {
  const auto refreshing = accepted_core();
  const auto [reviewing, matching] = import_core();
  std::vector<double> wizard_ratios, refresh_ratios, reviews, first_ratios;
  std::printf(
      "\nrounds in turn, best of three each (processor seconds); the first review once, in\n"
      "a process of its own, against the next one there:\n");
  std::printf("%-6s %8s %8s %7s %8s %7s %8s %8s %8s %7s\n", "round", "parse", "wizard", "ratio",
              "refresh", "ratio", "review", "first", "next", "ratio");
  for (int round = 1; round <= 5; ++round) {
    const double parsed = best_of_three(parse);
    const double wizarded = best_of_three(wizard_once);
    const double refreshed = best_of_three([&] { refresh(*refreshing->core); });
    const double reviewed = best_of_three([&] { review(*reviewing->core, matching); });
    const auto [first, next] = first_and_next_review();
    wizard_ratios.push_back(wizarded / parsed);
    refresh_ratios.push_back(refreshed / parsed);
    reviews.push_back(reviewed);
    first_ratios.push_back(first / next);
    std::printf("%-6d %8.3f %8.3f %6.2fx %8.3f %6.2fx %8.3f %8.3f %8.3f %6.2fx\n", round, parsed,
                wizarded, wizard_ratios.back(), refreshed, refresh_ratios.back(), reviewed, first,
                next, first_ratios.back());
  }
  std::printf(
      "median: wizard %.2fx the parse (goal < 2.3x), refresh %.2fx (goal < 1.3x), "
      "import_review %.0f ms (goal < 150 ms), the first review of a file %.2fx the next "
      "(%.2f-%.2fx; goal at most 1.5x)\n",
      median(wizard_ratios), median(refresh_ratios), median(reviews) * 1000, median(first_ratios),
      *std::min_element(first_ratios.begin(), first_ratios.end()),
      *std::max_element(first_ratios.begin(), first_ratios.end()));
}

}  // namespace
}  // namespace ashvelins::desktop

int main(int argc, char** argv) {
  using namespace ashvelins::desktop;
  if (argc == 2 && argv[1] == first_review_option) return first_review_in_this_process();
  if (!fs::exists(workbook())) {
    const std::string command =
        "/usr/bin/python3 " + script.string() + " headed " + workbook().parent_path().string();
    if (std::system(command.c_str()) != 0) return 1;
  }
  // --benchmark_filter picks single benchmarks (for a profile) and leaves the rounds out.
  const bool filtered = std::any_of(argv + 1, argv + argc, [](const char* argument) {
    return std::string_view(argument).starts_with("--benchmark_filter");
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!filtered) rounds();
  return 0;
}
