#pragma once

#include <string>
#include <string_view>
#include <vector>

// The values of a recently-used file (MRU_*.dat), most recent first. Line
// ends may be LF or CR LF; empty lines and repeated values are dropped.
std::vector<std::string> ParseRecentValues(std::string_view text);
