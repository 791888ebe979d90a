/*
 * Reads the command line into the settings and prints the title, rule and usage text.
 * ParseCommandLine first splits off the words after "--" as the command to run, then makes two
 * passes: the first sets the flags and the values the ValueOption table names, the second refuses
 * help requests, slash words and stray words through ShowUsage, which ends the program with 255.
 * Option words match without regard to ASCII case.
 */
#include "control/command_line.h"

#include <cstdint>
#include <cstdio>

#include "common/wide_text.h"
#include "control/exit.h"
#include "control/settings.h"
#include "control/version.h"
#include "platform/console_services.h"

namespace {

bool Is(const WCHAR* word, const WCHAR* option) {
  return WideEqualsIgnoringAsciiCase(word, option);
}

// An option whose next word is its value: setting receives the converted number, and emptyMessage
// is printed when no word follows.
struct ValueOption {
  const WCHAR* name;
  DWORD* setting;
  const WCHAR* emptyMessage;
};

const ValueOption* FindValueOption(const WCHAR* word) {
  static const ValueOption options[] = {
      {WSTR("-ct"), &CheckTimer, WSTR("check timer is empty!\n")},
      {WSTR("-dn"), &DumpNumber, WSTR("dump process number is empty!\n")},
      {WSTR("-dt"), &DumpTimer, WSTR("dump timer is empty!\n")},
  };
  for (const ValueOption& option : options)
    if (Is(word, option.name)) return &option;
  return nullptr;
}

[[noreturn]] void RefuseWord(const WCHAR* word) {
  ConsolePrintW(WSTR("Unknown parameter: %s\n"), word);
  ShowUsage();
}

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Any non-digit gives 99, above every base, so the digit loop stops there.
  return 99;
}

// strtoul with a 32-bit unsigned long, as the Windows C library has it.
DWORD ConvertInBase(const WCHAR* text, int base) {
  const WCHAR* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as 0 and stops at
  // the x.
  if (base == 16 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) p += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; DigitValue(*p) < base; ++p) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(*p));
    // Saturating keeps the 64-bit value from overflowing on long input; the result is then
    // 0xFFFFFFFF, even for a negative number.
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  DWORD result = static_cast<DWORD>(value);
  // A minus sign negates modulo 2^32: "-1" gives 0xFFFFFFFF.
  return negative ? 0u - result : result;
}

}  // namespace

void ShowTitle(void) {
  char title[260];
  std::snprintf(title, sizeof(title), " Tolvane Utility, Rev: %s\r\n", TOLVANE_VERSION);
  ConsolePrintA("%s", title);
  ShowRule('=');
}

void ShowRule(char mark) {
  constexpr int Width = 79;  // one less than the console, so no line wraps
  char rule[Width + 1];
  for (int i = 0; i < Width; ++i) rule[i] = mark;
  rule[Width] = 0;
  ConsolePrintA("%s", rule);
}

void ShowUsage(void) {
  ConsolePrintA("\nTolvane.EXE <-Sw1> <...> [/Command1] [...] ... <Parameter1> <...> ...\n");
  ConsolePrintA("  /? : This help screen.\n");
  ConsolePrintA("  -CT <n> : Set check timer, <n> seconds, n must > 0. (default=1)\n");
  ConsolePrintA("  -DT <n> : Set dump timer, <n> seconds, n must > 0. (default=5)\n");
  ConsolePrintA("  -DN <n> : Set dump process number/pre-Page, n must > 0. (default=20)\n");
  ConsolePrintA("  -ST <n> : Set save file timer, <n> seconds, n must > 0. (default=60)\n");
  ConsolePrintA("Return Code : OK(0), ERROR(255)\n");
  ConsolePrintA("Exp:\n");
  ConsolePrintA(
      "  start /realtime Tolvane -> Start Tolvane and check all process in every 5 seconds.\n");
  ConsolePrintA(
      "  start /realtime Tolvane /ct 10 -> Start Tolvane and check all process in every 10 "
      "seconds.\n");
  ExitWithCode(255);
}

DWORD ConvertOptionValue(const WCHAR* text) {
  // The first character is tested first, so an empty text is never read past its terminator;
  // "0x1A" goes to base 16 and gives 26.
  const bool hex = text[0] != 0 && (text[1] == u'x' || text[1] == u'X');
  return ConvertInBase(text, hex ? 16 : 10);
}

namespace {

// "--" ends the options; the words after it are the command to run. The
// value of an option is taken before, so "-ct --" is a value, not the end.
int OptionsEnd(int argc, WCHAR** argv) {
  for (int i = 1; i < argc; ++i) {
    if (FindValueOption(argv[i]) != nullptr)
      ++i;
    else if (Is(argv[i], WSTR("--")))
      return i;
  }
  return argc;
}

}  // namespace

void ParseCommandLine(int argc, WCHAR** argv) {
  const int end = OptionsEnd(argc, argv);
  if (end < argc) {
    if (end + 1 == argc) {
      ConsolePrintW(WSTR("No command after --\n"));
      ShowUsage();
    }
    CommandWords = argv + end + 1;
    CommandWordCount = argc - end - 1;
    // Cutting argc keeps both passes from reading the command's words as options.
    argc = end;
  }
  // Sets what it knows and refuses any other word starting with '-'; a value option takes the next
  // word even if it starts with '-' or '/'.
  for (int i = 1; i < argc; ++i) {
    const WCHAR* word = argv[i];
    if (Is(word, WSTR("-d"))) {
      blDebug = TRUE;
    } else if (Is(word, WSTR("-ev"))) {
      blEvents = TRUE;
    } else if (const ValueOption* option = FindValueOption(word)) {
      // The next word is the value, whatever it looks like.
      const WCHAR* value = i + 1 < argc ? argv[++i] : nullptr;
      if (value == nullptr) {
        ConsolePrintW(option->emptyMessage);
        ShowUsage();
      }
      *option->setting = ConvertOptionValue(value);
    } else if (word[0] == u'-') {
      RefuseWord(word);
    }
  }
  // Runs after every option has been taken, so a help word anywhere shows the usage unless an
  // unknown '-' word was refused first.
  for (int i = 1; i < argc; ++i) {
    const WCHAR* word = argv[i];
    if (Is(word, WSTR("/?")) || Is(word, WSTR("/h")) || Is(word, WSTR("/help"))) ShowUsage();
    if (word[0] == u'/') RefuseWord(word);
    // Skips the value word again, so a value such as 10 is not refused as a stray word.
    if (FindValueOption(word) != nullptr) {
      ++i;
    } else if (word[0] != u'-') {
      // A bare ? shows the usage; any other word without a leading '-' is refused.
      if (Is(word, WSTR("?"))) ShowUsage();
      RefuseWord(word);
    }
  }
}
