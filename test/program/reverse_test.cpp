// SPDX-License-Identifier: MIT
#include "reverse.hpp"

#include "allocation_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace std::string_view_literals;

// Explains, after any failure whose message holds it, the position that at() reports for a
// call with x = -1: -1 converted to std::size_t, the largest unsigned size. A base case that stops
// too late, or a caller's -1 that reaches at(), shows up as this number.
class ExplainsMinusOne : public testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const testing::TestPartResult& result) override {
    const std::string minusOne = std::to_string(static_cast<std::size_t>(-1));
    if (result.failed() &&
        std::string_view(result.message()).find(minusOne) != std::string_view::npos) {
      std::cout << "Note: " << minusOne
                << " is -1 seen as an unsigned size (std::size_t): at() was given x = -1. "
                   "getReverse(str, -1) must return \"\" before it reaches at().\n"
                << std::flush;
    }
  }
};

// Names a parameterised case after its name field.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// Prints the string as a C++ literal, with every byte outside printable ASCII escaped.
void printLiteral(std::string_view str, std::ostream* os) {
  *os << '"';
  for (const char c : str) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *os << '\\' << c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      *os << c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      *os << "\\x" << kHex[byte >> 4U] << kHex[byte & 0xFU];
    }
  }
  *os << '"';
}

// Succeeds if the two strings hold the same bytes; otherwise says where they first differ, with a
// few bytes around that place from each, instead of both strings whole.
testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  const auto differing = static_cast<std::size_t>(
      std::mismatch(
          actual.begin(),
          actual.begin() + static_cast<std::ptrdiff_t>(std::min(actual.size(), expected.size())),
          expected.begin())
          .first -
      actual.begin());
  constexpr std::size_t kAround = 8;
  const std::size_t from = differing > kAround ? differing - kAround : 0;
  std::ostringstream said;
  said << "the result differs from the expected one at position " << differing << " (of "
       << actual.size() << " bytes, against " << expected.size() << "); from position " << from
       << ":\n  actual:   ";
  printLiteral(actual.substr(from, 2 * kAround), &said);
  said << "\n  expected: ";
  printLiteral(expected.substr(from, 2 * kAround), &said);
  return testing::AssertionFailure() << said.str();
}

struct ReverseCase {
  const char* name;
  std::string_view str;
  int x;
  std::string_view expected;
};

// Shows a case in a failure's message as the call it makes and the result it expects.
void PrintTo(const ReverseCase& c, std::ostream* os) {
  *os << c.name << ": getReverse(";
  printLiteral(c.str, os);
  *os << ", " << c.x << ") must return ";
  printLiteral(c.expected, os);
}

// clang-format off
constexpr ReverseCase kReverseCases[] = {
    // name        str                 x        expected
    {"Digits",     "0123456789"sv,     9,       "9876543210"sv},
    {"MinusOne",   "0123456789"sv,     -1,      ""sv},
    {"Negative",   "0123456789"sv,     -7,      ""sv},
    {"IntMin",     "0123456789"sv,     INT_MIN, ""sv},
    {"EmptyStr",   ""sv,               -1,      ""sv},
    {"Zero",       "abc"sv,            0,       "a"sv},
    {"OneChar",    "x"sv,              0,       "x"sv},
    {"Prefix",     "abcdef"sv,         2,       "cba"sv},
    {"ZeroByte",   "a\0b"sv,           2,       "b\0a"sv},
    {"LeadZeros",  "\0\0z"sv,          2,       "z\0\0"sv},
    {"MultiByte",  "\xC3\xA9!"sv,      2,       "!\xA9\xC3"sv},
    {"HighBytes",  "\x80\xFF\x01"sv,   2,       "\x01\xFF\x80"sv},
};
// clang-format on

class GetReverseTest : public testing::TestWithParam<ReverseCase> {};

