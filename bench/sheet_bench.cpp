// Reading 50,000 x 10 workbooks (.xlsx, .xls) and CSV files, compared in the same run with
// openpyxl (read-only), xlrd and Python's csv module on the same files, in rounds that take
// turns between our reader and the reference so that both see the same load. Two sets of
// inputs: "logins", uniform ASCII text (a 50 MB CSV file), and "varied", drawn from a seeded
// generator: text in several scripts, escaped characters, repeated values, numbers, dates and
// times, booleans, empty cells and inline strings; and "long", whose bytes are mostly long
// texts (notes of many lines, nine scripts and emoji). After the rounds, each file is read
// once in a fresh process by ours and by the reference, for the page faults and the memory
// the read adds at its peak.
// The inputs are made by bench/sheet_inputs.py in ASHVELINS_SHEET_BENCH_DIR (default
// /tmp/ashvelins-sheet-bench), again whenever the script's inputs changed.
// `sheet_bench --digest FILE` prints a digest of the cells of one input (to compare builds);
// `sheet_bench --once FILE` reads it once and prints its page faults and peaks (see read_once).
// ASHVELINS_SHEET_BENCH_ROUNDS sets the rounds per file (5); ASHVELINS_SHEET_BENCH_ONLY=TEXT keeps
// the files whose name contains TEXT.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sheet.hpp"
#include "round_spread.hpp"

namespace {

using ashvelins::bench::Spread;
using ashvelins::bench::spread;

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

struct Input {
  const char* file;
  const char* reader;  // the reference that reads it
};
constexpr Input inputs[] = {
    {"logins.xlsx", "openpyxl"}, {"logins.xls", "xlrd"}, {"logins.csv", "python-csv"},
    {"varied.xlsx", "openpyxl"}, {"varied.xls", "xlrd"}, {"varied.csv", "python-csv"},
    {"long.xlsx", "openpyxl"},   {"long.xls", "xlrd"},   {"long.csv", "python-csv"},
};

bool wanted(const std::string& file) {
  const char* only = std::getenv("ASHVELINS_SHEET_BENCH_ONLY");
  return only == nullptr || file.find(only) != std::string::npos;
}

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

// The reference's best seconds of three on one file ("varied.xlsx").
std::optional<Seconds> python_seconds(const std::string& file) {
  const fs::path path(file);
  const std::string command = "/usr/bin/python3 " + script.string() + " time " + folder().string() +
                              " " + path.extension().string().substr(1) + " " +
                              path.stem().string();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::optional<Seconds> seconds;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string name, reader;
    Seconds value;
    if (fields >> name >> reader >> value.wall >> value.cpu && name == file) seconds = value;
  }
  ::pclose(pipe);
  return seconds;
}

// What one read costs a fresh process: the page faults and the memory the read adds at its
// peak, and the whole process's faults and peak (start-up and libraries included).
struct Footprint {
  double faults = 0, added_mib = 0, process_faults = 0, process_mib = 0;
};

long faults_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// One read of `name` in this (fresh) process, printed as footprint() reads it:
// "read_faults added_kib process_faults process_peak_kib".
int read_once(const std::string& name) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
  const std::size_t before = status_kib("VmRSS:");
  const long faults_before = faults_so_far();
  benchmark::DoNotOptimize(read(name));
  const long faults = faults_so_far();
  const std::size_t peak = status_kib("VmHWM:");
  std::printf("%ld %zu %ld %zu\n", faults - faults_before, peak - before, faults, peak);
  return 0;
}

// A digest of every stored cell of the file with its place (FNV-1a), printed for comparing
// the cells of two builds.
int digest(const std::string& name) {
  std::uint64_t hash = 14695981039346656037u;
  const auto mix = [&](std::string_view bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  };
  std::size_t cells = 0;
  for (const auto& s : read(name).sheets) {
    mix(s.name);
    const std::string origin = std::to_string(s.first_row) + ":" + std::to_string(s.first_col);
    mix(origin);
    for (std::size_t r = 0; r < s.stored_rows(); ++r) {
      const std::string length = "|" + std::to_string(s.stored_row_length(r)) + "|";
      mix(length);
      for (std::size_t c = 0; c < s.stored_row_length(r); ++c, ++cells) {
        const std::string_view text = s.stored_cell(r, c);
        const std::string size = std::to_string(text.size()) + ":";
        mix(size);
        mix(text);
      }
    }
  }
  std::printf("%s %zu cells %016llx\n", name.c_str(), cells, static_cast<unsigned long long>(hash));
  return 0;
}

