#include "export/recording_names.h"

#include <sys/stat.h>

#include <array>

namespace {

bool taken(const std::string &path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string NewRecordingName(const std::string &folder, std::time_t started) {
  std::tm local{};
  localtime_r(&started, &local);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d-%H%M%S", &local);
  std::string base = folder;
  if (!base.empty() && base.back() != '/')
    base += '/';
  base += "capture-" + std::string(stamp.data());
  std::string name = base + ".pcapng";
  // The recorder refuses what another user put in the way; a name of our
  // own that exists belongs to an earlier capture of the same second.
  for (int next = 2; taken(name); ++next)
    name = base + "-" + std::to_string(next) + ".pcapng";
  return name;
}
