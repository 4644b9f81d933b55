// Reading a 50,000 x 10 workbook (.xlsx with shared strings, .xls) and a 50 MB CSV file,
// compared in the same run with openpyxl (read-only) and xlrd on the same files.
// The inputs are made once by bench/sheet_inputs.py in ASHVELINS_SHEET_BENCH_DIR (default
// /tmp/ashvelins-sheet-bench).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/sheet.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ashvelins;

const fs::path script = fs::path(ASHVELINS_TEST_DATA_DIR) / ".." / "bench" / "sheet_inputs.py";

fs::path folder() {
  const char* set = std::getenv("ASHVELINS_SHEET_BENCH_DIR");
  return set != nullptr ? fs::path(set) : fs::path("/tmp/ashvelins-sheet-bench");
}

std::size_t text_bytes(const sheet::Workbook& workbook) {
  std::size_t total = 0;
  for (const auto& s : workbook.sheets) {
    for (std::size_t r = 0; r < s.stored_rows(); ++r) {
      for (std::size_t c = 0; c < s.stored_row_length(r); ++c) total += s.stored_cell(r, c).size();
    }
  }
  return total;
}

sheet::Workbook read(const std::string& name) {
  const fs::path path = folder() / name;
  std::expected<sheet::Workbook, sheet::SheetError> workbook;
  if (name.ends_with(".csv")) {
    workbook = sheet::read_csv(path);
  } else if (auto loaded = sheet::read_workbook(path, std::nullopt)) {
    workbook = std::move(loaded->workbook);
  } else {
    workbook = std::unexpected(loaded.error());
  }
  if (!workbook) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), sheet::message(workbook.error()).c_str());
    std::exit(1);
  }
  return std::move(*workbook);
}

void read_file(benchmark::State& state, const std::string& name) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto workbook = read(name);
    bytes = text_bytes(workbook);
    benchmark::DoNotOptimize(workbook);
  }
  state.counters["cell_text_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(read_file, xlsx, std::string("logins.xlsx"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_file, xls, std::string("logins.xls"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_file, csv, std::string("logins.csv"))->Unit(benchmark::kMillisecond);

std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

// Peak memory added while reading the file, and the size of the cells' texts, measured in a
// child process so that nothing read before skews the peak.
std::pair<double, double> peak_and_text_mb(const std::string& name) {
  int channel[2];
  if (::pipe(channel) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
    const std::size_t before = status_kib("VmRSS:");
    const auto workbook = read(name);
    const double peak = static_cast<double>(status_kib("VmHWM:") - before) / 1024;
    const double text = static_cast<double>(text_bytes(workbook)) / (1024 * 1024);
    const double values[2] = {peak, text};
    if (::write(channel[1], values, sizeof values) != sizeof values) ::_exit(1);
    ::_exit(0);
  }
  double values[2] = {0, 0};
  if (::read(channel[0], values, sizeof values) != sizeof values) std::exit(1);
  ::waitpid(child, nullptr, 0);
  ::close(channel[0]);
  ::close(channel[1]);
  return {values[0], values[1]};
}

struct Seconds {
  double wall = 0;
  double cpu = 0;  // processor time: less disturbed by other work on the machine
};

double cpu_now() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Seconds best_seconds(const std::string& name) {
  Seconds best{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double start_cpu = cpu_now();
    benchmark::DoNotOptimize(read(name));
    best.cpu = std::min(best.cpu, cpu_now() - start_cpu);
    best.wall = std::min(
        best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The reference readers' best seconds of three, per "kind reader"; `only` limits them to one
// kind of file.
std::map<std::string, Seconds> python_seconds(const std::string& only = {}) {
  const std::string command = "/usr/bin/python3 " + script.string() + " time " + folder().string() +
                              (only.empty() ? "" : " " + only);
  FILE* pipe = ::popen(command.c_str(), "r");
  std::map<std::string, Seconds> seconds;
  if (pipe == nullptr) return seconds;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string kind, reader;
    Seconds value;
    if (fields >> kind >> reader >> value.wall >> value.cpu) seconds[kind + " " + reader] = value;
  }
  ::pclose(pipe);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!fs::exists(folder() / "logins.csv")) {
    const std::string command =
        "/usr/bin/python3 " + script.string() + " make " + folder().string();
    if (std::system(command.c_str()) != 0) return 1;
  }
  std::map<std::string, std::pair<double, double>> memory;
  for (const char* name : {"logins.xlsx", "logins.xls", "logins.csv"}) {
    memory[name] = peak_and_text_mb(name);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto python = python_seconds();
  std::printf("\n%-12s %10s %-16s %10s %7s %10s %10s %7s\n", "file", "ours s", "reference",
              "theirs s", "ratio", "peak MiB", "text MiB", "peak/text");
  const std::pair<const char*, const char*> rows[] = {{"logins.xlsx", "xlsx openpyxl"},
                                                      {"logins.xls", "xls xlrd"},
                                                      {"logins.csv", "csv python-csv"}};
  for (const auto& [file, reference] : rows) {
    const double ours = best_seconds(file).wall;
    const auto found = python.find(reference);
    const double theirs = found != python.end() ? found->second.wall : 0;
    const auto [peak, text] = memory[file];
    std::printf("%-12s %10.3f %-16s %10.3f %6.1fx %10.1f %10.1f %7.2f\n", file, ours, reference,
                theirs, theirs / ours, peak, text, peak / text);
  }

  // The machine may be busy with other work: the xlsx ratio again from rounds that take turns
  // between our reader and openpyxl, so that both see the same load.
  std::vector<double> wall_ratios, cpu_ratios;
  std::printf("\nxlsx rounds, ours and openpyxl (read-only) in turn, best of three each:\n");
  for (int round = 1; round <= 5; ++round) {
    const Seconds ours = best_seconds("logins.xlsx");
    const auto theirs = python_seconds("xlsx");
    const auto found = theirs.find("xlsx openpyxl");
    if (found == theirs.end()) break;
    wall_ratios.push_back(found->second.wall / ours.wall);
    cpu_ratios.push_back(found->second.cpu / ours.cpu);
    std::printf(
        "round %d: wall ours %.3f s, openpyxl %.3f s (%.1fx); processor %.3f s, %.3f s (%.1fx)\n",
        round, ours.wall, found->second.wall, wall_ratios.back(), ours.cpu, found->second.cpu,
        cpu_ratios.back());
  }
  if (!wall_ratios.empty()) {
    std::printf("median ratio: wall %.1fx, processor %.1fx\n", median(wall_ratios),
                median(cpu_ratios));
  }
  return 0;
}
