// UTF-8, read and written one way for the whole project: the UTF-16 the
// program works in to and from the UTF-8 of the backends whose system text
// is UTF-8, and the checks tolvane-report makes on a log's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base_types.h"

// One code point as 1 to 4 bytes; returns how many.
std::size_t EncodeUtf8(std::uint32_t code, char (&bytes)[4]);
void AppendUtf8(std::string& out, std::uint32_t code);

// The length of the well-formed sequence at text, which has available
// bytes, or 0. Overlong forms, surrogates and values past U+10FFFF are not
// well-formed.
std::size_t Utf8SequenceLength(const char* text, std::size_t available);
std::size_t Utf8SequenceLength(const std::string& bytes, std::size_t at);

bool IsValidUtf8(const std::string& bytes);

// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string CleanUtf8(const std::string& bytes);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; a run of the units
// ByteTextToUtf16 makes of bytes outside UTF-8 (U+DC80 to U+DCFF) becomes
// U+FFFD as Utf8ToUtf16 replaces those bytes, so that a name kept whole
// reads as it always read. Writes at most
// size-1 bytes, never a partial character, and terminates when size > 0.
// Returns the number of bytes the whole text needs, without terminator.
std::size_t Utf16ToUtf8(const WCHAR* text, char* buffer, std::size_t size);

// UTF-8 to UTF-16, like Utf16ToUtf8 in reverse. A sequence that is not
// well-formed becomes one U+FFFD for its lead byte and the continuation
// bytes the lead announces, as far as they are there.
// Returns the number of units the whole text needs, without terminator.
std::size_t Utf8ToUtf16(const char* text, WCHAR* buffer, std::size_t size);

// Bytes that should be UTF-8 (length of them, zeros included) to UTF-16
// with nothing lost: a byte that starts no well-formed sequence becomes the
// unpaired surrogate U+DC00 + the byte (U+DC80 to U+DCFF), as Python's
// "surrogateescape" reads it, so the bytes can be had back. Cut and
// terminated like Utf8ToUtf16; returns the units the whole text needs.
std::size_t ByteTextToUtf16(const char* bytes, std::size_t length, WCHAR* buffer, std::size_t size);

// A name or path the system gave as terminated bytes, for a record: kept
// whole (ByteTextToUtf16), control characters and all. Whatever shows it
// filters it there (common/display_filter.h).
std::size_t SystemNameToUtf16(const char* text, WCHAR* name, std::size_t size);
