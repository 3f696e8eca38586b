// SPDX-License-Identifier: MIT
#include "reverse.hpp"

// Exits with 0 if getReverse turns "abc" into "cba", otherwise 1.
int main() { return getReverse("abc", 2) == "cba" ? 0 : 1; }
