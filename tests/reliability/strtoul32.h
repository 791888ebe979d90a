// The C library's strtoul as it reads text where unsigned long is 32 bits
// wide (Windows), built on this library's strtoul, whose unsigned long may
// be 64 bits: a magnitude above 2^32-1 gives 4294967295, and a minus sign
// negates modulo 2^32.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

inline std::uint32_t Strtoul32(const char* text, int base) {
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, base);
  if (errno == ERANGE) return 0xFFFFFFFFu;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  // strtoul has already negated a signed value in its own width.
  const unsigned long long magnitude = negative ? 0ull - value : value;
  if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const std::uint32_t low = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - low : low;
}

// The base of an option value as the option rules word it: a value whose
// second character is "X" or "x" is read in base 16, any other (a value of
// fewer than two characters too) in base 10.
inline int BaseByTheOptionRules(const std::string& value) {
  return value.size() >= 2 && (value[1] == 'x' || value[1] == 'X') ? 16 : 10;
}

// An option value (UTF-16) as the C library's strtoul can read it: a
// character outside ASCII is neither white space, a sign nor a digit of any
// base, so it stands as one that is none of these either.
inline std::string ForStrtoul(const std::u16string& value) {
  std::string narrow;
  for (char16_t unit : value) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '#');
  return narrow;
}

// What an option value must convert to: the C library's strtoul, read as
// Windows reads it, in the base the option rules give.
inline std::uint32_t ExpectedOptionValue(const std::u16string& value) {
  const std::string narrow = ForStrtoul(value);
  return Strtoul32(narrow.c_str(), BaseByTheOptionRules(narrow));
}
