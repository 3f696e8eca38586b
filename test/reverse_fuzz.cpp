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
    if (pastTheEnd || reversed != expectedReverse(str, x)) {
      std::abort();
    }
  } catch (const std::out_of_range&) {
    if (!pastTheEnd) {
      std::abort();
    }
  }
  return 0;
}
