// What the runs of Tolvane.exe under Wine in a terminal check: the screen
// read and waited on, Esc and the exit code it gives, and the log's framing
// and fields. A check that fails is reported as a test failure and the run
// goes on, so that one run shows every fault it has.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/end_to_end/terminal.h"

// A check of a screen: true when it accepts it, else false with why set.
using ScreenCheck = std::function<bool(const std::vector<std::string>& screen, std::string* why)>;

bool LineIs(const std::vector<std::string>& screen, std::size_t index, const std::string& expected,
            std::string* why);
bool LineMatches(const std::vector<std::string>& screen, std::size_t index,
                 const std::string& pattern, std::string* why);
// The view's four heading lines.
bool ShowsHeading(const std::vector<std::string>& screen, std::string* why);

// Polls the screen until the check accepts it (that screen goes to
// accepted) or the deadline passes (a failure, with the last screen).
bool WaitForScreen(const Terminal& terminal, const std::string& description,
                   const ScreenCheck& check, int patienceSeconds,
                   std::vector<std::string>* accepted = nullptr);

// Esc, then the worker's rc.txt holding Tolvane's exit code 0, and the code
// on the screen.
void StopWithEsc(const Terminal& terminal, const std::string& folder);

// The parts of the record lines the terminal run expects, with the values
// it knows in place: the fields every such line starts with (groups: the
// handle's state, the parent, the process ID) and its times (groups: start
// high and low, end high and low). Any line's form is LogRecordPattern's.
extern const std::string Hex8;
extern const std::string LogFixedFields;
extern const std::string LogTimes;

// The one log Tolvane0.log in folder, its "\r\n" lines and final zero byte
// checked, as lines without their line breaks; false when there is none.
bool ReadWineLog(const std::string& folder, std::vector<std::string>* lines);
// The log, shown when a check failed.
std::string ShownLog(const std::string& folder);
