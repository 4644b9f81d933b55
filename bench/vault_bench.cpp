// Vault costs: the key derivation of create, open and change_password with the default costs;
// a whole open of a vault file in a process of its own, in alternating rounds with Debian's
// `argon2` tool deriving one key on the same settings; unlock when it must recover from the
// last sibling; and to_bytes and save for vaults of 100, 10,000 and 50,000 entries,
// with the peak heap use of a save.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/fsutil.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "round_spread.hpp"
#include "test_support/entries.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_logins.hpp"

// ---- Heap accounting: every allocation of the program, wiping buffers included ----

namespace {
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};
// Off in the process that opens a vault for the whole-process benchmark, which is to cost what
// the application's open costs.
bool heap_accounting = true;
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  if (!heap_accounting) return block;
  const std::size_t now = heap_now += ::malloc_usable_size(block);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

// The replaced operators pair malloc with free; an optimising GCC that inlines this delete
// where a new was called takes the pair for mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  if (heap_accounting) heap_now -= ::malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#pragma GCC diagnostic pop

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view password = "correct horse battery staple";

UnlockedVault make_vault(const KdfParams& kdf, std::size_t entries, bool long_text = false) {
  auto vault = UnlockedVault::create(password, kdf);
  if (!vault) std::abort();
  if (long_text) {
    vault->data.entries = bench::LongTextLogins::first(entries);
    return std::move(*vault);
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    vault->data.entries.push_back(testing::vault_entry(
        random::uuid_v4(), "Example account " + n,
        {"https://login.example" + n + ".com/signin", "example" + n + ".com"},
        "user" + n + "@mail.example", "Xk9#mP2$vL8@qR4!" + n,
        "Security question: first pet \"Rex\".\nRecovery codes kept offline."));
  }
  return std::move(*vault);
}

