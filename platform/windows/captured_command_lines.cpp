#include "platform/windows/captured_command_lines.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace {

// A line for each report the main thread's queue can hold, and no more
// text than a few hundred long lines: the main thread takes them every
// 250 ms, and a line nobody takes (a process a scan follows) must not pile
// up.
constexpr std::size_t MostLines = 16384;
constexpr std::size_t MostUnits = 4u << 20;

struct KeptLine {
  std::vector<WCHAR> words;
  BOOL cut;
};

std::mutex linesLock;  // guards the rest
std::map<DWORD, KeptLine> lines;
std::size_t keptUnits = 0;
DWORD lastKey = 0;

void LetGoOfTheOldest() {
  auto oldest = lines.begin();
  keptUnits -= oldest->second.words.size();
  lines.erase(oldest);
}

}  // namespace

DWORD KeepCapturedCommandLine(const WCHAR* words, DWORD used, BOOL cut) {
  if (used == 0 || used > MostUnits) return 0;
  std::lock_guard<std::mutex> hold(linesLock);
  while (!lines.empty() && (lines.size() >= MostLines || keptUnits + used > MostUnits))
    LetGoOfTheOldest();
  // Keys grow, so the oldest line is the first; 0 means none. After four
  // billion lines they start again, which only muddles which goes first.
  if (++lastKey == 0) ++lastKey;
  KeptLine& line = lines[lastKey];
  line.words.assign(words, words + used);
  line.cut = cut;
  keptUnits += used;
  return lastKey;
}

BOOL TakeCapturedCommandLine(DWORD key, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  if (key == 0) return FALSE;
  std::lock_guard<std::mutex> hold(linesLock);
  auto line = lines.find(key);
  if (line == lines.end() || line->second.words.size() > size) return FALSE;
  for (std::size_t i = 0; i < line->second.words.size(); ++i) words[i] = line->second.words[i];
  *used = static_cast<DWORD>(line->second.words.size());
  *cut = line->second.cut;
  keptUnits -= line->second.words.size();
  lines.erase(line);
  return TRUE;
}
