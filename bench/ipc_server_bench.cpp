// One extension request through the real bridge, without a browser: a running host (the real
// program, beside this one, so the server trusts it) reads a frame on its standard input,
// relays it over the application's socket to the real server, which has Core answer it on the
// blocking pool with a vault of 10,000 logins open; the reply comes back the same way. Side by
// side, in the same run: the same requests to Core alone (no socket, no host), and the socket
// hop alone (this process as the client; the server refuses it before Core, so no handler
// runs).
//
// list_matches in Core alone is measured on two vaults: logins on 10,000 sites of their own
// (the usual vault: the page's site index names one login), and logins on 10,000 hosts under
// one registrable domain (every login is related to the page and is classified). Beside them:
// the first request after a change of the vault (the site index built again from the memo of
// parsed websites), and the same logins open as a workbook, which is matched in full with
// every website parsed, as every vault was before the memo.
//
// The peer check of one connection from the host, without the socket: the host path resolved
// once at the server's start (as the listener does now) beside the reference of resolving the
// application's own executable, the host path and the peer's executable for every connection.
// Both resolve the peer's executable; reading its /proc link, the same for both, is left out.
//
// Each benchmark also reports "median_us", the median of the single requests. The rate window
// would refuse fills after 30 a minute: the benchmark's monotonic clock moves on 3 seconds at
// every reading so that every request is really answered.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop_test_support/open_data.hpp"
#include "desktop_test_support/request_doubles.hpp"
#include "desktop_test_support/test_runtime.hpp"
#include "test_support/entries.hpp"
#include "test_support/host_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace ashvelins;
using host::testing::frame;
using host::testing::HostProcess;
using Clock = std::chrono::steady_clock;

constexpr int login_count = 10'000;

// Where login i is saved: on a site of its own, or on a host under one shared domain.
enum class Sites { own, shared_domain };
std::string website(Sites sites, int i) {
  return sites == Sites::own ? "https://www.site" + std::to_string(i) + ".com/login"
                             : "site" + std::to_string(i) + ".example.com";
}
std::string page(Sites sites) {
  return sites == Sites::own ? "https://site9999.com" : "https://site9999.example.com";
}
std::string request(std::string_view id, std::string_view type, Sites sites,
                    std::string_view extra = "") {
  return R"({"v":1,"id":")" + std::string(id) + R"(","type":")" + std::string(type) +
         R"(","origin":")" + page(sites) + R"(")" + std::string(extra) + "}";
}
// The last login.
const std::string last_id = "v-9999";
const std::string get_fill_request =
    request("b1", "get_fill", Sites::own, R"(,"entry_id":")" + last_id + R"(")");
const std::string list_request = request("b2", "list_matches", Sites::own);
const std::string status_request = R"({"v":1,"id":"b3","type":"status"})";

// Opens the logins as a vault, or as a workbook.
enum class Open { vault, workbook };

std::shared_ptr<desktop::Core> core_with_logins(const std::filesystem::path& folder,
                                                Sites sites = Sites::own, Open open = Open::vault) {
  auto core = desktop::Core::create(folder / "settings.json", folder / "vault.ashvelins",
                                    vault::cheapest_kdf_params, testing::time_without_rate_limit());
  with_state(*core, [&](desktop::CoreState& state) {
    if (open == Open::workbook) {
      std::vector<mapping::Credential> logins;
      for (int i = 0; i < login_count; ++i) {
        logins.push_back(testing::numbered_login<mapping::Credential>(i, website(sites, i)));
      }
      testing::open_workbook(state, std::move(logins));
      return;
    }
    vault::UnlockedVault unlocked = testing::empty_vault();
    for (int i = 0; i < login_count; ++i) {
      unlocked.data.entries.push_back(
          testing::numbered_login<vault::VaultEntry>(i, website(sites, i)));
    }
    testing::open_vault(state, std::move(unlocked));
  });
  return core;
}

// The real server on a run time of its own.
class RunningServer {
 public:
  RunningServer() : core_(core_with_logins(folder_.path())) {
    desktop::browser::Services services{
        .core = core_,
        .notify = [] {},
        .clipboard = [](SecretString, std::uint32_t) -> desktop::Result<void> { return {}; },
        .blocking = runtime_.blocking(),
    };
    if (!desktop::browser::serve(runtime_.context(), std::move(services), {socket_path()})) {
      fatal("the server did not start");
    }
  }

  [[nodiscard]] std::filesystem::path data_dir() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path socket_path() const { return folder_ / "av.sock"; }
  [[nodiscard]] desktop::Core& core() { return *core_; }

 private:
  testing::TempDir folder_;
  std::shared_ptr<desktop::Core> core_;
  testing::TestRuntime runtime_;
};

// Times each iteration after `prepare` and reports the median.
template <class Request, class Prepare = void (*)()>
void timed(
    benchmark::State& state, Request&& request, Prepare&& prepare = [] {}) {
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    const auto started = Clock::now();
    request();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2),
                   micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

