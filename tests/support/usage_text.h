// The usage text, byte for byte, as every refusal prints it before its
// result line.
#pragma once

inline constexpr const char* UsageText =
    "\nTolvane.EXE <-Sw1> <...> [/Command1] [...] ... <Parameter1> <...> ...\n"
    "  /? : This help screen.\n"
    "  -CT <n> : Set check timer, <n> seconds, n must > 0. (default=1)\n"
    "  -DT <n> : Set dump timer, <n> seconds, n must > 0. (default=5)\n"
    "  -DN <n> : Set dump process number/pre-Page, n must > 0. (default=20)\n"
    "  -ST <n> : Set save file timer, <n> seconds, n must > 0. (default=60)\n"
    "Return Code : OK(0), ERROR(255)\n"
    "Exp:\n"
    "  start /realtime Tolvane -> Start Tolvane and check all process in every 5 seconds.\n"
    "  start /realtime Tolvane /ct 10 -> Start Tolvane and check all process in every 10 "
    "seconds.\n";
