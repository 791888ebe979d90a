/*
 * A strict recursive-descent reader that reads one JSON value per line. ReadJsonLine sets a cursor
 * at byte 0, and ReadValue chooses a reader for an object, array, string, literal or number from
 * the first non-space byte. Each reader advances the same cursor. The first refusal records its
 * reason and byte offset, and later ones keep that reason. Numbers are kept as their written text,
 * while strings are decoded to UTF-8, with lone surrogates kept as three bytes. MemberOf and
 * WholeNumberOf then read values out of the parsed tree.
 */
#include "report/json_line.h"

#include <cstdlib>
#include <set>

#include "common/utf8.h"

namespace {

// ReadValue refuses a value more than 64 levels below the top one, which bounds the recursion on
// hostile nesting.
const int DeepestNesting = 64;

// text is a reference, so the line must outlive the cursor. why stays empty until the first
// refusal.
struct JsonCursor {
  const std::string& text;
  std::size_t at;
  std::string why;
};

// Always returns false so that callers can write "return Refuse(...)". Only the first reason is
// kept, which is the innermost failure, since outer callers just pass false up.
bool Refuse(JsonCursor& cursor, const char* why) {
  if (cursor.why.empty()) cursor.why = std::string(why) + " at byte " + std::to_string(cursor.at);
  return false;
}

// Only JSON's four whitespace bytes are skipped; anything else, such as a form feed, is left to
// fail.
void SkipSpace(JsonCursor& c) {
  while (c.at < c.text.size() && (c.text[c.at] == ' ' || c.text[c.at] == '\t' ||
                                  c.text[c.at] == '\n' || c.text[c.at] == '\r'))
    ++c.at;
}

// Used both for punctuation and for the literals true, false and null, matched byte for byte.
bool Expect(JsonCursor& c, const char* word) {
  const std::string w = word;
  if (c.text.compare(c.at, w.size(), w) != 0) return Refuse(c, "not JSON");
  c.at += w.size();
  return true;
}

// Both cases of hex digits are accepted, so "00e9" and "00E9" both give 233. The four bytes must
// all be present before any are read.
bool ReadHex4(JsonCursor& c, unsigned& unit) {
  if (c.at + 4 > c.text.size()) return Refuse(c, "a \\u escape cut short");
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const char d = c.text[c.at++];
    unit *= 16;
    if (d >= '0' && d <= '9')
      unit += static_cast<unsigned>(d - '0');
    else if (d >= 'a' && d <= 'f')
      unit += static_cast<unsigned>(d - 'a' + 10);
    else if (d >= 'A' && d <= 'F')
      unit += static_cast<unsigned>(d - 'A' + 10);
    else
      return Refuse(c, "a bad \\u escape");
  }
  return true;
}

// A surrogate on its own, in the three bytes its code point would take.
void AppendLoneSurrogate(std::string& out, unsigned unit) {
  // Every surrogate lies in D800 to DFFF, so the lead byte is always ED. For example 0xDC80 gives
  // ED, 0x80|0x32 = B2, then 80.
  out += static_cast<char>(0xED);
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

// Appends to out without clearing it. A byte of 0x80 or above must begin a sequence that
// Utf8SequenceLength accepts; a length of 0 means refusal.
bool ReadString(JsonCursor& c, std::string& out) {
  if (c.at >= c.text.size() || c.text[c.at] != '"') return Refuse(c, "expected a string");
  ++c.at;
  for (;;) {
    if (c.at >= c.text.size()) return Refuse(c, "a string not closed");
    const auto byte = static_cast<unsigned char>(c.text[c.at]);
    if (byte == '"') break;
    if (byte < 0x20) return Refuse(c, "a raw control character in a string");
    if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(c.text, c.at);
      if (length == 0) return Refuse(c, "bytes that are not UTF-8");
      out.append(c.text, c.at, length);
      c.at += length;
      continue;
    }
    ++c.at;
    if (byte != '\\') {
      out += static_cast<char>(byte);
      continue;
    }
    if (c.at >= c.text.size()) return Refuse(c, "an escape cut short");
    const char e = c.text[c.at++];
    unsigned unit = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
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
        if (!ReadHex4(c, unit)) return false;
        if (unit >= 0xD800 && unit < 0xDC00 && c.text.compare(c.at, 2, "\\u") == 0) {
          const std::size_t back = c.at;
          unsigned low = 0;
          c.at += 2;
          if (!ReadHex4(c, low)) return false;
          if (low >= 0xDC00 && low < 0xE000) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            break;
          }
          // When the second escape is not a low surrogate, the cursor is rewound so that escape is
          // read again on the next pass, and the high surrogate falls through to be kept alone.
          c.at = back;  // the next escape stands on its own
        }
        // An unpaired high surrogate, or any low surrogate met first, is kept in its three-byte
        // form rather than refused.
        if (unit >= 0xD800 && unit < 0xE000)
          AppendLoneSurrogate(out, unit);
        else
          AppendUtf8(out, unit);
        break;
      default:
        return Refuse(c, "a bad escape");
    }
  }
  // Steps past the closing quote.
  ++c.at;
  return true;
}

bool IsDigit(char d) { return d >= '0' && d <= '9'; }

