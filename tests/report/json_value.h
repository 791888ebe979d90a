// A small, strict JSON reader, so that the tests check that the reports are
// JSON rather than assume it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  const JsonValue& operator[](const std::string& key) const { return members.at(key); }
};

// False, with where it stopped in error, when the text is not one JSON value.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);
