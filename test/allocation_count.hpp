// SPDX-License-Identifier: MIT
#ifndef RECURSION_DEMO_ALLOCATION_COUNT_HPP
#define RECURSION_DEMO_ALLOCATION_COUNT_HPP

#include <cstddef>

// Returns the number of allocations made through operator new since the program started.
std::size_t allocationCount();

#endif
