// SPDX-License-Identifier: MIT
// getReverse with its string taken by const reference: every level reads main's string, and no
// level has a copy of its own.
#include <cstddef>
#include <iostream>
#include <string>

std::string getReverse(const std::string& str, int x);

std::string getReverse(const std::string& str, int x) {
  if (x < 0) {
    return {};
  }
  const char c = str.at(static_cast<std::size_t>(x));
  std::string reversed = getReverse(str, x - 1);
  reversed.insert(reversed.begin(), c);
  return reversed;
}

int main() {
  const std::string myString = "0123456789";
  std::cout << getReverse(myString, 9) << '\n';
}