void BM_Create(benchmark::State& state) {
  for (auto _ : state) {
    auto vault = UnlockedVault::create(password, default_kdf_params);
    benchmark::DoNotOptimize(vault);
  }
}
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Open(benchmark::State& state) {
  UnlockedVault vault = make_vault(default_kdf_params, 100);
  const Bytes file = *vault.to_bytes();
  for (auto _ : state) {
    auto opened = UnlockedVault::open(file, password);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangePassword(benchmark::State& state) {
  UnlockedVault vault = make_vault(default_kdf_params, 100);
  for (auto _ : state) {
    if (!vault.change_password("another long password", default_kdf_params)) {
      state.SkipWithError("change failed");
    }
  }
}
BENCHMARK(BM_ChangePassword)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unlock of a vault file and ".new" sibling whose payloads fail authentication, so that only
// ".previous" opens: the worst case of recovery. All three share salt and costs, as the files
// of one vault do until its password changes; beside it, the open of one good file.
void BM_UnlockRecoveringFromPrevious(benchmark::State& state) {
  UnlockedVault vault = make_vault(default_kdf_params, 100);
  const Bytes good = *vault.to_bytes();
  auto parsed = *parse_file(good);
  parsed.payload_ciphertext[0] ^= 1;
  const Bytes damaged =
      detail::write_file(parsed.header, parsed.payload_nonce, parsed.payload_ciphertext);
  const testing::TempDir dir;
  const VaultStore store(dir / "vault.ashvelins");
  const auto put = [](const fs::path& path, const Bytes& bytes) {
    if (!fsutil::atomic_write(path, bytes)) std::abort();
  };
  for (auto _ : state) {
    state.PauseTiming();
    put(store.path(), damaged);
    put(sibling_path(store.path(), ".new"), damaged);
    put(sibling_path(store.path(), ".previous"), good);
    state.ResumeTiming();
    auto unlocked = store.unlock(password);
    if (!unlocked || unlocked->recovered != RecoveredFrom::Previous) {
      state.SkipWithError("recovery failed");
    }
    benchmark::DoNotOptimize(unlocked);
  }
}
BENCHMARK(BM_UnlockRecoveringFromPrevious)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `argv` with `input` on its standard input and its output thrown away; the time from the
// spawn to its end, in milliseconds, or a negative number when it could not run or failed.
double timed_run(char* const argv[], std::string_view input) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[0]);
  if (spawned != 0) {
    ::close(pipe_ends[1]);
    return -1;
  }
  (void)!::write(pipe_ends[1], input.data(), input.size());
  ::close(pipe_ends[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto ended = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(ended - started).count();
}

// A whole open of a vault file of 100 or 10,000 logins with the default costs, in a process of
// its own from its start to its end (this program, run as `vault_bench --open FILE`, reading the
// password from its standard input), against Debian's `argon2` tool deriving one key with the same
// costs in a process of its own (-r: print the raw hash and stop). Each round runs both, in turn
// first; ratio_* are our open's time over the tool's, per round.
void BM_WholeProcessOpenAgainstArgon2Tool(benchmark::State& state) {
  const testing::TempDir dir;
  const fs::path file = dir / "vault.ashvelins";
  UnlockedVault vault = make_vault(default_kdf_params, static_cast<std::size_t>(state.range(0)));
  if (!VaultStore(file).save(vault)) std::abort();
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string file_text = file;
  char* const ours[] = {self.data(), const_cast<char*>("--open"), file_text.data(), nullptr};
  char* const tool[] = {const_cast<char*>("argon2"),
                        const_cast<char*>("somesalt16bytes!"),
                        const_cast<char*>("-id"),
                        const_cast<char*>("-t"),
                        const_cast<char*>("3"),
                        const_cast<char*>("-k"),
                        const_cast<char*>("65536"),
                        const_cast<char*>("-p"),
                        const_cast<char*>("4"),
                        const_cast<char*>("-l"),
                        const_cast<char*>("32"),
                        const_cast<char*>("-r"),
                        nullptr};
  std::vector<double> ratios;
  double tool_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double our_time = 0;
    double tool_time = 0;
    if (ours_first) {
      our_time = timed_run(ours, password);
      tool_time = timed_run(tool, password);
    } else {
      tool_time = timed_run(tool, password);
      our_time = timed_run(ours, password);
    }
    ours_first = !ours_first;
    if (our_time < 0 || tool_time < 0) {
      state.SkipWithError("the open or the argon2 tool failed (is the argon2 package installed?)");
      break;
    }
    state.SetIterationTime(our_time / 1000);
    tool_total += tool_time;
    ratios.push_back(our_time / tool_time);
  }
  if (ratios.empty()) return;
  state.counters["argon2_tool_ms"] = tool_total / static_cast<double>(ratios.size());
  bench::set_ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_WholeProcessOpenAgainstArgon2Tool)
    ->Arg(100)
    ->Arg(10'000)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void BM_ToBytes(benchmark::State& state) {
  UnlockedVault vault = make_vault(cheapest_kdf_params, static_cast<std::size_t>(state.range(0)));
  std::size_t file_size = 0;
  for (auto _ : state) {
    auto bytes = vault.to_bytes();
    file_size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_bytes"] = static_cast<double>(file_size);
}
BENCHMARK(BM_ToBytes)->Arg(100)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// A save into a fresh directory; the counters give the peak heap growth during one save against
// the padded payload size. The second argument picks the long-text logins (vault_logins.hpp),
// whose file crosses 32 MiB between 40,000 and 50,000 logins.
void BM_Save(benchmark::State& state) {
  UnlockedVault vault = make_vault(cheapest_kdf_params, static_cast<std::size_t>(state.range(0)),
                                   state.range(1) != 0);
  const testing::TempDir dir;
  const VaultStore store(dir / "vault.ashvelins");
  if (!store.save(vault)) state.SkipWithError("first save failed");  // so ".previous" is written
  std::size_t peak_growth = 0;
  for (auto _ : state) {
    const std::size_t before = heap_now.load();
    heap_peak = before;
    if (!store.save(vault)) state.SkipWithError("save failed");
    peak_growth = std::max(peak_growth, heap_peak.load() - before);
  }
  const auto parsed = parse_file(*vault.to_bytes());
  const double payload = static_cast<double>(parsed->payload_ciphertext.size() - tag_size);
  state.counters["payload_bytes"] = payload;
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_growth);
  state.counters["peak_per_payload"] = static_cast<double>(peak_growth) / payload;
}
BENCHMARK(BM_Save)
    ->ArgsProduct({{100, 10'000, 50'000}, {0}})
    ->ArgsProduct({{10'000, 20'000, 30'000, 40'000, 50'000}, {1}})
    ->ArgNames({"logins", "long_text"})
    ->Unit(benchmark::kMillisecond);

// The child of BM_WholeProcessOpenAgainstArgon2Tool: opens the vault file with the password on
// standard input.
int open_in_this_process(const char* path) {
  SecretString typed;
  char chunk[256];
  for (ssize_t got = 0; (got = ::read(0, chunk, sizeof chunk)) > 0;) {
    typed.append(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
  sodium_memzero(chunk, sizeof chunk);
  return VaultStore(path).unlock(typed.view()).has_value() ? 0 : 1;
}

// `vault_bench --make FILE N` writes the vault the whole-process benchmark opens, N logins, with
// the default costs, so that its open can be profiled alone (`perf record vault_bench --open
// FILE`).
int make_file(const char* path, std::size_t entries) {
  UnlockedVault vault = make_vault(default_kdf_params, entries);
  return VaultStore(path).save(vault) ? 0 : 1;
}

}  // namespace
}  // namespace ashvelins::vault

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--open") {
    heap_accounting = false;  // before the first allocation that matters; never on again
    return ashvelins::vault::open_in_this_process(argv[2]);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--make") {
    return ashvelins::vault::make_file(argv[2], std::stoul(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
