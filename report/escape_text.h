// Text from the log made safe for each output: a path may hold any
// character a file name can.
#pragma once

#include <string>

// For HTML text and attribute values: & < > " ' as references.
std::string HtmlEscaped(const std::string& text);

// A JSON string with its quotes. Besides what JSON requires, < > & and the
// two line separators are escaped too, so that the text is also safe inside
// an HTML <script> element and in JavaScript source.
std::string JsonString(const std::string& text);

// An RFC 4180 field, always quoted, its quotes doubled. Text that begins
// with = + - or @ gets a ' before it, so that a spreadsheet shows it rather
// than running it as a formula.
std::string CsvField(const std::string& text);

// For a message on a terminal: control characters (C0, DEL and, in UTF-8,
// C1) and bytes that are not well-formed UTF-8 as \xNN, one per byte, so
// that a file name or a line of a log can neither drive the terminal nor
// garble the message.
std::string TerminalText(const std::string& bytes);
