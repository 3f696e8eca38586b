// SPDX-License-Identifier: MIT
// The program's getReverse on a string of RECURSION_DEMO_LENGTH characters, for the recorder's
// benchmark (tools/maintainers/time-recording): one source, built once for each length.

#include "reverse.hpp"

#include <iostream>
#include <string>

int main() {
  const std::string text(RECURSION_DEMO_LENGTH, 'x');
  std::cout << getReverse(text, static_cast<int>(text.size()) - 1).size() << '\n';
}
