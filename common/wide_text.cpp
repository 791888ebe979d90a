/*
 * Formats and handles zero-terminated UTF-16 text without the C library's wide functions.
 * FormatTextListW walks the format and sends every unit through Put on a WideSink, which counts
 * all units but stores only those that leave room for the terminator. Digits and PutPadded build
 * and pad each converted number or string. The length, copy and case-folding comparison helpers
 * stand alone.
 */
#include "common/wide_text.h"

#include <cstdint>

namespace {

// used counts every unit the format produces, stored or not, so it can grow past size.
struct WideSink {
  WCHAR* buffer;
  std::size_t size;
  std::size_t used;
};

void Put(WideSink& sink, WCHAR unit) {
  // Stores only while one slot stays free for the terminator that FormatTextListW writes at the
  // end.
  if (sink.used + 1 < sink.size) sink.buffer[sink.used] = unit;
  ++sink.used;
}

void PutPadded(WideSink& sink, const WCHAR* text, std::size_t length, std::size_t width,
               bool leftAlign, WCHAR pad) {
  std::size_t fill = width > length ? width - length : 0;
  if (!leftAlign) {
    // Zero padding goes after a sign, as printf does.
    if (pad == u'0' && length > 0 && text[0] == u'-') {
      Put(sink, text[0]);
      ++text;
      --length;
    }
    for (std::size_t i = 0; i < fill; ++i) Put(sink, pad);
  }
  for (std::size_t i = 0; i < length; ++i) Put(sink, text[i]);
  if (leftAlign)
    for (std::size_t i = 0; i < fill; ++i) Put(sink, u' ');
}

std::size_t Digits(WCHAR* out, std::uint32_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Sixteen slots hold any 32-bit value, which needs at most ten decimal or eight hex digits.
  WCHAR reversed[16];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<WCHAR>(digits[value % base]);
    value /= base;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

std::size_t FormatTextListW(WCHAR* buffer, std::size_t size, const WCHAR* format,
                            va_list arguments) {
  WideSink sink{buffer, size, 0};
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      Put(sink, *p);
      continue;
    }
    ++p;
    bool leftAlign = false;
    WCHAR pad = u' ';
    for (;; ++p) {
      if (*p == u'-')
        leftAlign = true;
      else if (*p == u'0')
        pad = u'0';
      else
        break;
    }
    std::size_t width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + static_cast<std::size_t>(*p++ - u'0');
    while (*p == u'l' || *p == u'h') ++p;
    // A minus flag wins over a zero flag, as in printf.
    if (leftAlign) pad = u' ';

    WCHAR number[24];
    switch (*p) {
      case u'd':
      case u'i': {
        int value = va_arg(arguments, int);
        std::size_t n = 0;
        // 0u - magnitude negates modulo 2^32, so INT_MIN gets its magnitude 2147483648 without
        // signed overflow.
        std::uint32_t magnitude = static_cast<std::uint32_t>(value);
        if (value < 0) {
          number[n++] = u'-';
          magnitude = 0u - magnitude;
        }
        n += Digits(number + n, magnitude, 10, false);
        PutPadded(sink, number, n, width, leftAlign, pad);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned base = *p == u'u' ? 10u : 16u;
        std::size_t n = Digits(number, va_arg(arguments, unsigned), base, *p == u'X');
        PutPadded(sink, number, n, width, leftAlign, pad);
        break;
      }
      case u'c': {
        WCHAR unit = static_cast<WCHAR>(va_arg(arguments, int));
        // %c and %s always pad with spaces, whatever the zero flag says.
        PutPadded(sink, &unit, 1, width, leftAlign, u' ');
        break;
      }
      case u's': {
        const WCHAR* text = va_arg(arguments, const WCHAR*);
        static const WCHAR nullText[] = {u'(', u'n', u'u', u'l', u'l', u')', 0};
        if (text == nullptr) text = nullText;
        PutPadded(sink, text, WideLength(text), width, leftAlign, u' ');
        break;
      }
      case u'%':
        Put(sink, u'%');
        break;
      case 0:
        --p;  // a lone '%' at the end: stop at the terminator
        break;
      default:
        // An unknown conversion is copied through as written and takes no argument.
        Put(sink, u'%');
        Put(sink, *p);
        break;
    }
  }
  // When the text was cut, the terminator goes into the last slot, which Put always left free.
  if (size > 0) buffer[sink.used < size ? sink.used : size - 1] = 0;
  // Returns the units kept, not those the whole text needs: size-1 when cut, 0 for a zero size.
  return sink.used < size ? sink.used : (size > 0 ? size - 1 : 0);
}

std::size_t FormatTextW(WCHAR* buffer, std::size_t size, const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::size_t written = FormatTextListW(buffer, size, format, arguments);
  va_end(arguments);
  return written;
}

std::size_t WideLength(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void WideCopy(WCHAR* destination, std::size_t size, const WCHAR* source) {
  // With no room even for a terminator, nothing is written.
  if (size == 0) return;
  std::size_t i = 0;
  for (; i + 1 < size && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

bool WideEqualsIgnoringAsciiCase(const WCHAR* a, const WCHAR* b) {
  auto fold = [](WCHAR c) -> WCHAR {
    return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c;
  };
  // Terminators are compared too, so a string that ends first differs from the longer one.
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}
