// One program per folder of files: the folder of this run taken for it at
// start, and the windows brought to the front when a later program on the
// same folder asks.
#pragma once

#include <optional>
#include <string>

class TFolderLock;

// Start-up step before the windows: the folder of the files (dir, or the
// program's own choice when ""), taken into lock for this program, and the
// store opened there. The exit status when the program must end at once
// instead, having written nothing: 1 when dir cannot be made or written
// (told on stderr and, where there is a screen, in a message box), 0 when
// another program holds the folder; that one is asked to show its windows.
std::optional<int> ClaimFilesFolder(const std::string& dir, TFolderLock& lock);

// The main window, restored when minimised, and the visible tool windows in
// front, the main window active. Nothing once the main window is closed.
void ShowWindowsInFront();

// A later program's request to show the windows runs ShowWindowsInFront in
// the main thread.
void InstallShowRoute();
