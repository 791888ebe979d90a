// One line of a Tolvane<n>.jsonl read as JSON, strictly: anything that is
// not exactly one JSON value in valid UTF-8 is refused with the reason, so
// that a line damaged or from another writer never passes for a record.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class JsonKind { Null, Bool, Number, String, Array, Object };

struct JsonMember;

struct JsonItem {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  std::string number;  // the number as written, checked against JSON's grammar
  // Decoded. A surrogate escape without its partner is kept as the three
  // bytes UTF-8 would give it were it allowed (ED A0 80 to ED BF BF), so
  // that a surrogateescape'd byte survives; such text is not valid UTF-8
  // and must pass through CommandLineText before it is shown.
  std::string text;
  std::vector<JsonItem> items;
  std::vector<JsonMember> members;  // in the line's order
};

struct JsonMember {
  std::string name;
  JsonItem value;
};

// False, with why (and where, as a byte offset), when line is not one JSON
// value. Duplicate keys and nesting deeper than 64 are refused.
bool ReadJsonLine(const std::string& line, JsonItem& value, std::string& why);

// The member named key, or null.
const JsonItem* MemberOf(const JsonItem& object, const char* key);

// A whole number from -2^53 to 2^53 as JSON writes one; false otherwise.
bool WholeNumberOf(const JsonItem& item, long long& value);
