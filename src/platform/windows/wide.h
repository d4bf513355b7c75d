// UTF-8 texts of the program to and from the UTF-16 of the Windows API.
#pragma once

#include <string>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
