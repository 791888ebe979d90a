// The option value conversion against the C library's strtoul itself, read
// as a 32-bit unsigned long, over values at the edges of its rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "control/command_line.h"
#include "tests/logic/program_state.h"
#include "tests/reliability/strtoul32.h"

namespace {

// Each value with the base the option rules give it, read off by hand: 16
// exactly where the second character is "x" or "X".
struct OddValue {
  const char* text;
  int base;
};

const OddValue OddValues[] = {
    // signs and white space
    {"+7", 10},
    {"-7", 10},
    {"--7", 10},
    {"+-7", 10},
    {"-+7", 10},
    {" -7", 10},
    {"\t\n\v\f\r 7", 10},
    {"- 7", 10},
    {"+", 10},
    {"-", 10},
    {" ", 10},
    {"", 10},
    {"-0", 10},
    {"  +0", 10},
    {"\x1c"
     "5",
     10},
    {"\xa0"
     "5",
     10},
    // base-16 words: "0x" prefixes, signs, cut prefixes, no prefix
    {"0x", 16},
    {"0X", 16},
    {"0x1f", 16},
    {"0X1F", 16},
    {"0x0x1", 16},
    {"0xg", 16},
    {"0x-1", 16},
    {"0x+1", 16},
    {"0x 1", 16},
    {"7x", 16},
    {"7X", 16},
    {"fx", 16},
    {"Fx1", 16},
    {"ax10", 16},
    {"gx1", 16},
    {" x1", 16},
    {"-x1", 16},
    {"+x1", 16},
    {"xx", 16},
    {"0xffffffff", 16},
    {"0x100000000", 16},
    {"0xFFFFFFFFFFFFFFFF", 16},
    {"0x10000000000000000", 16},
    {"0x00000000000000000001", 16},
    {"1xfffffffff", 16},
    // base 10 with what a base-16 reading would take
    {"0x1e0", 16},
    {" 0x1e", 10},
    {"-0x1e", 10},
    {"1e3", 10},
    {"08", 10},
    {"09", 10},
    {"0b101", 10},
    {"1f", 10},
    {"x", 10},
    {"X1", 10},
    // overflow at the 32- and 64-bit edges, with and without a sign
    {"4294967295", 10},
    {"4294967296", 10},
    {"-4294967295", 10},
    {"-4294967296", 10},
    {"+4294967296", 10},
    {"18446744073709551615", 10},
    {"18446744073709551616", 10},
    {"-18446744073709551615", 10},
    {"-18446744073709551616", 10},
    {"99999999999999999999999999999", 10},
    {"-1", 10},
    {"-2147483648", 10},
    {"2147483648", 10},
    {"000000000000000000000000004294967295", 10},
    {"4294967295 ", 10},
    {"42abc", 10},
    {"4 2", 10}};

TEST(OptionValueAgreement, MatchesStrtoulWith32BitUnsignedLong) {
  std::printf("option values compared with strtoul: %zu\n", std::size(OddValues));
  for (const OddValue& value : OddValues) {
    const std::u16string wide = Wide(value.text);
    EXPECT_EQ(ConvertOptionValue(wide.c_str()), Strtoul32(value.text, value.base))
        << "value \"" << value.text << "\" in base " << value.base;
  }
}

// A few values whose result is known without any C library.
TEST(OptionValueAgreement, KnownValues) {
  const std::pair<const char*, DWORD> known[] = {{"10", 10u},         {"0x1e", 30u},
                                                 {"7x", 7u},          {"abc", 0u},
                                                 {"-1", 4294967295u}, {"4294967296", 4294967295u},
                                                 {" +12z", 12u},      {"0x", 0u}};
  for (const auto& [text, value] : known) {
    EXPECT_EQ(ConvertOptionValue(Wide(text).c_str()), value) << text;
  }
}

}  // namespace
