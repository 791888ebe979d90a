// The fixed parts of the report page: its style and the script that draws
// the timeline from the data embedded in the page.
#pragma once

extern const char* const PageStyle;
extern const char* const PageScript;
