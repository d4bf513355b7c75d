// Program entry: start-up of the store and the locale, the three windows in
// order of creation, the message loop, and the orderly end.
#pragma once

#include <string>

class TDialogs;

// Main window, Properties window, counter data window, in this order.
void CreateWindows(TDialogs& dialogs);
// The reverse order; the main window writes the settings file.
void DestroyWindows();
// The system's stop requests (SIGINT, SIGTERM, Ctrl-C) close the main window
// like its close box; one that came before the windows existed is served
// now. The end of the user's session saves what the orderly end saves.
void InstallStopRoute();
// Everything the orderly end keeps, on disk now: the port closed, the
// windows' settings written. The windows stay.
void SaveAtSessionEnd();

// The program on the folder dir of its files ("": its own choice); exe is
// its name as started. The exit status.
int RunProgram(char* exe, const std::string& dir);
