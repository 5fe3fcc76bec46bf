#include "filters/plugin_modules.h"

#include "filters/builtin_handlers.h"
#include "filters/filter_file.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "filters/plugin_trust.h"
#include "filters/return_pairs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::array<TCustFilterDLL, kMaxFilterDLLs> FilterDLLs;
int32_t FilterDLLCount = 0;

namespace {

using GetDLLDesVersionProc = int32_t (*)(char *);
using GetFilterCountProc = int32_t (*)();
using GetFilterDescProc = int32_t (*)(int32_t, char *, char *);
using GetFilterRecordVersionProc = int32_t (*)();

// The two buffers every module call writes into. They are not cleared
// between calls: a module is bound to write the terminating zero itself.
struct ModuleBuffers {
  char desc[VANTOR_PLUGIN_TEXT_SIZE] = {};
  char name[VANTOR_PLUGIN_TEXT_SIZE] = {};
};

std::string bufferText(const char *buffer) {
  return std::string(buffer, strnlen(buffer, VANTOR_PLUGIN_TEXT_SIZE));
}

bool hasPrefix(const std::string &text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(const std::string &text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// File names of `folder` that start with `prefix` and end with `suffix`, in
// byte order so the result does not depend on the file system.
std::vector<std::string> listFolder(const std::string &folder, std::string_view prefix,
                                    std::string_view suffix) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
  if (!dir)
    return names;
  while (const dirent *entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() >= prefix.size() + suffix.size() && hasPrefix(name, prefix) &&
        hasSuffix(name, suffix))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// dlsym also searches the libraries a module depends on; a handler name must
// be one the module itself exports, not, say, the C library's "strlen".
void *moduleExport(void *handle, const char *name) {
  void *symbol = dlsym(handle, name);
  if (!symbol)
    return nullptr;
  link_map *moduleMap = nullptr;
  link_map *symbolMap = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &moduleMap) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void **>(&symbolMap), RTLD_DL_LINKMAP) == 0 ||
      symbolMap != moduleMap)
    return nullptr;
  return symbol;
}

template <typename Function> Function exportAs(void *handle, const char *name) {
  return reinterpret_cast<Function>(moduleExport(handle, name));
}

// The loader knows a module by the name it was opened by, /proc/self/fd/N,
// and would hand the module out again for another file opened as N: the
// descriptor stays open, its number taken, for as long as the module stays
// mapped (a module with unique symbols may stay after dlclose).
void releaseModule(void *handle, int fd) {
  dlclose(handle);
  if (void *still = dlopen(DescriptorPath(fd).c_str(), RTLD_NOLOAD | RTLD_LAZY)) {
    dlclose(still);
    return;
  }
  close(fd);
}

void loadModule(const std::string &folder, const std::string &fileName, ModuleBuffers &buffers) {
  std::string path = folder + fileName;
  std::string refused;
  const int fd = OpenTrustedPlugin(folder, fileName, refused);
  if (fd < 0) {
    std::fprintf(stderr, "Vantor: the plug-in %s is not loaded: %s\n", path.c_str(),
                 refused.c_str());
    return;
  }
  void *handle = dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    close(fd);
    return;
  }
  auto getDesVersion = exportAs<GetDLLDesVersionProc>(handle, "GetDLLDesVersion");
  auto getCount = exportAs<GetFilterCountProc>(handle, "GetFilterCount");
  auto getDesc = exportAs<GetFilterDescProc>(handle, "GetFilterDesc");
  if (!getDesVersion || !getCount || !getDesc) {
    releaseModule(handle, fd);
    return;
  }
  // From here on the module keeps its row and stays loaded, whatever its
  // calls below do: what it registered before a failure stays usable.
  TCustFilterDLL &row = FilterDLLs[FilterDLLCount++];
  row = TCustFilterDLL{handle, {}, path, fd};
  getDesVersion(buffers.desc);
  row.Desc = bufferText(buffers.desc);
  // Only a module that asks for the extended record gets it.
  auto getRecordVersion = exportAs<GetFilterRecordVersionProc>(handle, "GetFilterRecordVersion");
  const int32_t recordVersion = getRecordVersion && getRecordVersion() == VANTOR_RECORD_VERSION_2
                                    ? VANTOR_RECORD_VERSION_2
                                    : VANTOR_RECORD_VERSION_1;
  RegisterModuleHandlers(
      fileName, getCount,
      [getDesc](int32_t index, char *desc, char *name) { getDesc(index, desc, name); },
      [handle](const std::string &name) { return exportAs<TFilterProc>(handle, name.c_str()); },
      recordVersion);
}

