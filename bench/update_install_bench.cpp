// Verifying and installing a 50 MB update package (the self-update component's verify_package
// and install_package), side by side with Debian's `minisign -V` followed by `tar -xzf` of the
// same package into an empty folder. The installation step also flushes the staged files to
// stable storage before its swap, which tar does not; the third benchmark adds `sync -f` to
// the tools so that both sides promise the same.
//
// The package holds 30 MiB of random bytes and 60 MiB of text-like bytes in 36 files, which
// gzip packs into about 50 MB; it is made once in /tmp/ashvelins-update-bench.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "update/package.hpp"

namespace ashvelins::update {
namespace {

namespace fs = std::filesystem;

const fs::path folder = "/tmp/ashvelins-update-bench";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

struct Fixture {
  fs::path package = folder / "package.tar.gz";
  fs::path public_key_file = folder / "k.pub";
  std::string signature;
  PublicKey key;

  Fixture() {
    if (!fs::exists(package)) make_package();
    std::ifstream pub(folder / "k.pub.b64");
    std::string configured;
    std::getline(pub, configured);
    key = *parse_public_key(configured);
    std::ifstream sig(folder / "package.minisig.b64");
    std::getline(sig, signature);
  }

  void make_package() {
    fs::remove_all(folder);
    const fs::path source = folder / "source";
    fs::create_directories(source / "bin");
    std::mt19937_64 generator(42);
    std::string block(2 << 20, '\0');
    for (int i = 0; i < 15; ++i) {  // 30 MiB that gzip cannot shrink
      for (char& c : block) c = static_cast<char>(generator());
      std::ofstream(source / ("random-" + std::to_string(i) + ".bin"), std::ios::binary) << block;
    }
    const std::string words = "update package install verify signature folder archive ";
    for (int i = 0; i < 20; ++i) {  // 60 MiB of text-like bytes, about 4:1 in gzip
      std::string text;
      text.reserve(3 << 20);
      while (text.size() < (3 << 20)) {
        text += words.substr(generator() % 40, 1 + generator() % 16);
        text += std::to_string(generator() % 100000);
      }
      std::ofstream(source / ("text-" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    }
    std::ofstream(source / "bin/program") << "#!/bin/sh\n";
    fs::permissions(source / "bin/program", fs::perms(0755));
    const std::string f = folder.native();
    run("tar -C " + f + "/source -czf " + f + "/package.tar.gz .");
    run("minisign -G -W -f -p " + f + "/k.pub -s " + f + "/k.key >/dev/null");
    run("minisign -S -s " + f + "/k.key -m " + f + "/package.tar.gz -x " + f +
        "/package.minisig -t 'version:0.2.0' >/dev/null");
    run("base64 -w0 " + f + "/k.pub > " + f + "/k.pub.b64");
    run("base64 -w0 " + f + "/package.minisig > " + f + "/package.minisig.b64");
    fs::remove_all(source);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// A small installation to be replaced, made fresh outside the timed part.
fs::path fresh_installation() {
  const fs::path installation = folder / "apps" / "app";
  fs::remove_all(folder / "apps");
  fs::create_directories(installation / "bin");
  std::ofstream(installation / "bin/program") << "#!/bin/sh\n";
  return installation;
}

void BM_ComponentVerifyAndInstall(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path installation = fresh_installation();
    run("sync");
    state.ResumeTiming();
    auto package = DownloadedPackage::open(f.package);
    auto verified = verify_package(std::move(*package), f.key, f.signature, "0.2.0", true);
    if (!verified) std::abort();
    if (!install_package(std::move(*verified), installation, "bin/program")) std::abort();
  }
  state.SetLabel(std::to_string(fs::file_size(f.package) / 1000000) + " MB package");
}

void tools(benchmark::State& state, bool flush) {
  Fixture& f = fixture();
  const std::string target = (folder / "apps" / "app").native();
  const std::string command = "minisign -Vq -p " + f.public_key_file.native() + " -m " +
                              f.package.native() + " -x " + (folder / "package.minisig").native() +
                              " && tar -xzf " + f.package.native() + " -C " + target +
                              (flush ? " && sync -f " + target : "");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder / "apps");
    fs::create_directories(target);
    run("sync");
    state.ResumeTiming();
    run(command);
  }
}

// The signature check alone, beside the tool's.
void BM_ComponentVerify(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto package = DownloadedPackage::open(f.package);
    if (!verify_package(std::move(*package), f.key, f.signature, "0.2.0", true)) std::abort();
  }
}

void BM_MinisignVerify(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "minisign -Vq -p " + f.public_key_file.native() + " -m " +
                              f.package.native() + " -x " + (folder / "package.minisig").native();
  for (auto _ : state) run(command);
}

void BM_MinisignAndTar(benchmark::State& state) { tools(state, false); }
void BM_MinisignAndTarThenSync(benchmark::State& state) { tools(state, true); }

BENCHMARK(BM_ComponentVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ComponentVerifyAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MinisignAndTar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MinisignAndTarThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace ashvelins::update

BENCHMARK_MAIN();
