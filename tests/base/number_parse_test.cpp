/*
 * Checks two integer readers: LeadingInteger reads the integer at the start of the text after
 * blanks and gives 0 when none is there, while StrictInteger gives a value only when the whole
 * text, apart from surrounding blanks, is one integer within int32_t.
 */
#include "base/number_parse.h"

#include <gtest/gtest.h>

// A prefix of "$", "x" or "0x" reads hexadecimal, so "$1F" and "0x1f" both give 31, and a bare
// "0x" with no digits gives 0.
TEST(LeadingInteger, ReadsUpToTheFirstOtherCharacter) {
  struct Case {
    const char *text;
    int64_t value;
  } cases[] = {{"", 0},    {"42", 42},  {"  42", 42},
               {"4x", 4},  {"4.5", 4},  {"-7", -7},
               {"+7", 7},  {"$1F", 31}, {"0x1f", 31},
               {"x4", 0},  {"abc", 0},  {"0x", 0},
               {"\t9", 9}, {"007", 7},  {"99999999999999999999999", int64_t(1) << 40}};
  for (const Case &c : cases)
    EXPECT_EQ(LeadingInteger(c.text), c.value) << '"' << c.text << '"';
}

// Decimal text past INT32_MAX is refused, yet "$FFFFFFFF" gives -1, so hexadecimal text fills all
// 32 bits.
TEST(StrictInteger, WholeTextMustBeOneInteger) {
  struct Case {
    const char *text;
    std::optional<int32_t> value;
  } cases[] = {{"12", 12},
               {" -12 ", -12},
               {"12abc", std::nullopt},
               {"", std::nullopt},
               {"  ", std::nullopt},
               {"$10", 16},
               {"x10", 16},
               {"0X10", 16},
               {"2147483647", INT32_MAX},
               {"2147483648", std::nullopt},
               {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1},
               {"+", std::nullopt},
               {"1 2", std::nullopt}};
  for (const Case &c : cases)
    EXPECT_EQ(StrictInteger(c.text), c.value) << '"' << c.text << '"';
}
