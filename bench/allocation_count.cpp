// SPDX-License-Identifier: MIT
// Replaces the global operator new and delete of the program it is linked into, so that tests can
// count the allocations that the code under test makes.

#include "allocation_count.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

bool counting = false;
std::size_t count = 0;
std::size_t asked = 0;

}  // namespace

AllocationCount::AllocationCount() {
  count = 0;
  asked = 0;
  counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::stop() {
  if (counting) {
    counting = false;
    counted_ = count;
    bytes_ = asked;
  }
  return counted_;
}

void* operator new(std::size_t size) {
  if (counting) {
    ++count;
    asked += size;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
