// SPDX-License-Identifier: MIT
// getReverse that prints, and flushes, the position at each level before it goes deeper.
#include <cstddef>
#include <iostream>
#include <string>

std::string getReverse(std::string str, int x);

std::string getReverse(std::string str, int x) {
  std::cout << "x=" << x << std::endl;
  if (x < 0) {
    return {};
  }
  const char c = str.at(static_cast<std::size_t>(x));
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), c);
  return reversed;
}

int main() { std::cout << getReverse("0123", 3) << std::endl; }
