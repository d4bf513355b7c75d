// The README's examples as the tests run them: its fenced blocks taken as
// they stand, and their host, ports and paths moved to the test's own.
#pragma once

#include <string>
#include <vector>

// The fenced block of README.md that holds marker, without its fences and
// the indent of a list; empty when there is none.
std::string ReadmeBlock(const std::string& marker);

// s with every from replaced by to.
std::string Replaced(std::string s, const std::string& from, const std::string& to);

std::vector<std::string> Lines(const std::string& text);
