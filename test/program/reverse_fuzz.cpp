// SPDX-License-Identifier: MIT
// Fuzz target: getReverse against std::reverse of the same prefix.
//
// An input is a 32-bit position (four bytes, in the machine's byte order) followed by the string.
// The position ranges over every int, so negative positions and positions at and past the end of
// the string are drawn as well as those inside it.

#include "reverse.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// The recursion is as deep as the position is large; longer strings would test the stack, not
// getReverse.
constexpr std::size_t kMaxStringLength = 4096;

// Returns what getReverse(str, x) must return for a position within its contract.
std::string expectedReverse(const std::string& str, int x) {
  if (x < 0) {
    return {};
  }
  std::string prefix = str.substr(0, static_cast<std::size_t>(x) + 1);
  std::reverse(prefix.begin(), prefix.end());
  return prefix;
}

// Prints the string as a C++ literal, with every byte outside printable ASCII escaped.
std::string literal(const std::string& str) {
  std::string out = "\"";
  for (const char c : str) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    }
  }
  return out + '"';
}

// Reports on standard error the call that went wrong, what it should have done and what it did,
// then aborts, so that the fuzzer, or the replayer, keeps the input and names it.
[[noreturn]] void mismatch(const std::string& str, int x, const std::string& expected,
                           const std::string& actual) {
  std::cerr << "reverse-fuzz: getReverse(" << literal(str) << ", " << x << ")\n"
            << "  expected: " << expected << "\n"
            << "  actual:   " << actual << std::endl;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int32_t x = 0;
  if (size < sizeof x || size - sizeof x > kMaxStringLength) {
    return -1;  // Not an input of this target: keep it out of the corpus.
  }
  std::memcpy(&x, data, sizeof x);
  const std::string str(data + sizeof x, data + size);

  const bool pastTheEnd = x >= 0 && static_cast<std::size_t>(x) >= str.size();
  try {
    const std::string reversed = getReverse(str, x);
    if (pastTheEnd) {
      mismatch(str, x, "std::out_of_range, since x is past the end", literal(reversed));
    }
    const std::string expected = expectedReverse(str, x);
    if (reversed != expected) {
      mismatch(str, x, literal(expected), literal(reversed));
    }
  } catch (const std::out_of_range& error) {
    if (!pastTheEnd) {
      mismatch(str, x, literal(expectedReverse(str, x)),
               std::string("std::out_of_range: ") + error.what());
    }
  }
  return 0;
}
