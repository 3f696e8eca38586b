// SPDX-License-Identifier: MIT
// Trace fixture: a getReverse whose base case never returns.

#include <unistd.h>

#include <cstddef>
#include <iostream>
#include <string>

std::string getReverse(std::string str, int x);

namespace {
// Read afresh on every turn of the loop, so that the compiler sees a way out of it.
volatile bool waiting = true;
}  // namespace

std::string getReverse(std::string str, int x) {
  if (x < 0) {
    while (waiting) {
      pause();
    }
    return {};
  }
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), str.at(static_cast<std::size_t>(x)));
  return reversed;
}

int main() { std::cout << getReverse("0123456789", 9) << '\n'; }
