// One default password and one default passcode; the cost is dominated by the system's
// random source (one call per 32-bit draw).

#include <benchmark/benchmark.h>

#include "core/generator.hpp"

namespace {

using namespace ashvelins;

void BM_PasswordDefaults(benchmark::State& state) {
  const generator::PasswordOptions options;
  for (auto _ : state) benchmark::DoNotOptimize(generator::password(options));
}
BENCHMARK(BM_PasswordDefaults);

void BM_PasswordLongest(benchmark::State& state) {
  generator::PasswordOptions options;
  options.length = 128;
  for (auto _ : state) benchmark::DoNotOptimize(generator::password(options));
}
BENCHMARK(BM_PasswordLongest);

void BM_PasscodeDefaults(benchmark::State& state) {
  const generator::PasscodeOptions options;
  for (auto _ : state) benchmark::DoNotOptimize(generator::passcode(options));
}
BENCHMARK(BM_PasscodeDefaults);

}  // namespace

BENCHMARK_MAIN();
