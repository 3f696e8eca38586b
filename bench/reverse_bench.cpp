// SPDX-License-Identifier: MIT
// Measures getReverse reversing whole strings of 8 to 8192 characters, beside three variants of it
// that show where its time goes. getReverse pays twice at every level: it copies the whole string
// for the call below it, and it inserts a character in front of the result, moving every character
// already there. Each variant takes away one cost, or both. Beside the time, each reports per
// reversal the page faults it took (minor faults, from getrusage: memory that the system had to
// map afresh) and the allocations it made, with the bytes they asked for.

#include "allocation_count.hpp"
#include "reverse.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>

namespace {

// The comparison variants below are measured here only; the program does not use them.

// For comparison only: reverses like getReverse, but takes the string by reference, so that no
// level copies it; still inserts each character in front.
std::string reverseWithoutCopies(const std::string& str, int x) {
  if (x < 0) {
    return {};
  }
  std::string reversed = reverseWithoutCopies(str, x - 1);
  reversed.insert(reversed.begin(), str.at(static_cast<std::size_t>(x)));
  return reversed;
}

// For comparison only: appends positions x, x - 1, ..., 0 of str to out, one level of recursion
// for each, instead of inserting in front. Str is std::string, to copy the whole string at every
// level as getReverse does, or const std::string&, to copy nothing. The recursive call is a tail
// call: with nothing to destroy after it, in the const std::string& form, an optimising compiler
// turns the recursion into a loop, so that form runs in one frame.
template <typename Str>
void appendReverse(Str str, int x, std::string& out) {
  if (x < 0) {
    return;
  }
  out.push_back(str.at(static_cast<std::size_t>(x)));
  appendReverse<Str>(str, x - 1, out);
}

// Reverses positions x down to 0 of str by appendReverse<Str>.
template <typename Str>
std::string reverseAppending(const std::string& str, int x) {
  std::string reversed;
  appendReverse<Str>(str, x, reversed);
  return reversed;
}

// Returns n characters, the digits over and over.
std::string digits(int n) {
  std::string str;
  for (int i = 0; i < n; ++i) {
    str.push_back(static_cast<char>('0' + i % 10));
  }
  return str;
}

// Times one whole reversal of a string of state.range(0) characters by reverse.
template <std::string (*reverse)(const std::string&, int)>
void reverseWhole(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::string str = digits(n);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  AllocationCount count;
  // The analyzer takes the loop variable that drives the benchmark for a dead store.
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::string reversed = reverse(str, n - 1);
    benchmark::DoNotOptimize(reversed);
  }
  const std::size_t allocations = count.stop();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto perReversal = benchmark::Counter::kAvgIterations;
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt), perReversal);
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocations), perReversal);
  state.counters["allocated_bytes"] =
      benchmark::Counter(static_cast<double>(count.bytes()), perReversal);
}

// getReverse itself, with the caller's copy into its first call, as the program makes it.
std::string reverseAsTheProgramDoes(const std::string& str, int x) { return getReverse(str, x); }

constexpr int kShortest = 8;
constexpr int kLongest = 8192;

BENCHMARK(reverseWhole<reverseAsTheProgramDoes>)
    ->Name("getReverse")
    ->RangeMultiplier(2)
    ->Range(kShortest, kLongest);
BENCHMARK(reverseWhole<reverseWithoutCopies>)
    ->Name("no copies, inserting in front")
    ->RangeMultiplier(2)
    ->Range(kShortest, kLongest);
BENCHMARK(reverseWhole<reverseAppending<std::string>>)
    ->Name("copies, appending")
    ->RangeMultiplier(2)
    ->Range(kShortest, kLongest);
BENCHMARK(reverseWhole<reverseAppending<const std::string&>>)
    ->Name("no copies, appending")
    ->RangeMultiplier(2)
    ->Range(kShortest, kLongest);

}  // namespace

BENCHMARK_MAIN();
