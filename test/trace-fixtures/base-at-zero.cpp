// SPDX-License-Identifier: MIT
// getReverse whose recursion ends at position 0, with the first character, instead of at -1.
#include <cstddef>
#include <iostream>
#include <string>

std::string getReverse(std::string str, int x);

std::string getReverse(std::string str, int x) {
  if (x == 0) {
    return str.substr(0, 1);
  }
  const char c = str.at(static_cast<std::size_t>(x));
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), c);
  return reversed;
}

int main() { std::cout << getReverse("0123456789", 9) << '\n'; }
