// Any "ports.txt" content: the reader yields no table or a full one, and
// every name it holds is shown with no control character left raw.
#include "base/visible_text.h"
#include "packet/port_names.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto slots = ParsePortNames(std::string_view(reinterpret_cast<const char *>(data), size));
  if (!slots.empty() && slots.size() != size_t(kPortNamesSlots))
    __builtin_trap();
  if (!slots.empty() && !slots[0].empty())
    __builtin_trap(); // port 0 is never named by the file
  for (const std::string &name : slots) {
    if (name.empty())
      continue;
    const std::string shown = VisibleText(name);
    for (const char c : shown)
      if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
        __builtin_trap();
    if (!IsVisibleText(shown) || IsVisibleText(name) != (shown == name))
      __builtin_trap();
  }
  return 0;
}
