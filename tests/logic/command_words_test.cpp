// A Windows command line and its words: the line StartCommand writes for
// CreateProcess splits back into the words it was written from, and a
// line written by anyone else splits as the C runtime splits it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/command_words.h"
#include "tests/support/word_list.h"

namespace {

using Words = WordList;

// A single UTF-16 unit as a string, so cases can hold lone surrogates and 0xFFFF, which u""
// literals cannot hold.
std::u16string Unit(char16_t unit) { return std::u16string(1, unit); }

// The words of line, each as a string of its own.
Words Split(const std::u16string& line, std::size_t* used = nullptr) {
  // The buffer is two units longer than the line and filled with '#', so units SplitCommandLine
  // leaves unwritten stay visible.
  std::vector<WCHAR> buffer(line.size() + 2, u'#');
  // SplitCommandLine returns the number of units it wrote, and WordsOf reads exactly that many
  // back into words.
  const std::size_t written =
      SplitCommandLine(line.data(), line.size(), buffer.data(), buffer.size());
  if (used != nullptr) *used = written;
  return WordsOf(buffer.data(), written);
}

std::string Shown(const Words& words) { return ShownWords(words); }

// JoinCommandLine takes WCHAR*, so it gets pointers into mutable copies. The words must split back
// unchanged, and each word must fill its length plus one unit: {"run.exe", "plain"} gives 8 + 6 =
// 14.
TEST(CommandWords, JoinedWordsSplitBackAsTheyWere) {
  const std::u16string program = u"C:\\Program Files\\Tolvane\\worker.exe";
  const Words cases[] = {
      {program},
      {u"run.exe", u"plain", u"two words", u"\ttabbed\t"},
      {program, u"", u"", u"after two empty words"},
      {program, u"say \"hi\"", u"\"", u"\"\"", u"a\"\"b", u"\"quoted at both ends\""},
      {program, u"\\", u"trailing\\", u"trailing two\\\\", u"C:\\dir with space\\"},
      {program, u"a\\\"b", u"a\\\\\"b", u"\\\\server\\share\\", u"\\\"", u"x\\\\\\"},
      {program, u"no\\quote\\here", u"lone\\ space\\", u"    ", u" lead", u"trail "},
      {program, u"new\nline", u"vertical\vtab", u"&|<>^()", u"%PATH%", u"a,b;c=d"},
      {u"C:\\\u00DCber\\\u540D\u524D.exe", u"\u00FCnic\u00F6de", u"\u540D\u524D \u5B57",
       u"\U0001F600 emoji"},
      {program, Unit(0xD800), u"lone " + Unit(0xDC80) + u" low", Unit(0xDBFF) + u"\"\\",
       Unit(0xFFFF)},
      {u"C:\\dir with space\\", u"x"},
  };
  for (const Words& words : cases) {
    std::vector<WCHAR*> pointers;
    std::vector<std::u16string> copies(words);
    for (std::u16string& word : copies) pointers.push_back(word.data());
    const std::u16string line = JoinCommandLine(pointers.data(), static_cast<int>(pointers.size()));
    std::size_t used = 0;
    const Words back = Split(line, &used);
    EXPECT_EQ(back, words) << Shown(words) << " as " << Shown({line}) << " gave " << Shown(back);
    std::size_t expected = 0;
    for (const std::u16string& word : words) expected += word.size() + 1;
    EXPECT_EQ(used, expected) << Shown(words);
  }
}

struct SplitCase {
  std::u16string line;
  Words words;
};

// The program name ends at the first blank outside quotes, with quotes toggling and no escapes. In
// later words, 2n backslashes before a quote give n backslashes and the quote toggles, while 2n+1
// give n and a literal quote. A doubled quote inside quotes is a literal quote.
TEST(CommandWords, SplitsAsTheCRuntime) {
  const SplitCase cases[] = {
      {u"", {}},
      {u"prog", {u"prog"}},
      {u"prog  a \t\t b   ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      // The program's name takes quotes anywhere and escapes nothing.
      {u"pro\"g x\"y z", {u"prog xy", u"z"}},
      {u"\"C:\\dir\\\"x a", {u"C:\\dir\\x", u"a"}},
      {u"\"unterminated program", {u"unterminated program"}},
      // A line that starts with a blank has an empty program name.
      {u"  lead", {u"", u"lead"}},
      {u"prog \"\"", {u"prog", u""}},
      {u"prog \"\" \"\"", {u"prog", u"", u""}},
      {u"prog a\\\\b \\\\\\", {u"prog", u"a\\\\b", u"\\\\\\"}},
      {u"prog \\\"", {u"prog", u"\""}},
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},
      {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
      {u"prog \"a\"\"\"", {u"prog", u"a\""}},
      {u"prog a\"\"b", {u"prog", u"ab"}},
      {u"prog \"a b\"c\" d\"", {u"prog", u"a bc d"}},
      {u"prog \"unterminated word  ", {u"prog", u"unterminated word  "}},
      {u"prog \"ends in a backslash\\", {u"prog", u"ends in a backslash\\"}},
      {u"prog a" + Unit(0) + u"b c", {u"prog", u"a"}},
      {u"prog\na b", {u"prog\na", u"b"}},
  };
  for (const SplitCase& test : cases) {
    std::size_t used = 0;
    const Words words = Split(test.line, &used);
    EXPECT_EQ(words, test.words) << Shown({test.line}) << " gave " << Shown(words);
    // The split never writes past the buffer, which is the line's length plus two.
    EXPECT_LE(used, test.line.size() + 2) << Shown({test.line});
  }
}

// The buffer here is one unit shorter than Split's: the call returns 0 and leaves the first unit
// as '#'.
TEST(CommandWords, TooSmallABufferGetsNothing) {
  const std::u16string line = u"prog a b";
  std::vector<WCHAR> buffer(line.size() + 1, u'#');
  EXPECT_EQ(SplitCommandLine(line.data(), line.size(), buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(buffer[0], u'#');
}

}  // namespace
