// Measures getReverse reversing whole strings, and fits how its time grows with their length.

#include "reverse.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_GetReverse(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string str;
  for (int i = 0; i < n; ++i) {
    str.push_back(static_cast<char>('0' + i % 10));
  }
  // The analyzer takes the loop variable that drives the benchmark for a dead store.
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::string reversed = getReverse(str, n - 1);
    benchmark::DoNotOptimize(reversed);
  }
  state.SetComplexityN(n);
}

BENCHMARK(BM_GetReverse)->RangeMultiplier(2)->Range(8, 8192)->Complexity();

}  // namespace

BENCHMARK_MAIN();
