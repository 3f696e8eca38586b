// SPDX-License-Identifier: MIT
// getReverse as a loop: it is called once, and never calls itself.
#include <iostream>
#include <string>

std::string getReverse(std::string str, int x);

std::string getReverse(std::string str, int x) {
  std::string reversed;
  for (int i = x; i >= 0; --i) {
    reversed += str.at(static_cast<std::string::size_type>(i));
  }
  return reversed;
}

int main() { std::cout << getReverse("0123456789", 9) << '\n'; }
