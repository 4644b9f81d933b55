// Applying a matching to a sheet of 50,000 rows x 10 columns, and reviewing those rows for
// import against a vault of 10,000 entries (a fifth of the rows are already in the vault).

#include <benchmark/benchmark.h>

#include <string>

#include "core/mapping.hpp"

namespace {

using namespace ashvelins;

constexpr int row_count = 50'000;
constexpr int vault_size = 10'000;

// Built once on first call, through a function-local static, and shared by both benchmarks: row 0
// holds the ten headings, followed by 50,000 rows of ten cells each.
const sheet::Sheet& big_sheet() {
  static const sheet::Sheet sheet = [] {
    sheet::Sheet s("Logins");
    for (const char* heading : {"Name", "Website", "Username", "Email", "Password", "Notes", "PIN",
                                "Security question", "Category", "Old password"}) {
      s.push_cell(heading);
    }
    s.end_row();
    for (int i = 0; i < row_count; ++i) {
      const std::string n = std::to_string(i);
      s.push_cell(" Account " + n + " ");
      s.push_cell("https://www.site" + n + ".example/login, site" + n + ".example");
      s.push_cell("user" + n);
      s.push_cell("user" + n + "@mail.example");
      s.push_cell("pa55-word-" + n);
      // For example, i = 5 gives "Opened in 205" and i = 142 gives "Opened in 2042".
      s.push_cell("Opened in 20" + std::to_string(i % 100) + "; keep the card at home");
      // PINs run from 1000 to 9999 and wrap: i = 9000 gives 1000 again.
      s.push_cell(std::to_string(1000 + i % 9000));
      s.push_cell("First pet");
      // Only every third row has a category; the others get an empty cell, so the column stays ten
      // wide.
      s.push_cell(i % 3 == 0 ? "Banking" : "");
      s.push_cell("old-" + n);
      s.end_row();
    }
    return s;
  }();
  return sheet;
}

void BM_Apply(benchmark::State& state) {
  const sheet::Sheet& sheet = big_sheet();
  const mapping::SheetMapping m = mapping::guess_mapping(sheet, 0);
  for (auto _ : state) {
    auto credentials = mapping::apply(sheet, m, "s1");
    benchmark::DoNotOptimize(credentials.data());
  }
  // Throughput counts sheet rows, 50,000 per iteration.
  state.SetItemsProcessed(state.iterations() * row_count);
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

void BM_ReviewImport(benchmark::State& state) {
  const sheet::Sheet& sheet = big_sheet();
  // The sheet is mapped and applied once, outside the loop, so only review_import is timed.
  const auto credentials = mapping::apply(sheet, mapping::guess_mapping(sheet, 0), "s1");
  std::vector<vault::VaultEntry> entries(vault_size);
  for (int i = 0; i < vault_size; ++i) {
    // With n = 5i, the entries cover rows 0, 5, …, 49,995: 10,000 of the 50,000 rows. Their
    // usernames differ from the sheet's "user<n>" only in case.
    const std::string n = std::to_string(i * 5);  // every fifth row is already in the vault
    auto& e = entries[static_cast<std::size_t>(i)];
    e.title = SecretString("Account " + n);
    e.websites.emplace_back("site" + n + ".example");
    e.username = SecretString("USER" + n);
    e.password = SecretString("x");
  }
  for (auto _ : state) {
    auto review = mapping::review_import(credentials, entries);
    benchmark::DoNotOptimize(review.data());
  }
  state.SetItemsProcessed(state.iterations() * row_count);
}
BENCHMARK(BM_ReviewImport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
