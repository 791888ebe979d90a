/*
 * Escapes log text for four outputs: HTML, JSON placed in a page's script, CSV cells and terminal
 * messages. Each function builds a new string from a byte string. Only JsonString and TerminalText
 * look at UTF-8 sequences; the other two work byte by byte.
 */
#include "report/escape_text.h"

#include <cstdio>

#include "common/utf8.h"

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          std::snprintf(escape, sizeof(escape), "\\u%04x", c);
          out += escape;
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end a line in older JavaScript.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, and the 0xFE mask
          // accepts both. The escape stands for all three bytes, so the two continuation bytes are
          // skipped.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  std::string out = "\"";
  // For example, -5 becomes "'-5", and a"b becomes "a""b".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
    out += '\'';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TerminalText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // C1 controls are U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F. A length of 0 marks
    // a byte that does not begin a well-formed sequence.
    const bool control =
        length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
        (length == 2 && lead == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0);
    if (!control) {
      out.append(bytes, at, length);
      at += length;
      continue;
    }
    // A bad byte is escaped alone and the scan resumes at the next byte. ESC gives \x1b, C2 85
    // gives \xc2\x85 and a stray FF gives \xff.
    for (const std::size_t end = at + (length == 0 ? 1 : length); at < end; ++at) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\x%02x", static_cast<unsigned char>(bytes[at]));
      out += escape;
    }
  }
  return out;
}
