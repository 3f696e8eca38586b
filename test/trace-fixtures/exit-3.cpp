// SPDX-License-Identifier: MIT
// Trace fixture: recurses as the program does, then exits with status 3.

#include "reverse.hpp"

#include <iostream>

int main() {
  std::cout << getReverse("0123456789", 9) << '\n';
  return 3;
}
