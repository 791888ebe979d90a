// The roles a copy of the test executable plays when a test starts it:
//   --tree <ready semaphore> <exit code> <release event>
//          [<exit code> <release event>]...
//       starts one child per further pair, in the same role, releases the
//       semaphore once, then waits for its event and exits with its code;
//   --brief <milliseconds> <exit code> [<milliseconds> <exit code>]
//       starts a brief grandchild with the second pair when given, then
//       lives the milliseconds and exits with the code;
//   --burst
//       starts 20 brief children living 10 to 50 ms (codes 10 to 29), the
//       first 7 each with a brief grandchild (codes 50 to 56), waits for the
//       children and exits with 3;
//   --spin <ready event> <release event>
//       uses the processor, signals ready once it has used 300 ms, goes on
//       until released and exits with the milliseconds it used in all;
//   --hold-console <ready event> <release event>
//       runs the platform start-up, signals ready, waits, and leaves
//       through EndProgram with 7;
//   --await-stop <ready event>
//       runs the platform start-up, signals ready, and leaves through
//       EndProgram with 0 once a stop is requested (1 if none comes);
//   --read-codes <ready event>
//       runs the platform start-up, signals ready, then reads key codes
//       without the pending test, as the second code of a key is read,
//       printing each in hex on a line; once a read gives up it prints
//       "gave up stop=N" and leaves through EndProgram with 3.
#pragma once

bool IsChildRole(const char* word);
int RunChildRole(int argc, char** argv);
