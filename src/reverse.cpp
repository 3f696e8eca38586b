// SPDX-License-Identifier: MIT
#include "reverse.hpp"

#include <cstddef>
#include <string>

std::string getReverse(std::string str, int x) {
  // Base case: nothing is left to take.
  if (x < 0) {
    return {};
  }

  // at() checks the position: a call past the end throws instead of
  // reading out of bounds.
  const char c = str.at(static_cast<std::size_t>(x));

  // The recursive call gets a copy of the whole string and reverses
  // positions x - 1 down to 0; this level puts its own character in front.
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), c);
  return reversed;
}
