// The worker's roles for the reliability runs on Linux: a child with a
// chosen command name, a brief child and a spawner of brief children.
#pragma once

int RunNamed(int argc, char** argv);
int RunBrief(int argc, char** argv);
int RunChurn(int argc, char** argv);
