// Words laid out as the platform gives them (each terminated, one after
// another), as a list the tests compare and print.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base_types.h"

using WordList = std::vector<std::basic_string<WCHAR>>;

inline WordList WordsOf(const WCHAR* units, std::size_t used) {
  WordList words;
  for (std::size_t start = 0; start < used;) {
    std::basic_string<WCHAR> word(units + start);
    start += word.size() + 1;
    words.push_back(word);
  }
  return words;
}

// Printable in a failure message: each word in brackets, each unit outside
// ASCII as \uXXXX; cut after 400 characters.
inline std::string ShownWords(const WordList& words) {
  std::string text;
  for (const std::basic_string<WCHAR>& word : words) {
    text += '[';
    for (const WCHAR unit : word) {
      if (unit >= 0x20 && unit < 0x7F) {
        text += static_cast<char>(unit);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
        text += escaped;
      }
    }
    text += ']';
  }
  return text.size() > 400 ? text.substr(0, 400) + "..." : text;
}