void through_host(benchmark::State& state, const std::string& request, std::string_view expect) {
  RunningServer server;
  HostProcess host(desktop::browser::native_host_path().value(),
                   {protocol::chrome_allowed_origins()[0]}, server.data_dir());
  const std::string framed = frame(request);
  timed(state, [&] {
    if (!host.write(framed)) fatal("the host stopped reading");
    const auto answer = host.read_reply();
    if (!answer || answer->find(expect) == std::string::npos) fatal("unexpected reply");
    benchmark::DoNotOptimize(answer->data());
  });
  host.close_input();
  (void)host.wait();
}

void BM_GetFillThroughHostAndServer(benchmark::State& state) {
  through_host(state, get_fill_request, R"("ok":true)");
}
void BM_ListMatchesThroughHostAndServer(benchmark::State& state) {
  through_host(state, list_request, R"("entry_id":"v-9999")");
}
void BM_StatusThroughHostAndServer(benchmark::State& state) {
  through_host(state, status_request, R"("app":"running")");
}

void BM_GetFillInCoreAlone(benchmark::State& state) {
  testing::TempDir folder;
  auto core = core_with_logins(folder.path());
  const auto request = protocol::parse_request(as_bytes(get_fill_request)).value();
  const protocol::Caller caller{protocol::Browser::chrome, protocol::chrome_allowed_origins()[0]};
  const desktop::ClipboardFunction clipboard;
  timed(state, [&] {
    const SecretString reply = core->handle_extension_request(caller, request, clipboard);
    benchmark::DoNotOptimize(reply.data());
  });
}

void list_in_core(benchmark::State& state, Sites sites, Open open, bool after_change) {
  testing::TempDir folder;
  auto core = core_with_logins(folder.path(), sites, open);
  const auto request =
      protocol::parse_request(as_bytes(::request("b2", "list_matches", sites))).value();
  const protocol::Caller caller{protocol::Browser::chrome, protocol::chrome_allowed_origins()[0]};
  std::size_t bytes = 0;
  (void)core->handle_extension_request(caller, request, {});  // the memo and index, once
  timed(
      state,
      [&] {
        const SecretString reply = core->handle_extension_request(caller, request, {});
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
      },
      [&] {
        if (!after_change) return;
        with_state(*core, [](desktop::CoreState& open_state) {
          (void)std::get<desktop::OpenVault>(open_state.open).vault_to_change();
        });
      });
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_ListMatchesInCoreAlone(benchmark::State& state) {
  list_in_core(state, Sites::own, Open::vault, false);
}
void BM_ListMatchesInCoreAloneAfterChange(benchmark::State& state) {
  list_in_core(state, Sites::own, Open::vault, true);
}
void BM_ListMatchesInCoreAloneOneDomain(benchmark::State& state) {
  list_in_core(state, Sites::shared_domain, Open::vault, false);
}
void BM_ListMatchesInCoreAloneWorkbook(benchmark::State& state) {
  list_in_core(state, Sites::own, Open::workbook, false);
}
void BM_ListMatchesInCoreAloneOneDomainWorkbook(benchmark::State& state) {
  list_in_core(state, Sites::shared_domain, Open::workbook, false);
}

void BM_SocketHopToServerAlone(benchmark::State& state) {
  RunningServer server;
  const std::string envelope = frame(R"({"caller":{"browser":"chrome","extension":")" +
                                     protocol::chrome_allowed_origins()[0] + R"("},"request":)" +
                                     status_request + R"(,"v":1})");
  timed(state, [&] {
    auto connection = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, server.socket_path().c_str(),
                server.socket_path().native().size());
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      fatal("connect failed");
    }
    protocol::FdStream stream(connection.get());
    if (!stream.write_all(as_bytes(envelope))) fatal("write failed");
    const auto answer = protocol::FrameReader(stream, protocol::MessageFrame::reply_limit).read();
    if (!answer) fatal("no reply");
    benchmark::DoNotOptimize(answer->data());
  });
}

void BM_PeerCheckResolvingEverything(benchmark::State& state) {
  const std::optional<std::string> host = desktop::browser::native_host_path().value().string();
  timed(state, [&] {
    if (!desktop::browser::NativeHostIdentity().matches(host)) fatal("the host was refused");
  });
}

void BM_PeerCheckWithTheHostResolvedOnce(benchmark::State& state) {
  const std::optional<std::string> host = desktop::browser::native_host_path().value().string();
  desktop::browser::NativeHostIdentity identity;
  timed(state, [&] {
    if (!identity.matches(host)) fatal("the host was refused");
  });
}

BENCHMARK(BM_GetFillThroughHostAndServer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesThroughHostAndServer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusThroughHostAndServer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketHopToServerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCheckResolvingEverything)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCheckWithTheHostResolvedOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetFillInCoreAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesInCoreAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesInCoreAloneAfterChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesInCoreAloneOneDomain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesInCoreAloneWorkbook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatchesInCoreAloneOneDomainWorkbook)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
