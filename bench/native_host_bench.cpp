// One request through a running host, without a browser: the benchmark writes a get_fill
// frame to the host's standard input; the host checks it, connects to a minimal application
// on a real socket, relays the envelope, checks the reply and writes it to its standard
// output. Side by side, in the same run: the socket hop alone (the same envelope and reply
// straight between this process and the application) and the pipe hop alone (a host that
// answers by itself because no application listens). The same request through the real
// socket server and Core, with a vault of 10,000 logins open, is ipc_server_bench's
// BM_GetFillThroughHostAndServer.
//
// One-off messages (a browser's sendNativeMessage starts a host for each): the time from
// starting the host to its reply, for the real host relaying to the minimal application and
// answering by itself, beside the least a host can be, a C++ program that echoes the frame
// (echo_native_host, the browser benchmark's reference). Each reports "median_us" too.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol.hpp"
#include "test_support/host_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace ashvelins;
using host::testing::frame;
using host::testing::HostProcess;

const std::string request =
    R"({"v":1,"id":"b1","type":"get_fill","entry_id":"v-0001","origin":"https://example.com"})";
const std::string reply =
    R"({"id":"b1","ok":true,"result":{"password":"correct horse battery staple","username":"someone@example.com"},"v":1})";

UniqueFd connect_to(const std::filesystem::path& path) {
  auto fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fatal("connect failed");
  }
  return fd;
}

// Reads one envelope per connection and answers the same reply, until stopped.
class MinimalApp {
 public:
  explicit MinimalApp(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.native().size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
      fatal("bind or listen failed");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~MinimalApp() {
    stopping_ = true;
    (void)connect_to(path_);  // wakes the accept
    thread_.join();
  }

 private:
  void serve() {
    const std::string answer = frame(reply);
    while (!stopping_) {
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid() || stopping_) continue;
      protocol::FdStream stream(connection.get());
      if (!protocol::FrameReader(stream, protocol::MessageFrame::envelope_limit).read()) continue;
      (void)stream.write_all(as_bytes(answer));
    }
  }

  std::filesystem::path path_;
  UniqueFd listener_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

void host_round_trip(benchmark::State& state, bool with_app) {
  testing::TempDir data;
  std::optional<MinimalApp> app;
  if (with_app) app.emplace(data / "av.sock");
  HostProcess host(ASHVELINS_HOST_PROGRAM, {protocol::chrome_allowed_origins()[0]}, data.path());
  const std::string framed = frame(request);
  for (auto _ : state) {
    if (!host.write(framed)) fatal("the host stopped reading");
    const auto answer = host.read_reply();
    if (!answer) fatal("the host gave no reply");
    benchmark::DoNotOptimize(answer->data());
  }
  host.close_input();
  (void)host.wait();
}

void BM_HostToApplicationAndBack(benchmark::State& state) { host_round_trip(state, true); }
void BM_HostAnsweringItself(benchmark::State& state) { host_round_trip(state, false); }

void BM_SocketHopAlone(benchmark::State& state) {
  testing::TempDir data;
  MinimalApp app(data / "av.sock");
  const auto envelope =
      frame(R"({"caller":{"browser":"chrome","extension":")" +
            protocol::chrome_allowed_origins()[0] + R"("},"request":)" + request + R"(,"v":1})");
  for (auto _ : state) {
    auto connection = connect_to(data / "av.sock");
    protocol::FdStream stream(connection.get());
    if (!stream.write_all(as_bytes(envelope))) fatal("write failed");
    const auto answer = protocol::FrameReader(stream, protocol::MessageFrame::reply_limit).read();
    if (!answer) fatal("no reply");
    benchmark::DoNotOptimize(answer->data());
  }
}

// Starts `program` for one message and waits for its reply; the end of the process is not
// timed (the browser has its answer by then).
void one_off(benchmark::State& state, const char* program, bool with_app) {
  testing::TempDir data;
  std::optional<MinimalApp> app;
  if (with_app) app.emplace(data / "av.sock");
  const std::string framed = frame(request);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto host = std::make_unique<HostProcess>(
        program, std::vector<std::string>{protocol::chrome_allowed_origins()[0]}, data.path());
    if (!host->write(framed)) fatal("the host stopped reading");
    const auto answer = host->read_reply();
    if (!answer) fatal("the host gave no reply");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
            .count());
    state.PauseTiming();
    host->close_input();
    host.reset();
    state.ResumeTiming();
  }
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2),
                   micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_OneOffEchoHost(benchmark::State& state) { one_off(state, ASHVELINS_ECHO_HOST, false); }
void BM_OneOffHostToApplication(benchmark::State& state) {
  one_off(state, ASHVELINS_HOST_PROGRAM, true);
}
void BM_OneOffHostAnsweringItself(benchmark::State& state) {
  one_off(state, ASHVELINS_HOST_PROGRAM, false);
}

BENCHMARK(BM_HostToApplicationAndBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketHopAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostAnsweringItself)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneOffEchoHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneOffHostToApplication)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneOffHostAnsweringItself)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
