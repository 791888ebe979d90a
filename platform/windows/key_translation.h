// Console key events turned into the codes the Windows console's own key
// reads (_getch) give, which is what the paging keys are written against.
#pragma once

#include "platform/base_types.h"

// A prefix and a second code, or the bytes of one character in the widest
// code page.
constexpr int MaxCodesPerKey = 4;

// The codes of one press of the key in event. A key with a character gives
// the character's bytes in codePage, unless one of them would pass for a
// prefix (0x00, 0xE0, 0xE1): such a character gives none. A key without a
// character gives two codes only when the console's key read has them for
// it: the function keys, the navigation and editing keys and those of the
// numeric keypad without Num Lock, alone or with Shift, Ctrl or Alt; a
// prefix of 0xE0 for the grey keys and F11, F12, else 0x00.
// navigationAlwaysEnhanced takes the navigation keys (arrows, Home, End,
// Page Up, Page Down, Insert, Delete) as grey ones whatever the event says.
// Returns how many codes were written: 0 for a key release, a modifier key,
// or any other key without a character.
int TranslateKeyEvent(const KEY_EVENT_RECORD& event, bool navigationAlwaysEnhanced, UINT codePage,
                      int codes[MaxCodesPerKey]);
