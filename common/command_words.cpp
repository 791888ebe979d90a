#include "common/command_words.h"

namespace {

bool IsBlank(WCHAR unit) { return unit == u' ' || unit == u'\t'; }

// Blanks and quotes for the C runtime's parsing; the command interpreter's
// own characters too, since a batch file's line goes through cmd, where an
// unquoted & or | would start another command. Quoting them changes
// nothing for a program that parses its line as the C runtime does.
bool NeedsQuotes(const WCHAR* word) {
  if (*word == 0) return true;
  for (const WCHAR* p = word; *p != 0; ++p)
    if (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\v' || *p == u'"' || *p == u'&' ||
        *p == u'|' || *p == u'<' || *p == u'>' || *p == u'^' || *p == u'(' || *p == u')')
      return true;
  return false;
}

// The program's name is split off by the system's own rule, not the C
// runtime's: it ends at the next quote, and a backslash escapes nothing
// there. A file name holds no quote, so quoting it whole is enough.
void AppendProgramName(std::basic_string<WCHAR>& line, const WCHAR* word) {
  if (!NeedsQuotes(word)) {
    line += word;
    return;
  }
  line += u'"';
  line += word;
  line += u'"';
}

// Backslashes count only before a quote, where they are doubled, and the
// quote itself is escaped by one more; the closing quote of the word
// doubles the backslashes that end it.
void AppendArgument(std::basic_string<WCHAR>& line, const WCHAR* word) {
  if (!NeedsQuotes(word)) {
    line += word;
    return;
  }
  line += u'"';
  for (const WCHAR* p = word;; ++p) {
    std::size_t backslashes = 0;
    while (*p == u'\\') {
      ++backslashes;
      ++p;
    }
    if (*p == 0) {
      line.append(backslashes * 2, u'\\');
      break;
    }
    if (*p == u'"') {
      line.append(backslashes * 2 + 1, u'\\');
    } else {
      line.append(backslashes, u'\\');
    }
    line += *p;
  }
  line += u'"';
}

}  // namespace

std::size_t SplitCommandLine(const WCHAR* line, std::size_t length, WCHAR* words,
                             std::size_t size) {
  for (std::size_t i = 0; i < length; ++i)
    if (line[i] == 0) length = i;
  if (length == 0 || size < length + 2) return 0;
  const WCHAR* p = line;
  const WCHAR* const end = line + length;
  std::size_t used = 0;

  // The program: quotes only group, and are dropped.
  bool quoted = false;
  while (p < end && (quoted || !IsBlank(*p))) {
    if (*p == u'"')
      quoted = !quoted;
    else
      words[used++] = *p;
    ++p;
  }
  words[used++] = 0;

  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    quoted = false;
    while (p < end) {
      std::size_t backslashes = 0;
      while (p < end && *p == u'\\') {
        ++backslashes;
        ++p;
      }
      bool literal = true;
      if (p < end && *p == u'"') {
        if (backslashes % 2 == 0) {
          // Inside quotes, "" is one quote that leaves them open, as the
          // C runtime has read it since Visual Studio 2008.
          if (quoted && p + 1 < end && p[1] == u'"')
            ++p;
          else {
            literal = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      for (; backslashes > 0; --backslashes) words[used++] = u'\\';
      if (p == end || (!quoted && IsBlank(*p))) break;
      if (literal) words[used++] = *p;
      ++p;
    }
    words[used++] = 0;
  }
  return used;
}

std::basic_string<WCHAR> JoinCommandLine(WCHAR* const* words, int count) {
  std::basic_string<WCHAR> line;
  if (count < 1) return line;
  AppendProgramName(line, words[0]);
  for (int i = 1; i < count; ++i) {
    line += u' ';
    AppendArgument(line, words[i]);
  }
  return line;
}
