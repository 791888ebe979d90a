// Portable helpers for the zero-terminated UTF-16 text the program works in:
// a small printf-style formatter, length, copy and comparison. Conversion to
// and from UTF-8 is in common/utf8.h.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/base_types.h"

// printf-style formatting into UTF-16. Understands %[-][0][width][l]
// followed by d, i, u, x, X, c (a WCHAR) or s (a UTF-16 string), and %%.
// The output is always terminated and cut to fit; returns the units written.
std::size_t FormatTextW(WCHAR* buffer, std::size_t size, const WCHAR* format, ...);
std::size_t FormatTextListW(WCHAR* buffer, std::size_t size, const WCHAR* format,
                            va_list arguments);

std::size_t WideLength(const WCHAR* text);

// Copies at most size-1 units and terminates.
void WideCopy(WCHAR* destination, std::size_t size, const WCHAR* source);

// Equality with ASCII letters compared without regard to case.
bool WideEqualsIgnoringAsciiCase(const WCHAR* a, const WCHAR* b);
