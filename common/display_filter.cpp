/*
 * Copies at most size - 1 units and terminates them unless size is 0; C0, DEL and C1 units become
 * '?'.
 */
#include "common/display_filter.h"

bool IsControlCharacter(WCHAR unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

void CopyForDisplay(WCHAR* out, std::size_t size, const WCHAR* text) {
  if (size == 0) return;
  std::size_t i = 0;
  for (; i + 1 < size && text[i] != 0; ++i) out[i] = IsControlCharacter(text[i]) ? u'?' : text[i];
  out[i] = 0;
}
