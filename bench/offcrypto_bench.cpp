// Decryption of agile-encrypted workbooks at Excel's cost (SHA-512, spin count 100,000), and
// the same file decrypted by /usr/bin/python3 msoffcrypto-tool for comparison.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/offcrypto.hpp"
#include "core/offcrypto_internal.hpp"

namespace {

using namespace ashvelins;

const std::string data_dir = std::string(ASHVELINS_TEST_DATA_DIR) + "/offcrypto/";
const std::string password = "Password1234_";

Bytes read_fixture(const std::string& name) {
  std::ifstream in(data_dir + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void decrypt_file(benchmark::State& state, const std::string& name) {
  const Bytes file = read_fixture(name);
  for (auto _ : state) {
    auto package = offcrypto::decrypt_agile(file, password);
    if (!package) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(package);
  }
}

// Excel's own file: SHA-512, spin count 100,000, a package of 8 KiB.
void BM_DecryptExcelFile(benchmark::State& state) { decrypt_file(state, "example_password.xlsx"); }
BENCHMARK(BM_DecryptExcelFile)->Unit(benchmark::kMillisecond);

void BM_DecryptGeneratedSpin100000(benchmark::State& state) {
  decrypt_file(state, "agile_spin100000_sha512.xlsx");
}
BENCHMARK(BM_DecryptGeneratedSpin100000)->Unit(benchmark::kMillisecond);

// The password hash alone, the part that the spin count scales.
void BM_PasswordHashSha512Spin100000(benchmark::State& state) {
  const Bytes salt(16, 0x5A);
  const SecretBytes utf16 = offcrypto::detail::utf16le(password);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        offcrypto::detail::password_hash(offcrypto::HashAlgorithm::Sha512, salt, utf16, 100000));
  }
}
BENCHMARK(BM_PasswordHashSha512Spin100000)->Unit(benchmark::kMillisecond);

// The most a file can ask for: SHA-512 with the largest accepted spin count.
void BM_PasswordHashSha512Spin10Million(benchmark::State& state) {
  const Bytes salt(16, 0x5A);
  const SecretBytes utf16 = offcrypto::detail::utf16le(password);
  for (auto _ : state) {
    benchmark::DoNotOptimize(offcrypto::detail::password_hash(offcrypto::HashAlgorithm::Sha512,
                                                              salt, utf16, 10'000'000));
  }
}
BENCHMARK(BM_PasswordHashSha512Spin10Million)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ClassifyExcelFile(benchmark::State& state) {
  const Bytes file = read_fixture("example_password.xlsx");
  for (auto _ : state) benchmark::DoNotOptimize(offcrypto::classify(file));
}
BENCHMARK(BM_ClassifyExcelFile)->Unit(benchmark::kMicrosecond);

// One decryption of Excel's file by msoffcrypto-tool, timed inside Python (its start-up and
// import are left out), so that the two decryptions compare side by side.
void BM_DecryptExcelFile_PythonMsoffcrypto(benchmark::State& state) {
  const std::string command =
      "/usr/bin/python3 -c '"
      "import io, sys, time, msoffcrypto\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "start = time.perf_counter()\n"
      "f = msoffcrypto.OfficeFile(io.BytesIO(data))\n"
      "f.load_key(password=sys.argv[2])\n"
      "out = io.BytesIO()\n"
      "f.decrypt(out)\n"
      "print(time.perf_counter() - start)' " +
      data_dir + "example_password.xlsx " + password + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    const bool read = pipe != nullptr && std::fscanf(pipe, "%lf", &seconds) == 1;
    if (pipe != nullptr) ::pclose(pipe);
    if (!read) {
      state.SkipWithError("python3 msoffcrypto-tool is not available");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_DecryptExcelFile_PythonMsoffcrypto)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
