#include "report/command_text.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

namespace {

enum class WordForm { Bare, Quoted, Escaped };

// A backslash separates a Windows path and quotes nothing there.
bool BareAscii(unsigned char c, LogPlatform platform) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string("_-+=:,./@%^").find(static_cast<char>(c)) != std::string::npos ||
         (c == '\\' && platform == LogPlatform::Windows);
}

// Characters that a reader would not see, or that move text around it:
// C1 controls, the line separators, bidirectional and zero-width marks.
bool Invisible(std::uint32_t code) {
  return (code >= 0x80 && code < 0xA0) || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

// The code point of the sequence of the given length at at; for the three
// bytes of a lone surrogate (ED A0-BF xx) too.
std::uint32_t CodeAt(const std::string& word, std::size_t at, std::size_t length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(word[at + i]); };
  if (length == 2) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  if (length == 3) return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

// The length of the lone surrogate the JSON reader kept at at, or 0.
std::size_t LoneSurrogateLength(const std::string& word, std::size_t at) {
  if (at + 3 > word.size() || static_cast<unsigned char>(word[at]) != 0xED) return 0;
  const auto second = static_cast<unsigned char>(word[at + 1]);
  const auto third = static_cast<unsigned char>(word[at + 2]);
  return second >= 0xA0 && second <= 0xBF && third >= 0x80 && third <= 0xBF ? 3 : 0;
}

WordForm FormOf(const std::string& word, LogPlatform platform) {
  if (word.empty()) return WordForm::Quoted;
  WordForm form = WordForm::Bare;
  for (std::size_t at = 0; at < word.size();) {
    const auto c = static_cast<unsigned char>(word[at]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return WordForm::Escaped;
      if (!BareAscii(c, platform)) form = WordForm::Quoted;
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(word, at);
    if (length == 0 || Invisible(CodeAt(word, at, length))) return WordForm::Escaped;
    at += length;
  }
  return form;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char text[12];
  std::snprintf(text, sizeof(text), format, value);
  out += text;
}

void AppendEscaped(std::string& out, const std::string& word, LogPlatform platform) {
  out += "$'";
  for (std::size_t at = 0; at < word.size();) {
    const auto c = static_cast<unsigned char>(word[at]);
    if (c < 0x80) {
      ++at;
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case 0x1B:
          out += "\\e";
          break;
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            AppendEscape(out, "\\x%02x", c);
          else
            out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t length = Utf8SequenceLength(word, at);
    if (length != 0) {
      const std::uint32_t code = CodeAt(word, at, length);
      if (Invisible(code))
        AppendEscape(out, "\\u%04x", code);
      else
        out.append(word, at, length);
      at += length;
      continue;
    }
    const std::size_t surrogate = LoneSurrogateLength(word, at);
    const std::uint32_t unit = surrogate != 0 ? CodeAt(word, at, 3) : 0;
    if (platform == LogPlatform::Linux && unit >= 0xDC80 && unit <= 0xDCFF)
      AppendEscape(out, "\\x%02x", unit - 0xDC00);
    else
      out += "\xEF\xBF\xBD";
    at += surrogate != 0 ? surrogate : 1;
  }
  out += "'";
}

// In double quotes as the C runtime splits a Windows command line: a quote
// as \", and the backslashes before a quote or the closing one doubled.
// The program's word takes no escapes there (a file name holds no quote),
// so its backslashes stay as they are.
void AppendWindowsQuoted(std::string& out, const std::string& word, bool program) {
  out += '"';
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\' && !program) {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& words, bool cut, LogPlatform platform) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i != 0) out += ' ';
    WordForm form = FormOf(word, platform);
    // A first word with = in it would read as a shell's assignment.
    if (i == 0 && form == WordForm::Bare && word.find('=') != std::string::npos &&
        platform == LogPlatform::Linux)
      form = WordForm::Quoted;
    switch (form) {
      case WordForm::Bare:
        out += word;
        break;
      case WordForm::Quoted:
        if (platform == LogPlatform::Windows) {
          AppendWindowsQuoted(out, word, i == 0 && word.find('"') == std::string::npos);
          break;
        }
        out += '\'';
        for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += '\'';
        break;
      case WordForm::Escaped:
        AppendEscaped(out, word, platform);
        break;
    }
  }
  if (cut) out += " \xE2\x80\xA6[cut]";
  return out;
}

std::string CommandLineOf(const RunLog& log, std::size_t record) {
  if (record >= log.commandLines.size() || !log.commandLines[record].known) return "";
  const CommandLine& line = log.commandLines[record];
  return CommandLineText(line.words, line.cut, log.platform);
}
