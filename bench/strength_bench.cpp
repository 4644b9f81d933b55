// Rating the strength corpus (testdata/strength/reference.jsonl), side by side with the
// reference package run by node in the same run. The page asks for a rating at every key
// press, on the main thread, so what counts is the median, the slowest rating, and the first
// rating of a process (start-up). Counters are in milliseconds.
//
// The reference takes seconds for the slowest passwords of the corpus, so both sides rate every
// STEP-th password (environment STRENGTH_BENCH_STEP, default 24: 500 passwords); our side also
// rates the whole corpus. Then the slowest of a set of costly shapes at each length, and the
// rating of a 50,000-character paste as the page's command does it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/strength.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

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

// The slowest input of each length: texts made of one unit repeated, each unit a costly case
// for some matcher (repeats, l33t substitutions, words, dates, sequences, keyboard walks,
// non-ASCII text). Each text is rated `rounds` times and its fastest time kept, in the thread's
// own CPU time, so that a busy machine's pauses do not pass for the algorithm's cost; the
// counter is the slowest text.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Shape {
  const char* name;
  std::string_view unit;
};
constexpr Shape shapes[] = {
    {"a", "a"},
    {"digit", "1"},
    {"ab", "ab"},
    {"abc", "abc"},
    {"aa1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"},
    {"l33t_word", "p4$$w0rd|1!7+"},
    {"every_l33t_character", "4@8({[<3!1|7$5+%2"},
    {"word", "password"},
    {"words", "passwordmonkeydragonsunshinefootballletmein"},
    {"user_input", "ashvelinsmaster"},
    {"date", "12/25/1999"},
    {"dates", "19871231"},
    {"years", "1999200020012002"},
    {"sequence", "abcdefghijklmnopqrstuvwxyz"},
    {"digits", "0123456789"},
    {"keyboard", "qwertyuiop"},
    {"keyboard_shifted", "!QAZ@WSX#EDC$RFV"},
    {"keypad", "7894561230"},
    {"random", "kT9#vQ2!zRx8&mWp4^Lb"},
    {"greek", "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4"},
    {"astral",
     "\xF0\x9F\x98\x80"
     "a"},
};

std::string first_characters(std::string_view unit, std::size_t characters) {
  std::string text;
  while (unicode::count_scalars(text) < characters) text += unit;
  return std::string(utf8::first_scalars(text, characters));
}

void BM_StrengthSlowestOfLength(benchmark::State& state) {
  const auto characters = static_cast<std::size_t>(state.range(0));
  constexpr int rounds = 5;
  double slowest = 0;
  const char* slowest_name = "";
  for (auto _ : state) {
    for (const Shape& shape : shapes) {
      const SecretString password(first_characters(shape.unit, characters));
      double fastest = std::numeric_limits<double>::infinity();
      for (int round = 0; round < rounds; ++round) {
        const double start = thread_cpu_ms();
        benchmark::DoNotOptimize(strength::estimate(password, strength::master_password_inputs));
        fastest = std::min(fastest, thread_cpu_ms() - start);
      }
      if (fastest > slowest) {
        slowest = fastest;
        slowest_name = shape.name;
      }
    }
  }
  state.counters["slowest_ms"] = slowest;
  state.SetLabel(slowest_name);
}
BENCHMARK(BM_StrengthSlowestOfLength)
    ->Arg(64)
    ->Arg(128)
    ->Arg(192)
    ->Arg(256)
    ->Arg(384)
    ->Arg(512)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the page's command does with a long paste: the rating of its first characters.
void BM_StrengthRatingOfLongPaste(benchmark::State& state) {
  const SecretString paste(first_characters("4@8({[<3!1|7$5+%2", 50'000));
  for (auto _ : state) {
    benchmark::DoNotOptimize(strength::strength_rating(paste, strength::master_password_inputs));
  }
}
BENCHMARK(BM_StrengthRatingOfLongPaste)->Unit(benchmark::kMillisecond);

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