// The footprint of one read in a fresh process of ours (`self`) or of the reference, the
// median of three taken in turn.
std::pair<Footprint, Footprint> footprints(const std::string& self, const std::string& file) {
  const auto run = [](const std::string& command) {
    Footprint f;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return f;
    if (std::fscanf(pipe, "%lf %lf %lf %lf", &f.faults, &f.added_mib, &f.process_faults,
                    &f.process_mib) != 4) {
      f = {};
    }
    f.added_mib /= 1024;
    f.process_mib /= 1024;
    ::pclose(pipe);
    return f;
  };
  const fs::path path(file);
  std::vector<Footprint> ours, theirs;
  for (int i = 0; i < 3; ++i) {
    ours.push_back(
        run("ASHVELINS_SHEET_BENCH_DIR=" + folder().string() + " " + self + " --once " + file));
    theirs.push_back(run("/usr/bin/python3 " + script.string() + " once " + folder().string() +
                         " " + path.extension().string().substr(1) + " " + path.stem().string()));
  }
  const auto median = [](const std::vector<Footprint>& runs) {
    const auto of = [&](double Footprint::*field) {
      std::vector<double> values;
      for (const Footprint& each : runs) values.push_back(each.*field);
      return spread(values).median;
    };
    return Footprint{of(&Footprint::faults), of(&Footprint::added_mib),
                     of(&Footprint::process_faults), of(&Footprint::process_mib)};
  };
  return {median(ours), median(theirs)};
}

int rounds() {
  const char* set = std::getenv("ASHVELINS_SHEET_BENCH_ROUNDS");
  return set != nullptr ? std::max(1, std::atoi(set)) : 5;
}

}  // namespace

// Whether the folder holds the inputs of the script as it is (it writes its version last).
bool inputs_made() {
  std::ifstream version(folder() / "inputs-version");
  std::string made;
  return std::getline(version, made) && made == "3";
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--once") return read_once(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--digest") return digest(argv[2]);
  if (!inputs_made()) {
    const std::string command =
        "/usr/bin/python3 " + script.string() + " make " + folder().string();
    if (std::system(command.c_str()) != 0) return 1;
  }
  for (const auto& input : inputs) {
    if (!wanted(input.file)) continue;
    benchmark::RegisterBenchmark(input.file, read_file, std::string(input.file))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Each round reads the file with both readers, best of three each; who goes first
  // alternates. The ratio is the reference's seconds over ours.
  struct Row {
    std::string file, reader;
    std::vector<double> wall, cpu;
    double peak = 0, text = 0;
    Footprint ours, theirs;
  };
  std::vector<Row> rows;
  for (const auto& input : inputs) {
    if (!wanted(input.file)) continue;
    Row row{input.file, input.reader, {}, {}, 0, 0, {}, {}};
    std::tie(row.peak, row.text) = peak_and_text_mb(row.file);
    std::tie(row.ours, row.theirs) = footprints(fs::read_symlink("/proc/self/exe"), row.file);
    std::printf("\n%s, ours and %s in turn, best of three each:\n", input.file, input.reader);
    for (int round = 1; round <= rounds(); ++round) {
      Seconds ours{};
      std::optional<Seconds> theirs;
      if (round % 2 == 1) {
        ours = best_seconds(row.file);
        theirs = python_seconds(row.file);
      } else {
        theirs = python_seconds(row.file);
        ours = best_seconds(row.file);
      }
      if (!theirs) {
        std::fprintf(stderr, "%s: the reference did not run\n", input.file);
        return 1;
      }
      row.wall.push_back(theirs->wall / ours.wall);
      row.cpu.push_back(theirs->cpu / ours.cpu);
      std::printf(
          "round %d: wall ours %.3f s, %s %.3f s (%.1fx); processor %.3f s, %.3f s (%.1fx)\n",
          round, ours.wall, input.reader, theirs->wall, row.wall.back(), ours.cpu, theirs->cpu,
          row.cpu.back());
      std::fflush(stdout);
    }
    rows.push_back(std::move(row));
  }

  std::printf("\n%-12s %-11s %18s %18s %9s %9s %9s\n", "file", "reference", "wall ratio",
              "processor ratio", "peak MiB", "text MiB", "peak/text");
  for (const auto& row : rows) {
    const Spread wall = spread(row.wall), cpu = spread(row.cpu);
    std::printf("%-12s %-11s %5.1fx (%4.1f-%4.1f) %5.1fx (%4.1f-%4.1f) %9.1f %9.1f %9.2f\n",
                row.file.c_str(), row.reader.c_str(), wall.median, wall.low, wall.high, cpu.median,
                cpu.low, cpu.high, row.peak, row.text, row.peak / row.text);
  }
  // One read in a fresh process each, ours and the reference's, median of three: the read's
  // own page faults and added peak, then the whole process's.
  std::printf("\n%-12s %-11s %19s %21s %21s %19s\n", "file", "reference", "read faults ours/ref",
              "read added MiB o/r", "process faults o/r", "process peak MiB o/r");
  for (const auto& row : rows) {
    const Footprint& o = row.ours;
    const Footprint& t = row.theirs;
    std::printf("%-12s %-11s %8.0f %8.0f  %9.1f %9.1f  %9.0f %9.0f (%4.2fx) %7.1f %7.1f (%4.2fx)\n",
                row.file.c_str(), row.reader.c_str(), o.faults, t.faults, o.added_mib, t.added_mib,
                o.process_faults, t.process_faults, o.process_faults / t.process_faults,
                o.process_mib, t.process_mib, o.process_mib / t.process_mib);
  }
  return 0;
}
