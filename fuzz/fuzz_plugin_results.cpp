// What a plug-in's calls hand back: any handler count, any bytes in the two
// description buffers (terminated or not), names that resolve or not. The
// handler table stays within its capacity and no text reaches past its
// buffer.
#include "filters/handler_table.h"
#include "filters/plugin_modules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

int32_t dummyHandler(const void *, int32_t, TOutputProc) {
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  int32_t count;
  std::memcpy(&count, data, sizeof count);
  // Beyond the table's capacity the count only costs time.
  count = std::clamp<int32_t>(count, -5, kMaxFilterProcs + 8);
  data += 4;
  size -= 4;
  size_t at = 0;
  ClearFilterProcs();
  RegisterModuleHandlers(
      "LTfuzz.so", [count] { return count; },
      [&](int32_t, char *desc, char *name) {
        // Each call fills the two buffers from the input, as far as it goes,
        // and leaves the rest as the last call did.
        for (char *buffer : {desc, name}) {
          const size_t take = std::min<size_t>(size - at, VANTOR_PLUGIN_TEXT_SIZE);
          std::memcpy(buffer, data + at, take);
          at += take;
        }
      },
      [](const std::string &name) -> TFilterProc {
        return name.size() % 2 == 0 ? dummyHandler : nullptr;
      });
  if (FilterProcCount < 0 || FilterProcCount > kMaxFilterProcs)
    __builtin_trap();
  for (int32_t i = 0; i < FilterProcCount; ++i)
    if (FilterProcs[size_t(i)].ProcName.size() > VANTOR_PLUGIN_TEXT_SIZE ||
        FilterProcs[size_t(i)].Desc.size() > VANTOR_PLUGIN_TEXT_SIZE)
      __builtin_trap();
  return 0;
}
