// What the extension handler does for every list request: parse 10,000 stored websites and
// classify each against one page origin.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/matching.hpp"

namespace {

using namespace ashvelins;

// A vault's worth of addresses in the forms people store them, each login on a site of its
// own: bare hosts, full URLs with paths, www and login subdomains, ports, a few IP
// addresses and international names.
std::vector<std::string> stored_websites(std::size_t count) {
  static const char* const forms[] = {
      "site{}.com",           "https://www.site{}.org/login",
      "login.site{}.co.uk",   "http://site{}.net:8080/",
      "shop.site{}.de/cart",  "  https://accounts.site{}.com/signin?x=1  ",
      "site{}.example",       "https://site{}.fr/",
      "portal.site{}.com.au", "site{}.io",
  };
  std::vector<std::string> websites;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = forms[i % std::size(forms)];
    text.replace(text.find("{}"), 2, std::to_string(i));
    // One in fifty an international name, one in fifty a LAN address.
    if (i % 50 == 7)
      text =
          "b\xC3\xBC"
          "cher" +
          std::to_string(i) + ".example";
    if (i % 50 == 9) text = "192.168." + std::to_string(i % 256) + ".10";
    websites.push_back(std::move(text));
  }
  return websites;
}

void ClassifyTenThousandStoredWebsites(benchmark::State& state, const char* origin) {
  const std::vector<std::string> websites = stored_websites(10000);
  for (auto _ : state) {
    const auto page = matching::parse_page_origin(origin);
    std::size_t matches = 0;
    for (const std::string& website : websites) {
      const auto rule = matching::parse_entry_website(website);
      if (rule && matching::classify(*page, *rule) != matching::MatchKind::none) ++matches;
    }
    benchmark::DoNotOptimize(matches);
  }
}

BENCHMARK_CAPTURE(ClassifyTenThousandStoredWebsites, unrelated_page, "https://www.unrelated.test")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClassifyTenThousandStoredWebsites, page_sharing_a_suffix,
                  "https://www.site2.co.uk")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