void loadModules(const std::string &folder) {
  ModuleBuffers buffers;
  for (const std::string &fileName : listFolder(folder, "LT", ".so")) {
    if (FilterDLLCount >= kMaxFilterDLLs)
      break;
    try {
      loadModule(folder, fileName, buffers);
    } catch (...) {
      // A module that throws out of one of its calls keeps what it
      // registered; the other modules still load. A fault inside a module
      // (a bad pointer) is not an exception here and ends the program.
    }
  }
}

void setUpAllData() {
  TIPFilter &all = IPFilters[0];
  all = TIPFilter{};
  all.Name = "All Data";
  all.AllProto = -1;
  all.ProcCount = 2;
  all.Procs[0] = FilterProcs[0];
  all.Procs[1] = FilterProcs[1];
  all.Returns = std::make_shared<TReturnPairs>();
}

void loadFilterFiles(const std::string &folder) {
  for (const std::string &fileName : listFolder(folder, "", ".flt")) {
    if (IPFilterCount >= kMaxIPFilters)
      break;
    TIPFilter filter;
    filter.Returns = std::make_shared<TReturnPairs>();
    try {
      LoadFilter(filter, folder + fileName);
    } catch (...) {
      // A file that does not load is left out without a word; the user sees
      // which filters are there.
      continue;
    }
    IPFilters[IPFilterCount++] = std::move(filter);
  }
}

// A bare file name would send dlopen searching the library path.
std::string folderPath(std::string folder) {
  if (folder.empty())
    return "./";
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

void InitFilters(const std::string &executableFolder, const std::string &settingsFolder) {
  // A second start-up (the tests do it) first lets go of the modules of the
  // one before.
  if (FilterDLLCount > 0)
    UnloadFilterModules();
  ClearFilterProcs();
  FilterDLLCount = 0;
  IPFilterCount = 0;
  RegisterBuiltinHandlers();
  setUpAllData();
  IPFilterCount = 1;
  for (int i = 1; i < kMaxIPFilters; ++i)
    IPFilters[i].Returns = std::make_shared<TReturnPairs>();
  loadModules(folderPath(executableFolder));
  loadFilterFiles(folderPath(settingsFolder));
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return "./";
    if (static_cast<size_t>(length) < buffer.size())
      return folderOf(std::string(buffer.data(), static_cast<size_t>(length)));
    buffer.resize(buffer.size() * 2);
  }
}

void RegisterModuleHandlers(const std::string &fileName, const std::function<int32_t()> &count,
                            const std::function<void(int32_t, char *, char *)> &describe,
                            const std::function<TFilterProc(const std::string &)> &resolve,
                            int32_t recordVersion) {
  // The two buffers every call writes into. They are not cleared between
  // calls: a module is bound to write the terminating zero itself, and one
  // that does not is read no further than the buffer.
  ModuleBuffers buffers;
  const int32_t handlers = count();
  for (int32_t index = 0; index < handlers; ++index) {
    if (FilterProcCount >= kMaxFilterProcs)
      return;
    describe(index, buffers.desc, buffers.name);
    std::string name = bufferText(buffers.name);
    TFilterProc proc = name.empty() ? nullptr : resolve(name);
    if (!proc)
      continue;
    if (!AddFilterProc(TCustFilters{proc, fileName, name, bufferText(buffers.desc), recordVersion}))
      return;
  }
}

void UnloadFilterModules() {
  for (int i = 0; i < FilterDLLCount; ++i) {
    if (FilterDLLs[i].Handle)
      releaseModule(FilterDLLs[i].Handle, FilterDLLs[i].Fd);
    FilterDLLs[i] = TCustFilterDLL{};
  }
  FilterDLLCount = 0;
  FreeFilterLists();
}
