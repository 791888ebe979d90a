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

// An RFC 4180 field, always quoted, its quotes doubled.
std::string CsvQuoted(const std::string& text);
