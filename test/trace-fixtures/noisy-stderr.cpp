// SPDX-License-Identifier: MIT
// Trace fixture: recurses as the program does, and writes to standard error a line that gdb
// itself would write if tracing were refused.

#include "reverse.hpp"

#include <iostream>

int main() {
  std::cerr << "ptrace: Operation not permitted" << std::endl;
  std::cout << getReverse("0123456789", 9) << '\n';
}
