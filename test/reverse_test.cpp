/*
 * Checks getReverse with two tables of cases and two standalone tests. One table pairs a string
 * and position with the result that must come back; the other holds positions at or past the end,
 * which must throw. The standalone tests compare a long string with std::reverse and check that
 * the caller's string survives the call.
 */
#include "reverse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace {

using namespace std::string_literals;

// Names a parameterised case after its name field.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

struct ReverseCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string str;
  int x;
  std::string expected;
};

class GetReverseTest : public testing::TestWithParam<ReverseCase> {};

TEST_P(GetReverseTest, ReversesPositionsXDownToZero) {
  const ReverseCase& c = GetParam();
  EXPECT_EQ(getReverse(c.str, c.x), c.expected);
}

// The s suffix keeps embedded zero bytes: without it "a\0b" would become "a", and position 2 would
// throw.
INSTANTIATE_TEST_SUITE_P(
    Contract, GetReverseTest,
    testing::Values(
        // name                  str                    x        expected
        ReverseCase{"Digits",    "0123456789",          9,       "9876543210"},
        ReverseCase{"MinusOne",  "0123456789",          -1,      ""},
        ReverseCase{"Negative",  "0123456789",          -7,      ""},
        ReverseCase{"IntMin",    "0123456789",          INT_MIN, ""},
        ReverseCase{"EmptyStr",  "",                    -1,      ""},
        ReverseCase{"Zero",      "abc",                 0,       "a"},
        ReverseCase{"OneChar",   "x",                   0,       "x"},
        ReverseCase{"Prefix",    "abcdef",              2,       "cba"},
        ReverseCase{"ZeroByte",  "a\0b"s,               2,       "b\0a"s},
        ReverseCase{"LeadZero",  "\0\0z"s,              2,       "z\0\0"s},
        ReverseCase{"MultiByte", "\xC3\xA9!",           2,       "!\xA9\xC3"},
        ReverseCase{"HighBytes", "\x80\xFF\x01",        2,       "\x01\xFF\x80"}),
    caseName<ReverseCase>);

TEST(GetReverseTest, MatchesStdReverseOnEveryByteValue) {
  std::string str;
  // Four rounds of 256 values give 1024 characters, so the call below starts at x = 1023.
  for (int repeat = 0; repeat < 4; ++repeat) {
    for (int byte = 0; byte < 256; ++byte) {
      str.push_back(static_cast<char>(byte));
    }
  }
  std::string expected = str;
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(getReverse(str, static_cast<int>(str.size()) - 1), expected);
}

TEST(GetReverseTest, LeavesCallersStringAsItWas) {
  std::string str = "0123456789";
  // Starts inside the string, so positions 6 to 9 must not show up in the result.
  const std::string reversed = getReverse(str, 5);
  EXPECT_EQ(str, "0123456789");
  EXPECT_EQ(reversed, "543210");
}

struct OutOfRangeCase {
  const char* name;
  std::string str;
  int x;
};

class GetReverseOutOfRangeTest : public testing::TestWithParam<OutOfRangeCase> {};

TEST_P(GetReverseOutOfRangeTest, Throws) {
  const OutOfRangeCase& c = GetParam();
  EXPECT_THROW(getReverse(c.str, c.x), std::out_of_range);
}

// INT_MAX causes no deep recursion, because at() throws in the first call, before getReverse calls
// itself.
INSTANTIATE_TEST_SUITE_P(
    Contract, GetReverseOutOfRangeTest,
    testing::Values(
        // name                      str             x
        OutOfRangeCase{"EmptyAtZero", "",            0},
        OutOfRangeCase{"AtLength",    "0123456789",  10},
        OutOfRangeCase{"PastLength",  "0123456789",  11},
        OutOfRangeCase{"IntMax",      "0123456789",  INT_MAX}),
    caseName<OutOfRangeCase>);

}  // namespace
