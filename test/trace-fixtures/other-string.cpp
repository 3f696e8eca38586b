// SPDX-License-Identifier: MIT
// Trace fixture: reverses "abc" instead of the digits.

#include "reverse.hpp"

#include <iostream>

int main() { std::cout << getReverse("abc", 2) << '\n'; }