TEST_P(GetReverseTest, ReversesPositionsXDownToZero) {
  const ReverseCase& c = GetParam();
  EXPECT_EQ(getReverse(std::string(c.str), c.x), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Contract, GetReverseTest, testing::ValuesIn(kReverseCases),
                         caseName<ReverseCase>);

TEST(GetReverseTest, MatchesStdReverseOnEveryByteValue) {
  std::string str;
  for (int repeat = 0; repeat < 4; ++repeat) {
    for (int byte = 0; byte < 256; ++byte) {
      str.push_back(static_cast<char>(byte));
    }
  }
  std::string expected = str;
  std::reverse(expected.begin(), expected.end());
  EXPECT_TRUE(sameBytes(getReverse(str, static_cast<int>(str.size()) - 1), expected));
}

TEST(GetReverseTest, LeavesCallersStringAsItWas) {
  std::string str = "0123456789";
  const std::string reversed = getReverse(str, 5);
  EXPECT_EQ(str, "0123456789");
  EXPECT_EQ(reversed, "543210");
}

// The copies are what the program demonstrates: these two tests pin them on purpose, so a
// getReverse that takes its string by reference, or is written as a loop, fails them.
TEST(GetReverseTest, CopiesTheStringOncePerLevelAndNeverTheResult) {
  constexpr int kLength = 1000;
  std::string str(kLength, 'x');
  std::string reversed;
  AllocationCount count;
  reversed = getReverse(std::move(str), kLength - 1);
  const std::size_t allocations = count.stop();
  // One copy of the string for each of the kLength levels that recurse, and the result's storage,
  // whose capacity at least doubles each time it grows: at most 10 times on the way to kLength.
  EXPECT_GE(allocations, kLength)
      << "getReverse made " << allocations << " allocations reversing " << kLength
      << " characters: each level of the recursion is meant to get its own copy of the string, "
         "which takes str by value to show it (a loop, or a str taken by const reference, makes "
         "no copies)";
  EXPECT_LE(allocations, kLength + 10)
      << "getReverse made " << allocations << " allocations reversing " << kLength
      << " characters: one copy of the string per level is meant, and the result is meant to "
         "be extended in place and moved back up, never copied";
  EXPECT_EQ(reversed.size(), kLength);
}

TEST(GetReverseTest, NegativePositionCopiesNothing) {
  std::string str(1000, 'x');
  std::string reversed;
  AllocationCount count;
  reversed = getReverse(std::move(str), -1);
  const std::size_t allocations = count.stop();
  EXPECT_EQ(reversed, "");
  EXPECT_EQ(allocations, 0U) << "the base case is meant to return an empty string and copy "
                                "nothing, but getReverse allocated";
}

struct OutOfRangeCase {
  const char* name;
  std::string_view str;
  int x;
};

// Shows a case in a failure's message as the call it makes.
void PrintTo(const OutOfRangeCase& c, std::ostream* os) {
  *os << c.name << ": getReverse(";
  printLiteral(c.str, os);
  *os << ", " << c.x << ") must throw std::out_of_range";
}

// clang-format off
constexpr OutOfRangeCase kOutOfRangeCases[] = {
    // name           str                x
    {"EmptyAtZero",   ""sv,              0},
    {"AtLength",      "0123456789"sv,    10},
    {"PastLength",    "0123456789"sv,    11},
    {"IntMax",        "0123456789"sv,    INT_MAX},
};
// clang-format on

class GetReverseOutOfRangeTest : public testing::TestWithParam<OutOfRangeCase> {};

TEST_P(GetReverseOutOfRangeTest, Throws) {
  const OutOfRangeCase& c = GetParam();
  EXPECT_THROW(getReverse(std::string(c.str), c.x), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Contract, GetReverseOutOfRangeTest, testing::ValuesIn(kOutOfRangeCases),
                         caseName<OutOfRangeCase>);

}  // namespace

// Runs every test, with the note on -1 after the default printer, so that it follows the failure.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ExplainsMinusOne);
  return RUN_ALL_TESTS();
}
