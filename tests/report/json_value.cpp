/*
 * A strict JSON reader for the tests: ParseJson builds a Reader over the text and calls Value,
 * which looks at the first character after white space and recurses into objects and arrays,
 * filling a JsonValue tree. All Reader methods share one offset, at, and each advances it past
 * what it consumed. The first failure's message and offset are kept in error. After the value,
 * only white space may follow.
 */
#include "tests/report/json_value.h"

#include <cstdlib>

#include "common/utf8.h"

namespace {

// text is held by reference, so the string must outlive the Reader.
struct Reader {
  const std::string& text;
  std::size_t at = 0;
  std::string error;

  // Only the four JSON white space characters are skipped; a form feed or vertical tab is left for
  // the caller to reject.
  void Space() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
      ++at;
  }
  bool Fail(const std::string& why) {
    if (error.empty()) error = why + " at offset " + std::to_string(at);
    return false;
  }
  bool Literal(const char* word) {
    const std::string w = word;
    if (text.compare(at, w.size(), w) != 0) return Fail("expected " + w);
    at += w.size();
    return true;
  }
  // Builds the value one hex digit at a time, most significant first: "00e9" gives 0, 0, 14, then
  // 14*16+9 = 233 (0xE9).
  bool Hex4(unsigned& code) {
    if (at + 4 > text.size()) return Fail("short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at++];
      code *= 16;
      if (c >= '0' && c <= '9')
        code += c - '0';
      else if (c >= 'a' && c <= 'f')
        code += c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        code += c - 'A' + 10;
      else
        return Fail("bad \\u escape");
    }
    return true;
  }
  // Decoded bytes are appended to out; bytes at or above 0x20 other than a backslash are copied as
  // they are.
  bool String(std::string& out) {
    if (at >= text.size() || text[at] != '"') return Fail("expected a string");
    ++at;
    while (at < text.size() && text[at] != '"') {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x20) return Fail("raw control character in a string");
      if (c != '\\') {
        out += text[at++];
        continue;
      }
      if (++at >= text.size()) return Fail("cut escape");
      const char e = text[at++];
      unsigned code;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            unsigned low;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return Fail("lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        default:
          return Fail("bad escape");
      }
    }
    // The loop also ends at the end of the text, which here means no closing quote was found.
    if (at >= text.size()) return Fail("unterminated string");
    ++at;
    return true;
  }
  bool Value(JsonValue& value) {
    Space();
    if (at >= text.size()) return Fail("expected a value");
    const char c = text[at];
    if (c == '{') {
      value.kind = JsonValue::Object;
      ++at;
      Space();
      if (at < text.size() && text[at] == '}') return ++at, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (!Literal(":")) return false;
        // The check comes before members[key], which would otherwise create the entry; so a key
        // given twice is refused rather than overwritten.
        if (value.members.count(key)) return Fail("duplicate key " + key);
        if (!Value(value.members[key])) return false;
        Space();
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        return Literal("}");
      }
    }
    if (c == '[') {
      value.kind = JsonValue::Array;
      ++at;
      Space();
      if (at < text.size() && text[at] == ']') return ++at, true;
      for (;;) {
        // The item is added before it is parsed; if parsing fails, the partly filled item stays,
        // but the whole parse still reports failure.
        value.items.emplace_back();
        if (!Value(value.items.back())) return false;
        Space();
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        return Literal("]");
      }
    }
    if (c == '"') {
      value.kind = JsonValue::String;
      return String(value.text);
    }
    // The comma operator sets kind (and boolean for true) and then returns what Literal returns;
    // for false, boolean keeps the value it was constructed with.
    if (c == 't') return value.kind = JsonValue::Bool, value.boolean = true, Literal("true");
    if (c == 'f') return value.kind = JsonValue::Bool, Literal("false");
    if (c == 'n') return value.kind = JsonValue::Null, Literal("null");
    // The scan is loose and strtod must then use the whole span: "1e" scans as two characters, but
    // strtod stops after the 1, giving "bad number". The leading-zero check refuses "01" and
    // allows "0.5".
    const std::size_t start = at;
    if (text[at] == '-') ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return Fail("expected a number");
    if (text[at] == '0' && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9')
      return Fail("leading zero");
    while (at < text.size() &&
           ((text[at] >= '0' && text[at] <= '9') || text[at] == '.' || text[at] == 'e' ||
            text[at] == 'E' || text[at] == '+' || text[at] == '-'))
      ++at;
    value.kind = JsonValue::Number;
    char* end = nullptr;
    const std::string number = text.substr(start, at - start);
    value.number = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) return Fail("bad number");
    return true;
  }
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
  Reader reader{text, 0, std::string()};
  value = JsonValue();
  if (!reader.Value(value)) {
    error = reader.error;
    return false;
  }
  reader.Space();
  // For "1 2", Value stops at offset 1 and Space moves to 2, which is short of the size 3, so the
  // parse fails at offset 2.
  if (reader.at != text.size()) {
    error = "text after the value at offset " + std::to_string(reader.at);
    return false;
  }
  return true;
}
