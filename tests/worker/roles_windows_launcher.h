// The worker's roles as Tolvane.exe's parent under Wine: launch, parent and
// the siblings' wait-event (see roles_windows_launcher.cpp).
#pragma once

int RunLauncher(int argc, char** argv);
int RunTolvanesParent(int argc, char** argv);
int RunEventWaiter(int argc, char** argv);
