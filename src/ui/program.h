// Program entry: start-up of the store and the locale, the three windows in
// order of creation, the message loop, and the orderly end.
#pragma once

class TDialogs;

// Main window, Properties window, counter data window, in this order.
void CreateWindows(TDialogs& dialogs);
// The reverse order; the main window writes the settings file.
void DestroyWindows();
// First thing at start: SIGXFSZ ignored, SIGINT and SIGTERM caught and
// kept until they can be served.
void InstallSignalHandlers();
// SIGINT and SIGTERM close the main window like its close box; one caught
// before the windows existed is served now.
void InstallSignalRoute();

int RunProgram(int argc, char** argv);