// Follows JSON's number grammar: an optional minus, then either a single 0 or digits not starting
// with 0, then an optional fraction and exponent. A leading "+" is refused. "01" reads only "0",
// and the "1" is then refused by whatever follows.
bool ReadNumber(JsonCursor& c, std::string& out) {
  const std::size_t start = c.at;
  const std::string& t = c.text;
  if (c.at < t.size() && t[c.at] == '-') ++c.at;
  if (c.at >= t.size() || !IsDigit(t[c.at])) return Refuse(c, "not JSON");
  if (t[c.at] == '0')
    ++c.at;
  else
    while (c.at < t.size() && IsDigit(t[c.at])) ++c.at;
  if (c.at < t.size() && t[c.at] == '.') {
    ++c.at;
    if (c.at >= t.size() || !IsDigit(t[c.at])) return Refuse(c, "a bad number");
    while (c.at < t.size() && IsDigit(t[c.at])) ++c.at;
  }
  if (c.at < t.size() && (t[c.at] == 'e' || t[c.at] == 'E')) {
    ++c.at;
    if (c.at < t.size() && (t[c.at] == '+' || t[c.at] == '-')) ++c.at;
    if (c.at >= t.size() || !IsDigit(t[c.at])) return Refuse(c, "a bad number");
    while (c.at < t.size() && IsDigit(t[c.at])) ++c.at;
  }
  out = t.substr(start, c.at - start);
  return true;
}

// depth counts the containers above this value; the top value is at depth 0.
bool ReadValue(JsonCursor& c, JsonItem& value, int depth) {
  if (depth > DeepestNesting) return Refuse(c, "nested too deep");
  SkipSpace(c);
  if (c.at >= c.text.size()) return Refuse(c, "a value missing");
  const char first = c.text[c.at];
  if (first == '{') {
    value.kind = JsonKind::Object;
    // A set, so that a line of many keys costs no search per key.
    std::set<std::string> keys;
    ++c.at;
    SkipSpace(c);
    // An empty object is accepted without reading any key.
    if (c.at < c.text.size() && c.text[c.at] == '}') return ++c.at, true;
    for (;;) {
      SkipSpace(c);
      std::string key;
      if (!ReadString(c, key)) return false;
      // Duplicate keys are refused, so MemberOf's first match is the only match.
      if (!keys.insert(key).second) return Refuse(c, "a key given twice");
      SkipSpace(c);
      if (!Expect(c, ":")) return false;
      // The member is added before its value is read, so the value is parsed in place.
      value.members.push_back(JsonMember{key, JsonItem()});
      if (!ReadValue(c, value.members.back().value, depth + 1)) return false;
      SkipSpace(c);
      if (c.at < c.text.size() && c.text[c.at] == ',') {
        ++c.at;
        continue;
      }
      return Expect(c, "}");
    }
  }
  if (first == '[') {
    value.kind = JsonKind::Array;
    ++c.at;
    SkipSpace(c);
    if (c.at < c.text.size() && c.text[c.at] == ']') return ++c.at, true;
    for (;;) {
      // The item is added before reading, so a failed item remains in the array. The caller
      // discards it only through the returned false.
      value.items.emplace_back();
      if (!ReadValue(c, value.items.back(), depth + 1)) return false;
      SkipSpace(c);
      if (c.at < c.text.size() && c.text[c.at] == ',') {
        ++c.at;
        continue;
      }
      return Expect(c, "]");
    }
  }
  if (first == '"') {
    value.kind = JsonKind::String;
    return ReadString(c, value.text);
  }
  // The kind and boolean are set before the literal is checked, so a refused literal leaves them
  // set, though the call returns false.
  if (first == 't') return value.kind = JsonKind::Bool, value.boolean = true, Expect(c, "true");
  if (first == 'f') return value.kind = JsonKind::Bool, Expect(c, "false");
  if (first == 'n') return value.kind = JsonKind::Null, Expect(c, "null");
  // Every other first byte is handed to ReadNumber, which reports "not JSON" when it is not a
  // number.
  value.kind = JsonKind::Number;
  return ReadNumber(c, value.number);
}

}  // namespace

// value is reset first, so a refused line never keeps an earlier result. Trailing whitespace is
// allowed, and any other trailing byte is refused at its offset.
bool ReadJsonLine(const std::string& line, JsonItem& value, std::string& why) {
  JsonCursor cursor{line, 0, std::string()};
  value = JsonItem();
  if (!ReadValue(cursor, value, 0)) {
    why = cursor.why;
    return false;
  }
  SkipSpace(cursor);
  if (cursor.at != line.size()) {
    Refuse(cursor, "text after the value");
    why = cursor.why;
    return false;
  }
  return true;
}

// A linear search in the line's order; there is at most one match, since duplicate keys were
// refused.
const JsonItem* MemberOf(const JsonItem& object, const char* key) {
  for (const JsonMember& member : object.members)
    if (member.name == key) return &member.value;
  return nullptr;
}

// Allows at most 16 digits and no fraction or exponent, so strtoll cannot overflow. "1.0" and
// "1e3" are refused even though they are whole. "9007199254740993" passes the digit check but is
// above 2^53, so it returns false.
bool WholeNumberOf(const JsonItem& item, long long& value) {
  if (item.kind != JsonKind::Number) return false;
  const std::string& n = item.number;
  const std::size_t digits = n.size() - (n[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > 16 || n.find_first_of(".eE") != std::string::npos) return false;
  value = std::strtoll(n.c_str(), nullptr, 10);
  return value >= -(1LL << 53) && value <= (1LL << 53);
}
