#include "common/utf8.h"

#include <cstring>

namespace {

// A conversion's output: whole characters while they fit, always
// terminated, and the length the whole text needs.
template <typename Unit>
struct ConvertedText {
  Unit* buffer;
  std::size_t size;
  std::size_t needed = 0;
  bool full = false;

  void Put(const Unit* units, std::size_t count) {
    if (!full && needed + count < size) {
      for (std::size_t k = 0; k < count; ++k) buffer[needed + k] = units[k];
    } else if (!full && size > 0) {
      buffer[needed] = 0;
      full = true;
    }
    needed += count;
  }
  std::size_t Finish() {
    if (!full && size > 0) buffer[needed] = 0;
    return needed;
  }
};

unsigned char ByteAt(const char* text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// The code point of a sequence already known to be well-formed.
std::uint32_t DecodeUtf8(const char* text, std::size_t length) {
  const unsigned char lead = ByteAt(text, 0);
  if (length == 1) return lead;
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (ByteAt(text, i) & 0x3Fu);
  return code;
}

// What one U+FFFD stands for when the sequence at text is not well-formed:
// the lead byte and the continuation bytes that follow it, up to as many as
// the lead announces. A terminator is no continuation byte, so this never
// reads past it.
std::size_t ReplacedLength(const char* text) {
  const unsigned char lead = ByteAt(text, 0);
  const std::size_t announced = (lead >> 5) == 6    ? 2
                                : (lead >> 4) == 14 ? 3
                                : (lead >> 3) == 30 ? 4
                                                    : 1;
  std::size_t length = 1;
  while (length < announced && (ByteAt(text, length) & 0xC0) == 0x80) ++length;
  return length;
}

// A unit ByteTextToUtf16 made of a byte outside UTF-8.
bool IsEscapedByte(WCHAR unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

}  // namespace

std::size_t EncodeUtf8(std::uint32_t code, char (&bytes)[4]) {
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (code >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(code, bytes));
}

std::size_t Utf8SequenceLength(const char* text, std::size_t available) {
  const unsigned char lead = ByteAt(text, 0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (length > available) return 0;
  if (ByteAt(text, 1) < low || ByteAt(text, 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (ByteAt(text, i) < 0x80 || ByteAt(text, i) > 0xBF) return 0;
  return length;
}

std::size_t Utf8SequenceLength(const std::string& bytes, std::size_t at) {
  return Utf8SequenceLength(bytes.data() + at, bytes.size() - at);
}

bool IsValidUtf8(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string CleanUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0) {
      AppendUtf8(out, 0xFFFD);
      ++at;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  return out;
}

std::size_t Utf16ToUtf8(const WCHAR* text, char* buffer, std::size_t size) {
  ConvertedText<char> out{buffer, size};
  char bytes[4];
  for (std::size_t i = 0; text[i] != 0; ++i) {
    std::uint32_t c = text[i];
    if (IsEscapedByte(text[i])) {
      // The run's bytes, replaced group by group as Utf8ToUtf16 replaces
      // them: a group never reaches past the run, as it only takes
      // continuation bytes, which never start a well-formed sequence.
      char run[5] = {};
      std::size_t length = 0;
      while (length < 4 && IsEscapedByte(text[i + length])) {
        run[length] = static_cast<char>(text[i + length] - 0xDC00);
        ++length;
      }
      i += ReplacedLength(run) - 1;
      c = 0xFFFD;
    } else if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.Put(bytes, EncodeUtf8(c, bytes));
  }
  return out.Finish();
}

namespace {

// Utf8ToUtf16 and ByteTextToUtf16: one code point or one escaped byte a
// step, differing only in what a byte outside a well-formed sequence gives.
std::size_t ToUtf16(const char* text, std::size_t total, bool escapeBytes, WCHAR* buffer,
                    std::size_t size) {
  ConvertedText<WCHAR> out{buffer, size};
  for (std::size_t at = 0; at < total;) {
    std::uint32_t c = 0xFFFD;
    std::size_t length = Utf8SequenceLength(text + at, total - at);
    if (length > 0) {
      c = DecodeUtf8(text + at, length);
    } else if (escapeBytes) {
      c = 0xDC00u + ByteAt(text, at);
      length = 1;
    } else {
      length = ReplacedLength(text + at);
    }
    at += length;
    WCHAR units[2];
    std::size_t n = 1;
    if (c >= 0x10000) {
      units[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      units[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<WCHAR>(c);
    }
    out.Put(units, n);
  }
  return out.Finish();
}

}  // namespace

std::size_t Utf8ToUtf16(const char* text, WCHAR* buffer, std::size_t size) {
  return ToUtf16(text, std::strlen(text), false, buffer, size);
}

std::size_t ByteTextToUtf16(const char* bytes, std::size_t length, WCHAR* buffer,
                            std::size_t size) {
  return ToUtf16(bytes, length, true, buffer, size);
}

std::size_t SystemNameToUtf16(const char* text, WCHAR* name, std::size_t size) {
  return ToUtf16(text, std::strlen(text), true, name, size);
}
