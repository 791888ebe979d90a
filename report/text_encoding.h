// The log's bytes to UTF-8. Linux logs are UTF-8; Windows logs are in the
// writer's ANSI code page, which the log does not name.
#pragma once

#include <cstdint>
#include <string>

// One code point, as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t code);

// The length of the well-formed sequence at bytes[at], or 0. Overlong forms,
// surrogates and values past U+10FFFF are not well-formed.
std::size_t Utf8SequenceLength(const std::string& bytes, std::size_t at);

bool IsValidUtf8(const std::string& bytes);

// Invalid sequences become U+FFFD.
std::string CleanUtf8(const std::string& bytes);

// Bytes 0x80-0x9F as Windows-1252 maps them (its five holes to the C1
// controls of the same value, as browsers do); 0xA0-0xFF as Latin-1.
std::string Windows1252ToUtf8(const std::string& bytes);
