// The key rule and the three value checks on their own, as tables: the exports depend on every
// quirk here (plain substring search, the unexamined character after the key, a value that must
// be closed by ';', strtol-like numbers).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frame/frame.h"

namespace qv {
namespace {

// Test names from the table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  // gtest appends this to the test name, so within one table a row's name must be non-empty,
  // unique and limited to letters, digits and underscores.
  return row.param.name;
}

std::string Show(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// One lookup and its expected result. found with an empty value differs from not found, so value
// is ignored when found is false.
struct KeyCase {
  const char* name;
  std::u16string params;
  std::u16string key;
  bool found;
  std::u16string value;  // when found
};

// gtest finds PrintTo through the argument's namespace, so it has to stay in the same namespace as
// KeyCase.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name << ": \"" << Show(c.params) << "\" key \"" << Show(c.key) << "\"";
}

class KeyRuleTest : public ::testing::TestWithParam<KeyCase> {};

// Runs one row through the lookup and the helpers that answer from the same key rule, so they
// cannot drift apart.
TEST_P(KeyRuleTest, FindsTheValue) {
  const KeyCase& c = GetParam();
  const KeyLookup lookup = FindKey(c.params, c.key);
  EXPECT_EQ(lookup.found, c.found);
  EXPECT_EQ(std::u16string(lookup.value), c.found ? c.value : u"");
  // GetParamValue cannot tell a missing key from an empty value; the checks can.
  EXPECT_EQ(GetParamValue(c.params, c.key.c_str()), c.found ? c.value : u"");
  EXPECT_EQ(HasKey(c.params, c.key), c.found);
  // Stricter than HasKey: for "taxpayerNo=;a=1;" HasKey passes and HasNonEmpty fails.
  EXPECT_EQ(HasNonEmpty(c.params, c.key), c.found && !c.value.empty());
}

// The first match wins, one character after it is skipped, and the value runs to the next ';'. In
// "personAccount=acc;count=5;" the key "count" already matches inside "personAccount", so the
// value is "acc" and not "5". Searching for ";count" avoids that, but then misses a count at the
// very start of the text. In "a==b;" only the first '=' is skipped, which leaves "=b".
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRuleTest,
    ::testing::Values(
        KeyCase{"FirstOfTwoPairs", u"personAccount=acc;taxpayerNo=911;", u"personAccount", true,
                u"acc"},
        KeyCase{"SecondOfTwoPairs", u"personAccount=acc;taxpayerNo=911;", u"taxpayerNo", true,
                u"911"},
        KeyCase{"LastWithoutSemicolon", u"a=1;taxpayerNo=911", u"taxpayerNo", true, u""},
        KeyCase{"EmptyValue", u"taxpayerNo=;a=1;", u"taxpayerNo", true, u""},
        KeyCase{"KeyAtTheVeryEnd", u"a=1;taxpayerNo", u"taxpayerNo", true, u""},
        KeyCase{"KeyAndSkippedCharacterAtTheEnd", u"a=1;taxpayerNo=", u"taxpayerNo", true, u""},
        KeyCase{"OtherCase", u"personaccount=acc;", u"personAccount", false, u""},
        KeyCase{"Absent", u"a=1;b=2;", u"msgID", false, u""},
        KeyCase{"EmptyText", u"", u"msgID", false, u""},
        KeyCase{"EmptyKey", u"a=1;", u"", false, u""},
        KeyCase{"InsideAnEarlierValue", u"note=msgID=7;msgID=9;", u"msgID", true, u"7"},
        KeyCase{"InsideALongerKey", u"personAccount=acc;count=5;", u"count", true, u"acc"},
        KeyCase{"ColonForEquals", u"msgID:5;", u"msgID", true, u"5"},
        KeyCase{"AnyCharacterIsSkipped", u"msgIDx5;", u"msgID", true, u"5"},
        KeyCase{"SkippedSemicolon", u"token;xyz;", u"token", true, u"xyz"},
        KeyCase{"EqualsInsideValue", u"a==b;", u"a", true, u"=b"},
        KeyCase{"NonAsciiValue", u"title=消息;", u"title", true, u"消息"},
        KeyCase{"CountAtTheVeryStart", u"count=5;a=1;", u";count", false, u""},
        KeyCase{"CountAfterText", u"a=1;count=5;", u";count", true, u"5"},
        KeyCase{"CountOnlyInsideAccount", u"personAccount=acc;", u";count", false, u""}),
    CaseName<KeyCase>);

