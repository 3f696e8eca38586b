// SPDX-License-Identifier: MIT
// Trace fixture: recurses as the program does, then never exits.

#include "reverse.hpp"

#include <unistd.h>

#include <iostream>

int main() {
  std::cout << getReverse("0123456789", 9) << std::endl;
  for (;;) {
    pause();
  }
}
