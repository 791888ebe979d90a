// The wait for a key that the user is asked to press before the run ends.
#pragma once

// Waits until a key press is pending, testing once a second; the key is
// left unread. A stop signal also ends the wait.
void AwaitKeyPress(void);