// A row's key is a std::u16string and cannot be null, so the null pointer needs a test outside the
// table.
TEST(GetParamValueTest, NullKeyGivesEmpty) { EXPECT_EQ(GetParamValue(u"a=1;", nullptr), u""); }

struct NumberCase {
  const char* name;
  std::u16string value;
  int32_t parsed;  // what the strtol-like reading gives
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.name << ": \"" << Show(c.value) << "\"";
}

class NumberCheckTest : public ::testing::TestWithParam<NumberCase> {};

// Checks the parser alone first, then the same value inside a parameter text, where a number
// passes only from 1 upwards.
TEST_P(NumberCheckTest, AcceptsOnlyNumbersOfAtLeastOne) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(ParseLeadingInt(c.value), c.parsed);

  // The ';' after the value closes it, so the Empty row becomes "msgID=;": the key is found, its
  // value reads as 0 and the check fails.
  const std::u16string params = u"a=1;msgID=" + c.value + u";b=2;";
  // No row parses to -99, so finding it afterwards proves that a failed check left the output
  // alone.
  int32_t number = -99;
  EXPECT_EQ(HasNumber(params, u"msgID", &number), c.parsed >= 1);
  EXPECT_EQ(number, c.parsed >= 1 ? c.parsed : -99);  // written only when the check passes
  // The output pointer may be left out when only the verdict matters.
  EXPECT_EQ(HasNumber(params, u"msgID"), c.parsed >= 1);
}

// Reading stops at the first character that does not fit: "12a" gives 12 and "1e3" gives 1, and
// both pass. Out-of-range text is clamped instead of wrapping, so "99999999999" becomes 2147483647
// and still passes, while "-99999999999" becomes INT32_MIN and fails. Text without a leading
// number gives 0, which fails just like a real zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberCheckTest,
    ::testing::Values(NumberCase{"One", u"1", 1}, NumberCase{"Zero", u"0", 0},
                      NumberCase{"Negative", u"-3", -3}, NumberCase{"Letters", u"abc", 0},
                      NumberCase{"Empty", u"", 0}, NumberCase{"DigitsThenLetters", u"12a", 12},
                      NumberCase{"LeadingSpace", u" 7", 7}, NumberCase{"LeadingTab", u"\t8", 8},
                      NumberCase{"PlusSign", u"+5", 5}, NumberCase{"SignAlone", u"-", 0},
                      NumberCase{"SpaceAfterSign", u"+ 5", 0},
                      NumberCase{"LeadingZeros", u"007", 7}, NumberCase{"NegativeZero", u"-0", 0},
                      NumberCase{"Exponent", u"1e3", 1}, NumberCase{"TrailingSpace", u"4 ", 4},
                      NumberCase{"Largest", u"2147483647", 2147483647},
                      NumberCase{"TooLarge", u"99999999999", 2147483647},
                      NumberCase{"TooSmall", u"-99999999999", INT32_MIN},
                      NumberCase{"FullWidthDigit", u"\uFF15", 0}),
    CaseName<NumberCase>);

// The table always plants a closed msgID pair, so the absent key and the unclosed value are
// checked here.
TEST(NumberCheckTest, MissingKeyFails) {
  int32_t number = -99;
  EXPECT_FALSE(HasNumber(u"a=1;", u"msgID", &number));
  EXPECT_EQ(number, -99);
  // Without ';' the value is empty, so it counts as 0.
  EXPECT_FALSE(HasNumber(u"a=1;msgID=5", u"msgID"));
}

}  // namespace
}  // namespace qv
