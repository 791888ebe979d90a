#include "platform/windows/key_translation.h"

#include "platform/console_services.h"

namespace {

// The second codes the console's key read gives for a key without a
// character, by the modifier held; 0 where it gives nothing.
struct SecondCodes {
  WORD key;
  BYTE plain;
  BYTE shift;
  BYTE ctrl;
  BYTE alt;
};

constexpr SecondCodes NavigationKeys[] = {
    {VK_HOME, 0x47, 0x47, 0x77, 0x97},   {VK_UP, 0x48, 0x48, 0x8D, 0x98},
    {VK_PRIOR, 0x49, 0x49, 0x84, 0x99},  {VK_LEFT, 0x4B, 0x4B, 0x73, 0x9B},
    {VK_RIGHT, 0x4D, 0x4D, 0x74, 0x9D},  {VK_END, 0x4F, 0x4F, 0x75, 0x9F},
    {VK_DOWN, 0x50, 0x50, 0x91, 0xA0},   {VK_NEXT, 0x51, 0x51, 0x76, 0xA1},
    {VK_INSERT, 0x52, 0x52, 0x92, 0xA2}, {VK_DELETE, 0x53, 0x53, 0x93, 0xA3},
};

// The middle key of the keypad without Num Lock; it has no grey twin.
constexpr SecondCodes KeypadCentre = {VK_CLEAR, 0x4C, 0x4C, 0x8F, 0};

constexpr SecondCodes F11Key = {VK_F11, 0x85, 0x87, 0x89, 0x8B};
constexpr SecondCodes F12Key = {VK_F12, 0x86, 0x88, 0x8A, 0x8C};

bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Wine's console reports Esc without its character; Windows gives these
// keys their control characters.
WCHAR ControlCharacter(WORD key) {
  switch (key) {
    case VK_ESCAPE:
      return 0x1B;
    case VK_TAB:
      return 0x09;
    case VK_RETURN:
      return 0x0D;
    case VK_BACK:
      return 0x08;
    default:
      return 0;
  }
}

int CharacterCodes(WCHAR character, UINT codePage, int codes[MaxCodesPerKey]) {
  if (character < 0x80) {
    codes[0] = character;
    return 1;
  }
  char bytes[MaxCodesPerKey];
  const int count =
      WideCharToMultiByte(codePage, 0, &character, 1, bytes, MaxCodesPerKey, nullptr, nullptr);
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    codes[i] = static_cast<unsigned char>(bytes[i]);
    // Read as a prefix, it would swallow the next key (or wait for one).
    if (codes[i] == 0x00 || IsKeyPrefix(codes[i])) return 0;
  }
  return count;
}

// Alt comes first, then Ctrl, then Shift, as in the console's key read.
BYTE SecondCodeFor(const SecondCodes& key, DWORD state) {
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) return key.alt;
  if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) return key.ctrl;
  if ((state & SHIFT_PRESSED) != 0) return key.shift;
  return key.plain;
}

// A key without a character that the console's key read gives two codes
// for: the prefix and the second codes by modifier.
struct PrefixedKey {
  int prefix;
  SecondCodes second;
};

bool FindPrefixedKey(const KEY_EVENT_RECORD& event, bool navigationAlwaysEnhanced,
                     PrefixedKey* found) {
  const WORD key = event.wVirtualKeyCode;
  if (key >= VK_F1 && key <= VK_F10) {
    const BYTE n = static_cast<BYTE>(key - VK_F1);
    *found = {0x00,
              {key, static_cast<BYTE>(0x3B + n), static_cast<BYTE>(0x54 + n),
               static_cast<BYTE>(0x5E + n), static_cast<BYTE>(0x68 + n)}};
    return true;
  }
  if (key == VK_F11 || key == VK_F12) {
    *found = {0xE0, key == VK_F11 ? F11Key : F12Key};
    return true;
  }
  if (key == VK_CLEAR) {
    *found = {0x00, KeypadCentre};
    return true;
  }
  for (const SecondCodes& navigation : NavigationKeys) {
    if (navigation.key != key) continue;
    const bool grey = (event.dwControlKeyState & ENHANCED_KEY) != 0 || navigationAlwaysEnhanced;
    const bool alt = (event.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    *found = {grey && !alt ? 0xE0 : 0x00, navigation};
    // Alt with a keypad key composes a character by its number instead.
    if (!grey) found->second.alt = 0;
    return true;
  }
  return false;
}

}  // namespace

int TranslateKeyEvent(const KEY_EVENT_RECORD& event, bool navigationAlwaysEnhanced, UINT codePage,
                      int codes[MaxCodesPerKey]) {
  const WORD key = event.wVirtualKeyCode;
  if (!event.bKeyDown || IsModifierKey(key)) return 0;

  WCHAR character = event.uChar.UnicodeChar;
  if (character == 0) character = ControlCharacter(key);
  if (character != 0) return CharacterCodes(character, codePage, codes);

  PrefixedKey prefixed;
  if (!FindPrefixedKey(event, navigationAlwaysEnhanced, &prefixed)) return 0;
  const BYTE code = SecondCodeFor(prefixed.second, event.dwControlKeyState);
  if (code == 0) return 0;
  codes[0] = prefixed.prefix;
  codes[1] = code;
  return 2;
}
