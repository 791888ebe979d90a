// Fuzz entry for the lines of a run's record as tolvane-report reads them:
// the input is the text of a record file. The reader must take or refuse
// each line without a fault, and any command line a line it takes holds
// must show as valid UTF-8 without a control character, as a Linux or a
// Windows record's, cut or not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "report/command_text.h"
#include "report/json_line.h"

namespace {

void Fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", what, line.c_str());
  std::abort();
}

void CheckShown(const std::string& shown, const std::string& line) {
  if (!IsValidUtf8(shown)) Fail("shown command line is not UTF-8", line);
  for (unsigned char c : shown)
    if (c < 0x20 || c == 0x7F) Fail("shown command line holds a control character", line);
}

void CheckLine(const std::string& line) {
  JsonItem value;
  std::string why;
  if (!ReadJsonLine(line, value, why)) return;
  if (value.kind != JsonKind::Object) return;
  const JsonItem* args = MemberOf(value, "args");
  if (args == nullptr || args->kind != JsonKind::Array) return;
  std::vector<std::string> words;
  for (const JsonItem& item : args->items)
    if (item.kind == JsonKind::String) words.push_back(item.text);
  for (const LogPlatform platform : {LogPlatform::Linux, LogPlatform::Windows})
    for (const bool cut : {false, true}) CheckShown(CommandLineText(words, cut, platform), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    CheckLine(text.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}
