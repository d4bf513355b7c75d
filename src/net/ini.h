// Settings files of [section] headers and name=value lines, as
// administrators write them by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TIniSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Values;

  const std::string* Find(std::string_view name) const;
  // Every value of a name that may stand on several lines.
  std::vector<std::string> All(std::string_view name) const;
};

struct TIniFile {
  std::vector<TIniSection> Sections;
  // Why the text was refused, with its line; empty when it was read.
  std::string Error;

  const TIniSection* Section(std::string_view name) const;
};

// Names and values are trimmed; blank lines and lines starting with ';' or
// '#' are comments. A line of another form, a name twice in one section
// (but for the names of lists) or a NUL byte refuses the whole text.
TIniFile ParseIni(std::string_view text, const std::vector<std::string_view>& lists = {});

// The largest settings file read.
constexpr size_t kMaxIniSize = 64 * 1024;
// Reads and parses a file; nothing when it does not exist.
std::optional<TIniFile> ReadIniFile(const std::string& path,
                                    const std::vector<std::string_view>& lists = {});

// One section as text, in the order given.
std::string IniText(const TIniSection& section);
