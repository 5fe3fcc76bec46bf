/*
 * Splits the text at each LF, drops one trailing CR per line, and keeps each non-empty line only
 * the first time it appears.
 */
#include "settings/recent_values.h"

#include <algorithm>

std::vector<std::string> ParseRecentValues(std::string_view text) {
  std::vector<std::string> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty() && std::find(values.begin(), values.end(), line) == values.end())
      values.emplace_back(line);
    // A last line without an LF is still kept.
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return values;
}
