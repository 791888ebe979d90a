// The fixed parts of the report page: its style and the script that draws
// the timeline from the data embedded in the page.
#pragma once

#include <string>

extern const char* const PageStyle;
extern const char* const PageScript;

// Added to the style of a page that shows command lines, so that a page
// without them stays as it always was.
extern const char* const CommandStyle;

// PageScript, and with command lines one that shows a row's command line in
// its title and its details.
std::string PageScriptFor(bool commandLines);
