#pragma once

// The median and range of per-round measurements, which every side-by-side benchmark reports.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ashvelins::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double middle = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {middle, values.front(), values.back()};
}

// The per-round ratios' median and range as the counters ratio_median, ratio_min, ratio_max.
inline void set_ratio_counters(benchmark::State& state, std::vector<double> ratios) {
  if (ratios.empty()) return;
  const Spread ratio = spread(std::move(ratios));
  state.counters["ratio_median"] = ratio.median;
  state.counters["ratio_min"] = ratio.low;
  state.counters["ratio_max"] = ratio.high;
}

}  // namespace ashvelins::bench
