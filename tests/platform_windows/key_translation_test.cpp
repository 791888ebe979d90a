// Console key events to the codes of the console's own key read.

#include "platform/windows/key_translation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a key record with a repeat count of 1, so each case checks the codes of a single press;
// the record is zero-initialized first, so fields not set here stay zero.
KEY_EVENT_RECORD Key(bool down, WORD virtualKey, WORD scan, WCHAR character, DWORD state) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtualKey;
  key.wVirtualScanCode = scan;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return key;
}

// One row of the table. The label tags failures through SCOPED_TRACE. navigationAlwaysEnhanced and
// codePage go straight to TranslateKeyEvent. codes is the expected output, and it is empty where
// the event gives nothing.
struct TranslationCase {
  const char* label;
  KEY_EVENT_RECORD key;
  bool navigationAlwaysEnhanced;
  UINT codePage;
  std::vector<int> codes;
};

TEST(KeyTranslation, GivesTheCodesOfTheConsoleKeyRead) {
  // Worked examples from the rows: Page Up, scan 0x49, marked ENHANCED_KEY expects {0xE0, 0x49}.
  // Unmarked it expects {0x00, 0x49}, unless navigationAlwaysEnhanced is true, where it expects
  // 0xE0 again while F1 keeps 0x00. The same é (U+00E9) expects 0x82 under code page 437, 0xE9
  // under 1252 and the two bytes C3 A9 under UTF-8, so the code page sets both the values and
  // their count. Modifiers change the second code: F1 is 0x3B, Shift+F1 0x54.
  const TranslationCase cases[] = {
      {"Esc", Key(true, VK_ESCAPE, 0x01, 0x1B, 0), false, 437, {0x1B}},
      {"Esc without its character, as Wine's console sends it",
       Key(true, VK_ESCAPE, 0x01, 0, 0),
       true,
       437,
       {0x1B}},
      {"Tab", Key(true, VK_TAB, 0x0F, 0x09, 0), false, 437, {0x09}},
      {"Enter of the keypad", Key(true, VK_RETURN, 0x1C, 0x0D, ENHANCED_KEY), false, 437, {0x0D}},
      {"letter", Key(true, 'A', 0x1E, L'a', 0), false, 437, {'a'}},
      {"Ctrl+A", Key(true, 'A', 0x1E, 0x01, LEFT_CTRL_PRESSED), false, 437, {0x01}},
      {"accented letter, OEM code page", Key(true, 0, 0, 0x00E9, 0), false, 437, {0x82}},
      {"accented letter, ANSI code page", Key(true, 0, 0, 0x00E9, 0), false, 1252, {0xE9}},
      {"accented letter, UTF-8", Key(true, 0, 0, 0x00E9, 0), false, CP_UTF8, {0xC3, 0xA9}},
      {"Page Up", Key(true, VK_PRIOR, 0x49, 0, ENHANCED_KEY), false, 437, {0xE0, 0x49}},
      {"Page Down", Key(true, VK_NEXT, 0x51, 0, ENHANCED_KEY), false, 437, {0xE0, 0x51}},
      {"Up", Key(true, VK_UP, 0x48, 0, ENHANCED_KEY), false, 437, {0xE0, 0x48}},
      {"Delete", Key(true, VK_DELETE, 0x53, 0, ENHANCED_KEY), false, 437, {0xE0, 0x53}},
      {"Page Up of the keypad", Key(true, VK_PRIOR, 0x49, 0, 0), false, 437, {0x00, 0x49}},
      {"Page Up not marked enhanced under Wine",
       Key(true, VK_PRIOR, 0x49, 0, 0),
       true,
       437,
       {0xE0, 0x49}},
      {"F1 stays a function key under Wine", Key(true, VK_F1, 0x3B, 0, 0), true, 437, {0x00, 0x3B}},
      {"F10", Key(true, VK_F10, 0x44, 0, 0), false, 437, {0x00, 0x44}},
      {"F11", Key(true, VK_F11, 0x57, 0, 0), false, 437, {0xE0, 0x85}},
      {"F12", Key(true, VK_F12, 0x58, 0, 0), false, 437, {0xE0, 0x86}},
      {"release", Key(false, VK_ESCAPE, 0x01, 0x1B, 0), false, 437, {}},
      {"Shift", Key(true, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED), false, 437, {}},
      {"right Ctrl",
       Key(true, VK_CONTROL, 0x1D, 0, ENHANCED_KEY | RIGHT_CTRL_PRESSED),
       false,
       437,
       {}},
      {"Caps Lock", Key(true, VK_CAPITAL, 0x3A, 0, CAPSLOCK_ON), false, 437, {}},
      {"a key the console could not name", Key(true, 0, 0, 0, 0), true, 437, {}},
      // Characters whose code would pass for a prefix give nothing.
      {"a grave, ANSI code page", Key(true, 0, 0, 0x00E0, 0), false, 1252, {}},
      {"a grave, OEM code page", Key(true, 0, 0, 0x00E0, 0), false, 437, {0x85}},
      {"alpha, OEM code page", Key(true, 0, 0, 0x03B1, 0), false, 437, {}},
      {"sharp s, OEM code page", Key(true, 0, 0, 0x00DF, 0), false, 437, {}},
      // Keys without a character whose scan code is that of Tab or Esc.
      {"Ctrl+8", Key(true, '8', 0x09, 0, LEFT_CTRL_PRESSED), false, 437, {}},
      {"Ctrl+]", Key(true, VK_OEM_6, 0x1B, 0, RIGHT_CTRL_PRESSED), false, 437, {}},
      {"Esc's scan code", Key(true, 0, 0x01, 0, 0), true, 437, {}},
      {"menu key", Key(true, VK_APPS, 0x5D, 0, ENHANCED_KEY), false, 437, {}},
      {"Pause", Key(true, VK_PAUSE, 0x45, 0, 0), false, 437, {}},
      // Modifier variants, as the console's key read gives them.
      {"Shift+F1", Key(true, VK_F1, 0x3B, 0, SHIFT_PRESSED), false, 437, {0x00, 0x54}},
      {"Ctrl+F10", Key(true, VK_F10, 0x44, 0, LEFT_CTRL_PRESSED), false, 437, {0x00, 0x67}},
      {"Alt+F3", Key(true, VK_F3, 0x3D, 0, LEFT_ALT_PRESSED), false, 437, {0x00, 0x6A}},
      {"Shift+F11", Key(true, VK_F11, 0x57, 0, SHIFT_PRESSED), false, 437, {0xE0, 0x87}},
      {"Alt+F12", Key(true, VK_F12, 0x58, 0, RIGHT_ALT_PRESSED), false, 437, {0xE0, 0x8C}},
      {"Shift+Page Up",
       Key(true, VK_PRIOR, 0x49, 0, ENHANCED_KEY | SHIFT_PRESSED),
       false,
       437,
       {0xE0, 0x49}},
      {"Ctrl+Page Up",
       Key(true, VK_PRIOR, 0x49, 0, ENHANCED_KEY | LEFT_CTRL_PRESSED),
       false,
       437,
       {0xE0, 0x84}},
      {"Ctrl+Page Down under Wine",
       Key(true, VK_NEXT, 0x51, 0, LEFT_CTRL_PRESSED),
       true,
       437,
       {0xE0, 0x76}},
      {"Alt+Page Down",
       Key(true, VK_NEXT, 0x51, 0, ENHANCED_KEY | LEFT_ALT_PRESSED),
       false,
       437,
       {0x00, 0xA1}},
      {"Ctrl+Home",
       Key(true, VK_HOME, 0x47, 0, ENHANCED_KEY | LEFT_CTRL_PRESSED),
       false,
       437,
       {0xE0, 0x77}},
      {"Alt+Delete",
       Key(true, VK_DELETE, 0x53, 0, ENHANCED_KEY | LEFT_ALT_PRESSED),
       false,
       437,
       {0x00, 0xA3}},
      {"keypad 5 without Num Lock", Key(true, VK_CLEAR, 0x4C, 0, 0), false, 437, {0x00, 0x4C}},
      {"Ctrl+keypad 5", Key(true, VK_CLEAR, 0x4C, 0, LEFT_CTRL_PRESSED), false, 437, {0x00, 0x8F}},
      {"Alt+keypad Home composes a character",
       Key(true, VK_HOME, 0x47, 0, LEFT_ALT_PRESSED),
       false,
       437,
       {}},
  };
  // SCOPED_TRACE names the failing row in the output. A wrong expectation marks the test failed
  // and moves on to the next row, while a failed ASSERT on the count stops the whole test.
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The buffer has room for exactly MaxCodesPerKey codes. Entries past the returned count are
    // left unset and are never compared.
    int codes[MaxCodesPerKey];
    const int count = TranslateKeyEvent(c.key, c.navigationAlwaysEnhanced, c.codePage, codes);
    // Both asserts must pass before the vector below is built from codes. Otherwise a negative
    // count or one past MaxCodesPerKey would read outside the array; the asserts return first.
    ASSERT_GE(count, 0);
    ASSERT_LE(count, MaxCodesPerKey);
    // Comparing vectors checks the order and the count as well as each value. A release, a
    // modifier alone or a key the console could not name passes only when the count is 0.
    EXPECT_EQ(std::vector<int>(codes, codes + count), c.codes);
  }
}

}  // namespace
