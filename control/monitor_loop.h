// The monitoring loop: start-up, a tick every 250 ms, scans, redraws and
// saves when due, and the stop.
#pragma once

[[noreturn]] void RunMonitor(void);
