// SPDX-License-Identifier: MIT
// The program's getReverse on a string too long to keep its characters inside the object.
#include "reverse.hpp"

#include <iostream>
#include <string>

int main() {
  const std::string myString = "abcdefghijklmnopqrst";
  std::cout << getReverse(myString, 19) << '\n';
}
