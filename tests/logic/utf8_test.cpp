// UTF-8 that is not well-formed, as the program reads names from the system
// and as the report reads a log: the program replaces each broken sequence
// once, the report each byte that starts none. Well-formed text passes both.
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace {

// Calls Utf8ToUtf16 twice: first with a null buffer and size 0 to learn the unit count, then into
// a string one unit longer so the terminator fits. pop_back then drops that terminator so the
// result compares with expected texts that have none.
std::u16string ToUtf16(const std::string& text) {
  std::u16string units(Utf8ToUtf16(text.c_str(), nullptr, 0) + 1, u'\0');
  Utf8ToUtf16(text.c_str(), reinterpret_cast<WCHAR*>(units.data()), units.size());
  units.pop_back();
  return units;
}

// One malformed input with what each reader must make of it. program holds the whole UTF-16 text.
// reportReplacements holds only the number of U+FFFD sequences, since CleanUtf8 keeps the other
// bytes as they are.
struct BrokenCase {
  const char* name;
  std::string bytes;
  std::u16string program;  // as Utf8ToUtf16 gives it
  int reportReplacements;  // U+FFFD in CleanUtf8's text, which keeps the rest
};

const char16_t R = 0xFFFD;

// The counts differ where a broken sequence spans several bytes: overlong_three_bytes gives the
// program one R and the report three. Lone bytes, as in stray_continuation and bytes_ff_fe, agree.
// In cut_by_a_new_lead the cut sequence ends at the next lead byte, so the two-byte character
// after it still decodes for both readers.
const BrokenCase BrokenCases[] = {
    {"overlong_slash",
     "a\xC0\xAF"
     "b",
     {u'a', R, u'b'},
     2},
    {"overlong_three_bytes", "\xE0\x80\x80", {R}, 3},
    {"surrogate_half", "\xED\xA0\x80", {R}, 3},
    {"past_u10ffff", "\xF4\x90\x80\x80", {R}, 4},
    {"lead_past_f4", "\xF5\x80\x80\x80", {R}, 4},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}, 5},
    {"stray_continuation",
     "\x80"
     "x",
     {R, u'x'},
     1},
    {"cut_at_the_end", "x\xE2\x82", {u'x', R}, 2},
    {"cut_by_ascii",
     "\xE2\x82"
     "A",
     {R, u'A'},
     2},
    {"cut_by_a_new_lead", "\xF0\x9F\xC3\xA9", {R, u'\u00E9'}, 2},
    {"bytes_ff_fe", "\xFF\xFE", {R, R}, 2},
};

class BrokenUtf8Test : public ::testing::TestWithParam<BrokenCase> {};

// Each case is checked by both readers. CleanUtf8's output must itself be valid, so replacing
// never leaves a broken sequence behind.
TEST_P(BrokenUtf8Test, ReplacedAsEachReaderDoes) {
  const BrokenCase& broken = GetParam();
  EXPECT_EQ(ToUtf16(broken.bytes), broken.program);
  EXPECT_FALSE(IsValidUtf8(broken.bytes));

  const std::string clean = CleanUtf8(broken.bytes);
  EXPECT_TRUE(IsValidUtf8(clean));
  // Counts encoded U+FFFD sequences, resuming each search three bytes on, the length of one
  // replacement, so no match is counted twice.
  int replacements = 0;
  for (std::size_t at = clean.find("\xEF\xBF\xBD"); at != std::string::npos;
       at = clean.find("\xEF\xBF\xBD", at + 3))
    ++replacements;
  EXPECT_EQ(replacements, broken.reportReplacements);
}

// The lambda gives each instance its case's name, so a failure names the sequence.
INSTANTIATE_TEST_SUITE_P(Sequences, BrokenUtf8Test, ::testing::ValuesIn(BrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                           return info.param.name;
                         });

// Each entry is the lowest or highest code point of one sequence length, or one beside the
// surrogate range. Every check must pass unchanged: validation, cleaning, the sequence length, and
// the round trip through UTF-16 and back.
TEST(Utf8, TheEdgesOfEachLengthPassBothWays) {
  const struct {
    std::string bytes;
    std::u16string units;
  } edges[] = {
      {"\x7F", u"\x7F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.bytes);
    EXPECT_TRUE(IsValidUtf8(edge.bytes));
    EXPECT_EQ(CleanUtf8(edge.bytes), edge.bytes);
    EXPECT_EQ(Utf8SequenceLength(edge.bytes, 0), edge.bytes.size());
    EXPECT_EQ(ToUtf16(edge.bytes), edge.units);
    // Eight bytes hold the longest, four-byte sequence with its terminator. The returned length is
    // compared with the byte count, so it excludes the terminator.
    char back[8];
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const WCHAR*>(edge.units.c_str()), back, sizeof(back)),
              edge.bytes.size());
    EXPECT_EQ(std::string(back), edge.bytes);
  }
}

// The second argument caps how many bytes may be read. With only two of the euro sign's three
// bytes the length is 0, and the third byte is not read.
TEST(Utf8, ASequenceIsNotReadPastTheBytesThereAre) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(Utf8SequenceLength(euro.c_str(), 3), 3u);
  EXPECT_EQ(Utf8SequenceLength(euro.c_str(), 2), 0u);
}

}  // namespace

// The explicit length lets an embedded zero pass through. The expected texts show each byte that
// starts no valid sequence becoming one unit, 0xDC00 plus the byte. Valid sequences decode as
// usual, a four-byte one into a surrogate pair.
TEST(Utf8, BytesOutsideUtf8AreKeptOneUnitEach) {
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"na\xc3\xafve", u"na\xefve"},
      {"\xff\xfe", u"\xdcff\xdcfe"},
      {"\xe2\x82", u"\xdce2\xdc82"},            // a sequence cut short
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},  // an encoded surrogate
      {"\xf0\x9f\x99\x82!", u"\xd83d\xde42!"},
  };
  for (const Case& c : cases) {
    WCHAR out[16];
    const std::size_t length = ByteTextToUtf16(c.bytes.data(), c.bytes.size(), out, 16);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out), length), c.units) << c.bytes;
  }
}

// A name kept whole must read as it read when it was replaced on the way
// in: the log shows the same bytes either way.
TEST(Utf8, ANameKeptWholeReadsAsTheReplacedOne) {
  // ASCII, lead, continuation and invalid bytes mixed, so short random strings hit whole
  // sequences, cut ones and stray bytes.
  const char alphabet[] = {'a',    '\x80', '\xbf', '\xc3', '\xa9', '\xe2', '\x82', '\xac',
                           '\xed', '\xa0', '\xf0', '\x9f', '\xf4', '\x90', '\xff', '\xc0'};
  // A fixed linear congruential seed makes the same 20000 strings on every run, each 0 to 8 bytes
  // long.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    seed = seed * 1103515245u + 12345u;
    const int length = static_cast<int>(seed >> 16) % 9;
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      bytes += alphabet[(seed >> 16) % sizeof alphabet];
    }
    WCHAR replaced[32], kept[32];
    // Both results are turned back into UTF-8 and must give identical bytes. Whatever
    // SystemNameToUtf16 keeps must therefore come out as the same replacements Utf8ToUtf16 made.
    Utf8ToUtf16(bytes.c_str(), replaced, 32);
    SystemNameToUtf16(bytes.c_str(), kept, 32);
    char before[128], after[128];
    Utf16ToUtf8(replaced, before, sizeof before);
    Utf16ToUtf8(kept, after, sizeof after);
    ASSERT_EQ(std::string(after), std::string(before)) << ::testing::PrintToString(bytes);
  }
}
