/*
 * Cuts fenced README blocks out by a marker inside them, and swaps text in them.
 */
#include "readme_blocks.h"

#include <sstream>

#include "temp_dir.h"

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that contains from, such as a path
  // given a prefix, isn't replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadmeBlock(const std::string& marker) {
  const std::string readme = ReadBytes(VELM_README);
  const size_t at = readme.find(marker);
  if (at == std::string::npos) return "";
  const size_t open = readme.rfind("```", at);
  // Skips the rest of the opening fence's line, such as a language name.
  const size_t begin = readme.find('\n', open) + 1;
  const size_t close = readme.find("```", at);
  // Ends at the last newline before the closing fence, dropping that fence's own indent.
  const std::string block = readme.substr(begin, readme.rfind('\n', close) + 1 - begin);
  const size_t indent = block.find_first_not_of(' ');
  std::string lines;
  // The first line sets the indent; shorter lines, such as blank ones, stay whole.
  for (const std::string& line : Lines(block))
    lines += (line.size() >= indent ? line.substr(indent) : line) + "\n";
  return lines;
}
