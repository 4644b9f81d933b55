// Start-up of the application shell and of the application against a bare WebKitGTK window,
// side by side, and the page's command round trips. Needs a display: run it as
//   dbus-run-session -- xvfb-run -a build/release/bench/shell_startup_bench
// Start-up is the time from starting the process to the page's first animation frame (the
// shell's test page has by then made one command call and drawn its answer). The memory
// counter is the peak resident size of the program and its WebKit processes together.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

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

double peak_mib(pid_t root) {
  double kib = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) kib += std::stod(line.substr(6));
    }
  }
  return kib / 1024;
}

void stop(Child& child) {
  kill(child.pid, SIGTERM);
  fclose(child.input);
  fclose(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

void startup(benchmark::State& state, const char* program, const std::string& marker) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  double memory = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    Child child = start(program);
    const bool seen = !wait_for(child, marker).empty();
    const auto end = std::chrono::steady_clock::now();
    memory += peak_mib(child.pid);
    stop(child);
    if (!seen) {
      state.SkipWithError("the program never drew its page");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  state.counters["peak_MiB"] = memory / static_cast<double>(state.iterations());
}

void BM_BareWebViewStartup(benchmark::State& state) { startup(state, BARE_WEBVIEW, "frame"); }
void BM_ShellStartup(benchmark::State& state) { startup(state, SHELL_TEST_APP, "first-frame"); }

// The page times 2000 sequential calls of a quick command (performance.now() around each
// invoke) and reports the median.
void BM_InvokeRoundTrip(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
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
// drawn from get_state, in a fresh data directory (the welcome screen).
void use_fresh_data_dir() {
  char folder[] = "/tmp/ashvelins-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  setenv("ASHVELINS_DATA_DIR", folder, 1);
}

void BM_AppStartup(benchmark::State& state) {
  use_fresh_data_dir();
  startup(state, APP_PROBE, "first-frame");
}

// The probe times 2000 calls of a quick command ("activity") and 1000 of get_state.
void BM_AppRoundTrip(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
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

BENCHMARK(BM_BareWebViewStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ShellStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InvokeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
#ifdef APP_PROBE
BENCHMARK(BM_AppStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AppRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
