// SPDX-License-Identifier: MIT
#ifndef RECURSION_DEMO_REVERSE_HPP
#define RECURSION_DEMO_REVERSE_HPP

#include <string>

// Returns the characters of str at positions x, x - 1, ..., 0, in that order; for a negative x,
// the empty string. Throws std::out_of_range if x is at or past the end of str.
std::string getReverse(std::string str, int x);

#endif
