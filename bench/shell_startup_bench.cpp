// Start-up of the application and of the application shell against a bare WebKitGTK window
// (bench/bare_webview.cpp: the application's rendering setting and window size), and the
// page's command round trips. Needs a display: run it as
//   dbus-run-session -- xvfb-run -a build/release/bench/shell_startup_bench
// Start-up is the time from starting the process to the page's first animation frame (the
// application's page has by then drawn its screen from get_state; the shell's test page has
// made one command call and drawn its answer). The programs take turns, round by round, in
// an order that rotates, so that all see the same load; each round gives the ratio of each
// program to the bare window of the same round. Memory is the resident size of the program
// and its WebKit processes together once it has settled after the first frame (no change of
// more than 1 MiB over 300 ms, at most 3 s), and their peak (VmHWM) by then. Processor time
// is the user and system time of the program and its WebKit processes at the first frame:
// on a loaded machine it varies less than the time to the frame.
// ASHVELINS_STARTUP_ROUNDS sets the rounds (20).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

#include "round_spread.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ashvelins::bench::Spread;
using ashvelins::bench::spread;

struct Child {
  pid_t pid = -1;
  FILE* output = nullptr;
  FILE* input = nullptr;
};

Child start(const char* program) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  Child child;
  char* argv[] = {const_cast<char*>(program), nullptr};
  if (posix_spawn(&child.pid, program, &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  child.output = fdopen(out[0], "r");
  child.input = fdopen(in[1], "w");
  return child;
}

// Reads lines until one contains `marker`; returns it (empty at end of output).
std::string wait_for(Child& child, const std::string& marker) {
  char* line = nullptr;
  std::size_t size = 0;
  std::string found;
  while (getline(&line, &size, child.output) > 0) {
    if (std::string(line).find(marker) != std::string::npos) {
      found = line;
      break;
    }
  }
  free(line);
  return found;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(all[i]) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream children(task.path() / "children");
      pid_t child = 0;
      while (children >> child) all.push_back(child);
    }
  }
  return all;
}

// The sum of one /proc status field ("VmRSS:", "VmHWM:") over the process tree, in MiB.
double tree_mib(pid_t root, std::string_view field) {
  double kib = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) kib += std::stod(line.substr(field.size()));
    }
  }
  return kib / 1024;
}

// The user and system time of the process tree so far, in milliseconds.
double tree_processor_ms(pid_t root) {
  static const double ticks_per_ms = static_cast<double>(sysconf(_SC_CLK_TCK)) / 1000;
  double ticks = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which may itself hold spaces and parentheses.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    }
  }
  return ticks / ticks_per_ms;
}

struct Memory {
  double resident = 0;  // MiB, settled
  double peak = 0;      // MiB, the peak by then
};

// Waits until the tree's resident size stops growing, then reads it.
Memory settled_memory(pid_t root) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  double last = tree_mib(root, "VmRSS:");
  int steady = 0;
  while (steady < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    const double now = tree_mib(root, "VmRSS:");
    steady = std::abs(now - last) <= 1 ? steady + 1 : 0;
    last = now;
  }
  return {last, tree_mib(root, "VmHWM:")};
}

