// Any recently-used file (MRU_*.dat): the values are whole lines, never
// empty, never repeated, and never hold a line break.
#include "settings/recent_values.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> values = ParseRecentValues(text);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty() || values[i].find('\n') != std::string::npos ||
        std::find(values.begin() + long(i) + 1, values.end(), values[i]) != values.end())
      __builtin_trap();
  }
  return 0;
}
