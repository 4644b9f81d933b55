// Rating the strength corpus (testdata/strength/reference.jsonl), side by side with the
// reference package run by node in the same run. The page asks for a rating at every key
// press, on the main thread, so what counts is the median, the slowest rating, and the first
// rating of a process (start-up). Counters are in milliseconds.
//
// The reference takes seconds for the slowest passwords of the corpus, so both sides rate every
// STEP-th password (environment STRENGTH_BENCH_STEP, default 24: 500 passwords); our side also
// rates the whole corpus.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/strength.hpp"

namespace {

using namespace ashvelins;

const std::string data_dir = std::string(ASHVELINS_TEST_DATA_DIR) + "/strength/";

std::size_t step() {
  const char* text = std::getenv("STRENGTH_BENCH_STEP");
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 24;
  return value > 0 ? static_cast<std::size_t>(value) : 24;
}

const std::vector<SecretString>& corpus() {
  static const std::vector<SecretString> passwords = [] {
    std::vector<SecretString> list;
    std::ifstream in(data_dir + "reference.jsonl");
    for (std::string line; std::getline(in, line);) {
      list.emplace_back(nlohmann::json::parse(line).at("password").get<std::string>());
    }
    return list;
  }();
  return passwords;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void report(benchmark::State& state, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&times](double q) {
    return times[std::min(times.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(times.size())))];
  };
  state.counters["count"] = static_cast<double>(times.size());
  state.counters["median_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = times.back();
}

void rate_every(benchmark::State& state, std::size_t every) {
  const std::vector<SecretString>& passwords = corpus();
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    for (std::size_t k = 0; k < passwords.size(); k += every) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(strength::estimate(passwords[k], strength::master_password_inputs));
      times.push_back(elapsed_ms(start));
    }
  }
  report(state, std::move(times));
}

void BM_StrengthSample(benchmark::State& state) { rate_every(state, step()); }
BENCHMARK(BM_StrengthSample)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StrengthWholeCorpus(benchmark::State& state) { rate_every(state, 1); }
BENCHMARK(BM_StrengthWholeCorpus)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same sample rated by the npm package under node (timed inside node, after a warm-up
// pass; its start-up is the load of the package and the first rating).
void BM_StrengthSample_NodeZxcvbn(benchmark::State& state) {
  const std::string root = std::string(ASHVELINS_TEST_DATA_DIR) + "/../";
  const std::string command = "node '" + root + "bench/strength_reference.js' '" + root +
                              "testing/node/node_modules' '" + data_dir + "reference.jsonl' " +
                              std::to_string(step()) + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    const nlohmann::json result = nlohmann::json::parse(output, nullptr, false);
    if (!result.is_object()) {
      state.SkipWithError("node or the zxcvbn package (testing/node) is not available");
      break;
    }
    state.SetIterationTime(result.at("total_ms").get<double>() / 1000);
    for (const char* key :
         {"count", "load_ms", "first_ms", "median_ms", "p90_ms", "p99_ms", "max_ms", "rss_mb"}) {
      state.counters[key] = result.at(key).get<double>();
    }
  }
}
BENCHMARK(BM_StrengthSample_NodeZxcvbn)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Start-up: the first rating of the process (the tables are constant data, so this is the
  // cost of touching them), then a second rating of the same password.
  const SecretString first_password("Tr0ub4dour&3horse");
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(strength::estimate(first_password, strength::master_password_inputs));
  const double first_ms = elapsed_ms(start);
  start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(strength::estimate(first_password, strength::master_password_inputs));
  const double second_ms = elapsed_ms(start);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  benchmark::AddCustomContext("first_rating_ms", std::to_string(first_ms));
  benchmark::AddCustomContext("second_rating_ms", std::to_string(second_ms));
  benchmark::AddCustomContext("max_rss_mb_after_first_rating",
                              std::to_string(static_cast<double>(usage.ru_maxrss) / 1024));

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