void stop(Child& child) {
  kill(child.pid, SIGTERM);
  fclose(child.input);
  fclose(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

bool has_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display (run under xvfb-run)");
  return false;
}

struct Launch {
  double milliseconds = 0;  // process start to the first frame
  double processor_ms = 0;  // processor time of the tree by the first frame
  Memory memory;
};

std::optional<Launch> launch(const char* program, const std::string& marker) {
  const auto begin = std::chrono::steady_clock::now();
  Child child = start(program);
  const bool seen = !wait_for(child, marker).empty();
  const auto end = std::chrono::steady_clock::now();
  Launch result{std::chrono::duration<double, std::milli>(end - begin).count(), 0, {}};
  if (seen) {
    result.processor_ms = tree_processor_ms(child.pid);
    result.memory = settled_memory(child.pid);
  }
  stop(child);
  if (!seen) return std::nullopt;
  return result;
}

// The page times 2000 sequential calls of a quick command (performance.now() around each
// invoke) and reports the median.
void BM_InvokeRoundTrip(benchmark::State& state) {
  if (!has_display(state)) return;
  for (auto _ : state) {
    Child child = start(SHELL_TEST_APP);
    wait_for(child, "first-frame");
    std::fputs("{\"do\":\"page\",\"step\":{\"name\":\"bench\",\"count\":2000}}\n", child.input);
    std::fflush(child.input);
    const std::string line = wait_for(child, "\"bench\"");
    stop(child);
    const auto report = nlohmann::json::parse(line);
    state.counters["median_ms"] = report.at("median_ms").get<double>();
    state.counters["p90_ms"] = report.at("p90_ms").get<double>();
    state.counters["min_ms"] = report.at("min_ms").get<double>();
  }
}

#ifdef APP_PROBE
// The application itself, with its real page (and the probe): start-up to the first frame
// drawn from get_state, in a fresh data directory (the welcome screen), removed at the end.
void use_fresh_data_dir() {
  static const ashvelins::testing::TempDir folder;
  setenv("ASHVELINS_DATA_DIR", folder.path().c_str(), 1);
}

// The probe times 2000 calls of a quick command ("activity") and 1000 of get_state.
void BM_AppRoundTrip(benchmark::State& state) {
  if (!has_display(state)) return;
  use_fresh_data_dir();
  for (auto _ : state) {
    Child child = start(APP_PROBE);
    wait_for(child, "first-frame");
    const std::string line = wait_for(child, "round-trips");
    stop(child);
    const auto report = nlohmann::json::parse(line);
    for (const char* command : {"activity", "get_state"}) {
      for (const char* measure : {"median_ms", "p90_ms", "min_ms"}) {
        state.counters[std::string(command) + "_" + measure] =
            report.at(command).at(measure).get<double>();
      }
    }
  }
}
#endif

BENCHMARK(BM_InvokeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
#ifdef APP_PROBE
BENCHMARK(BM_AppRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

struct Program {
  const char* name;
  const char* path;
  const char* marker;
  std::vector<Launch> launches;
};

// Start-up rounds; false if a program never drew its page.
bool startup_rounds() {
  std::vector<Program> programs{{"bare window", BARE_WEBVIEW, "frame", {}},
                                {"shell", SHELL_TEST_APP, "first-frame", {}}};
#ifdef APP_PROBE
  use_fresh_data_dir();
  programs.push_back({"application", APP_PROBE, "first-frame", {}});
#endif
  const char* set = std::getenv("ASHVELINS_STARTUP_ROUNDS");
  const int rounds = set != nullptr ? std::max(1, std::atoi(set)) : 20;
  std::printf(
      "start-up rounds: ms to the first frame, processor ms by then, settled and peak MiB; "
      "ratios to the bare window of the round\n");
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %2d:", round + 1);
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      Program& program = programs[(static_cast<std::size_t>(round) + turn) % programs.size()];
      const auto launched = launch(program.path, program.marker);
      if (!launched) {
        std::fprintf(stderr, "%s never drew its page\n", program.name);
        return false;
      }
      program.launches.push_back(*launched);
    }
    const Launch& bare = programs[0].launches.back();
    for (const Program& program : programs) {
      const Launch& own = program.launches.back();
      std::printf("  %s %.0f ms %.0f cpu %.0f/%.0f MiB", program.name, own.milliseconds,
                  own.processor_ms, own.memory.resident, own.memory.peak);
      if (&program != &programs[0]) {
        std::printf(" (%.2fx, %.2fx, %.2fx)", own.milliseconds / bare.milliseconds,
                    own.processor_ms / bare.processor_ms,
                    own.memory.resident / bare.memory.resident);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\n%-12s %24s %24s %24s %24s\n", "against bare", "start-up ratio", "processor time",
              "settled memory", "peak memory");
  for (std::size_t p = 1; p < programs.size(); ++p) {
    std::vector<double> time, processor, resident, peak;
    for (std::size_t r = 0; r < programs[p].launches.size(); ++r) {
      const Launch& own = programs[p].launches[r];
      const Launch& bare = programs[0].launches[r];
      time.push_back(own.milliseconds / bare.milliseconds);
      processor.push_back(own.processor_ms / bare.processor_ms);
      resident.push_back(own.memory.resident / bare.memory.resident);
      peak.push_back(own.memory.peak / bare.memory.peak);
    }
    std::printf("%-12s", programs[p].name);
    for (const auto& values : {time, processor, resident, peak}) {
      const Spread s = spread(values);
      std::printf("   %5.2fx (%4.2f-%4.2f)     ", s.median, s.low, s.high);
    }
    std::printf("\n");
  }
  for (const Program& program : programs) {
    std::vector<double> time, processor;
    for (const Launch& launch : program.launches) {
      time.push_back(launch.milliseconds);
      processor.push_back(launch.processor_ms);
    }
    const Spread s = spread(time);
    const Spread p = spread(processor);
    std::printf("%s: median %.0f ms (%.0f-%.0f), processor %.0f ms (%.0f-%.0f)\n", program.name,
                s.median, s.low, s.high, p.median, p.low, p.high);
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs a display (run under xvfb-run)\n");
    return 1;
  }
  if (!startup_rounds()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
