// Any placement file ("VantorForm.INI"): the values read from it, however
// damaged, give a window rectangle that lies on one of the screens.
#include "settings/form_placement.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TProfileIni ini;
  ini.LoadFromText(std::string_view(reinterpret_cast<const char *>(data), size));
  const TSavedPlacement saved = ReadPlacement(ini, "frmMain");
  const TPlacement current{{0, 0, 800, 600}, false};
  const TPlacement target = RestoredPlacement(saved, current, true, true, 1920, 1080);
  const std::vector<TRect> screens{{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
  const TRect placed = BringOntoScreens(target.Bounds, screens);
  bool onScreen = false;
  for (const TRect &screen : screens)
    onScreen = onScreen || (placed.Left < screen.Right && placed.Right > screen.Left &&
                            placed.Top < screen.Bottom && placed.Bottom > screen.Top);
  if (!onScreen)
    __builtin_trap();
  (void)ini.SaveText();
  return 0;
}
