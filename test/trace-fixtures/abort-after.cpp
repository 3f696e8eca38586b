// SPDX-License-Identifier: MIT
// Trace fixture: recurses as the program does, then aborts.

#include "reverse.hpp"

#include <cstdlib>
#include <iostream>

int main() {
  std::cout << getReverse("0123456789", 9) << std::endl;
  std::abort();
}
