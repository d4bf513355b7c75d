// The plain one-line message box of the program. The window layer installs
// the real box; tests install a recorder.
#pragma once

#include <functional>
#include <string>

using TMessageHandler = std::function<void(const std::string& text)>;

// Replaces the handler and returns the previous one.
TMessageHandler SetMessageHandler(TMessageHandler handler);
// Shows the text through the installed handler; without one it is written
// to standard error, so no message is ever lost silently.
void ShowMessage(const std::string& text);
