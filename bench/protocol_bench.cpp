// What the host does for every list request, and what the application does for every envelope.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"

namespace {

namespace protocol = ashvelins::protocol;

// A list_matches request with version, id, type and origin fields; each iteration parses this same
// text.
const std::string list_request =
    R"({"v":1,"id":"6f1c2a9e-3b7d-4c55-9a10-2e8f4d6b7c31","type":"list_matches",)"
    R"("origin":"https://login.example.com"})";

void ParseListMatchesRequest(benchmark::State& state) {
  // Times parse_request on the raw bytes; a refusal marks the run as skipped with an error instead
  // of reporting a failed parse as a timing.
  for (auto _ : state) {
    auto request = protocol::parse_request(ashvelins::as_bytes(list_request));
    if (!request) state.SkipWithError("request refused");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(ParseListMatchesRequest);

void ParseEnvelope(benchmark::State& state) {
  // The envelope is built and serialised once, outside the timed loop, from the first Chrome
  // allowed origin and the same request, so the loop times only parse_envelope.
  const protocol::Caller caller{protocol::Browser::chrome, protocol::chrome_allowed_origins()[0]};
  const std::string envelope =
      protocol::make_envelope(caller, nlohmann::json::parse(list_request)).dump();
  for (auto _ : state) {
    auto parsed = protocol::parse_envelope(ashvelins::as_bytes(envelope));
    if (!parsed) state.SkipWithError("envelope refused");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(ParseEnvelope);

}  // namespace

BENCHMARK_MAIN();
