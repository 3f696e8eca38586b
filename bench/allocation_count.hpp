// SPDX-License-Identifier: MIT
#ifndef RECURSION_DEMO_ALLOCATION_COUNT_HPP
#define RECURSION_DEMO_ALLOCATION_COUNT_HPP

#include <cstddef>

// Counts the allocations made through operator new while it is alive, and only those, so that
// what the test framework allocates, for a failure's message say, is never counted. One at a time.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  AllocationCount(AllocationCount&&) = delete;
  AllocationCount& operator=(AllocationCount&&) = delete;

  // Stops counting; returns the number of allocations counted since construction.
  std::size_t stop();

  // Returns the bytes that the counted allocations asked for; 0 until stop() is called.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

 private:
  std::size_t counted_ = 0;
  std::size_t bytes_ = 0;
};

#endif
