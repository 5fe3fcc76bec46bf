#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "filters/plugin_api/vantor_plugin.h"

// One loaded plug-in module.
struct TCustFilterDLL {
  void *Handle = nullptr; // dlopen handle
  std::string Desc;       // from GetDLLDesVersion
  std::string Path;       // executable folder + file name
  int Fd = -1;            // the file as checked and loaded, open while it is loaded
};

inline constexpr int kMaxFilterDLLs = 64;
extern std::array<TCustFilterDLL, kMaxFilterDLLs> FilterDLLs;
extern int32_t FilterDLLCount;

// Start-up of the filter subsystem: the built-in handlers, "All Data", the
// plug-ins "LT*.so" of `executableFolder` (in name order) and the filter files
// "*.flt" of `settingsFolder`. Failures of modules and files are skipped
// silently; capacities are never overrun. Folders end in "/".
void InitFilters(const std::string &executableFolder, const std::string &settingsFolder);
// The running program's folder (from /proc/self/exe), ending in "/".
std::string ExecutableFolder();
// What a module's calls report, taken into the handler table: `count`
// handlers, each described into two buffers of VANTOR_PLUGIN_TEXT_SIZE bytes
// by `describe` (the text and the exported name), whose name `resolve` turns
// into the handler (null: skipped). Whatever the module writes, the table
// stays within its capacity and no text is read past its buffer. The
// handlers take records of `recordVersion`.
void RegisterModuleHandlers(const std::string &fileName, const std::function<int32_t()> &count,
                            const std::function<void(int32_t, char *, char *)> &describe,
                            const std::function<TFilterProc(const std::string &)> &resolve,
                            int32_t recordVersion = VANTOR_RECORD_VERSION_1);
// dlclose of every module, then FreeFilterLists.
void UnloadFilterModules();
