// The Windows side of the user's locale, open to its tests.
#pragma once

#include <string>

#include "platform/user_locale.h"

// The settings of a named locale ("de-DE"); nullptr names the user's.
TFormatSettings LocaleSettings(const wchar_t* locale);
// A date or time picture of the regional settings ("d.M.yyyy", "h:mm:ss tt")
// in strftime form ("%-d.%-m.%Y", "%-I:%M:%S %p").
std::string StrftimeOfPicture(const std::string& picture);
