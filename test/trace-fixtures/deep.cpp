// SPDX-License-Identifier: MIT
// Trace fixture: a recursion 1,000 calls deep.

#include "reverse.hpp"

#include <iostream>
#include <string>

int main() { std::cout << getReverse(std::string(999, 'x'), 998).size() << '\n'; }
