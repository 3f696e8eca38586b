// SPDX-License-Identifier: MIT
// Trace fixture: a getReverse that is killed by SIGSEGV three levels down.

#include <csignal>
#include <cstddef>
#include <iostream>
#include <string>

std::string getReverse(std::string str, int x);

std::string getReverse(std::string str, int x) {
  if (x < 0) {
    return {};
  }
  if (x == 6 && std::raise(SIGSEGV) != 0) {
    return {};
  }
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), str.at(static_cast<std::size_t>(x)));
  return reversed;
}

int main() { std::cout << getReverse("0123456789", 9) << '\n'; }
